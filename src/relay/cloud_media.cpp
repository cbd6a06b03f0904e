#include "relay/cloud_media.h"

#include <algorithm>
#include <set>

#include "core/files.h"
#include "core/text.h"
#include "store/path_checks.h"
#include "store/projects.h"

namespace kv::relay {

namespace {

// Whether an entry for `source` (cloud key `key`) may take the place, or the link, of an item
// of the project as read: the same file, the same cloud media, or an item that leads to no file
// any more. Any other item of that name is a video of the user's, whose link (or only copy in
// media/) the entry would replace.
bool may_replace(const store::MediaItem& m, const std::string& source, const std::optional<std::string>& key) {
  if (!store::media_item_readable(m)) return true;
  if (store::canonical_text(m.source) == store::canonical_text(source)) return true;
  return key && m.cloudMediaKey == key;
}

}  // namespace

Result<json> add_cloud_media(const Args& a, Context&) {
  const Fields in = a.payload();
  const std::string id = in.text("id");
  store::settle_media_rename_or_log(id);
  KV_TRY(store::Project p, store::read_project(id));
  KV_TRY(fs::path dir, store::ensure_project_tree(id));
  // Links made under a file's own name for an item shown under another one.
  std::vector<fs::path> own_links;
  // Names this call has given: a later entry of the same name replaces what an earlier one added.
  std::set<std::string> added;

  for (const json& raw : in.get("entries")) {
    const Fields e(&raw);
    const std::string path = e.text("path");
    if (path.find('\0') != std::string::npos || !store::is_regular_followed(path)) return err("文件不存在：" + path);
    std::optional<std::string> name = e.opt_text("name");
    if (name && trim(*name).empty()) name.reset();
    if (name && !is_one_component(*name)) return err("无效文件名");

    // link_media links the file under its own name first, then the item goes under the name it
    // is shown by: an item of the user's holding either is refused before anything is linked.
    // The shown name may be held by the same cloud media, which the entry replaces; the file's
    // own name, when it differs, only by the same file, whose link stays as it is.
    const auto own = store::last_component(path);
    const std::optional<std::string> key = e.opt_text("cloudMediaKey");
    const auto check = [&](const std::string& taken, const std::optional<std::string>& same_media) -> Status {
      if (added.contains(taken)) return ok_status();
      const auto held = std::find_if(p.media.begin(), p.media.end(), [&](const store::MediaItem& m) { return m.name == taken; });
      if (held == p.media.end() || may_replace(*held, path, same_media)) return ok_status();
      return err("已有同名素材：" + held->name);
    };
    if (own && (!name || *name != *own)) KV_CHECK(check(lossy_utf8(*own), name ? std::nullopt : key));
    if (name) KV_CHECK(check(*name, key));
    // The items whose names this entry may not take over; a file in media/ that none of them
    // names is the user's, and the entry takes the next free name rather than replace it.
    std::vector<store::MediaItem> kept;
    for (const auto& m : p.media)
      if (!added.contains(m.name) && !((m.name == own || m.name == name) && may_replace(m, path, key))) kept.push_back(m);
    KV_TRY(store::MediaItem item, store::link_media(id, path, kept));

    if (name) {
      const std::string shown = store::free_media_name(dir / "media", *name, item.source, kept);
      const fs::path wanted = dir / "media" / shown;
      if (wanted != fs::path(item.path)) {
        KV_CHECK(store::link_or_copy(wanted, item.source));
        // Never the user's own file: a source picked from inside media/ is no link of ours.
        const fs::path made = item.path;
        if (!store::is_the_source_itself(made, item.source)) own_links.push_back(made);
        item.name = shown;
        item.path = lossy_utf8(wanted.string());
      }
    }
    item.cloudMediaKey = key;
    item.cdnUrl = e.opt_text("cdnUrl");
    item.coverStillPath = e.opt_text("coverStillPath").value_or(item.source);
    item.videoDeferred = e.boolean("videoDeferred");
    // A cover still stands for the video: its own length is none of the video's.
    if (item.videoDeferred) item.durationSec.reset();

    added.insert(item.name);
    const auto same = std::find_if(p.media.begin(), p.media.end(), [&](const store::MediaItem& m) { return m.name == item.name; });
    if (same != p.media.end()) *same = std::move(item);
    else p.media.push_back(std::move(item));
  }

  p.updatedAt = store::now();
  KV_TRY(store::Project written, store::write_project(p));
  // A link no item refers to would only hold the file's name in media/.
  for (const auto& link : own_links) {
    const fs::path shown = lossy_utf8(link.string());
    const bool used = std::any_of(written.media.begin(), written.media.end(),
                                  [&](const store::MediaItem& m) { return fs::path(m.path) == shown; });
    std::error_code ec;
    if (!used) fs::remove(link, ec);
  }
  return store::to_json(written);
}

}  // namespace kv::relay
