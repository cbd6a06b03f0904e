#include "relay/cloud_media.h"

#include <algorithm>

#include "core/files.h"
#include "core/text.h"
#include "store/path_checks.h"
#include "store/projects.h"

namespace kv::relay {

Result<json> add_cloud_media(const Args& a, Context&) {
  const Fields in = a.payload();
  const std::string id = in.text("id");
  KV_TRY(store::Project p, store::read_project(id));
  KV_TRY(fs::path dir, store::ensure_project_tree(id));
  // Links made under a file's own name for an item shown under another one.
  std::vector<fs::path> own_links;

  for (const json& raw : in.get("entries")) {
    const Fields e(&raw);
    const std::string path = e.text("path");
    if (path.find('\0') != std::string::npos || !store::is_regular_followed(path)) return err("文件不存在：" + path);
    std::optional<std::string> name = e.opt_text("name");
    if (name && trim(*name).empty()) name.reset();
    if (name && !is_one_component(*name)) return err("无效文件名");

    // link_media links the file under its own name first. When the item is to carry another
    // name, an item that already holds the file's name for a different file would be
    // re-pointed without being replaced: refused before anything is linked.
    if (const auto own = store::last_component(path); own && name && *name != *own) {
      const auto held = std::find_if(p.media.begin(), p.media.end(), [&](const store::MediaItem& m) {
        return m.name == lossy_utf8(*own) && store::canonical_text(m.source) != store::canonical_text(path);
      });
      if (held != p.media.end()) return err("已有同名素材：" + held->name);
    }
    KV_TRY(store::MediaItem item, store::link_media(id, path));

    if (name) {
      const fs::path wanted = dir / "media" / *name;
      if (wanted != fs::path(item.path)) {
        KV_CHECK(store::link_or_copy(wanted, item.source));
        // Never the user's own file: a source picked from inside media/ is no link of ours.
        const fs::path own_link = dir / "media" / *store::last_component(path);
        if (!store::is_the_source_itself(own_link, item.source)) own_links.push_back(own_link);
        item.name = *name;
        item.path = lossy_utf8(wanted.string());
      }
    }
    item.cloudMediaKey = e.opt_text("cloudMediaKey");
    item.cdnUrl = e.opt_text("cdnUrl");
    item.coverStillPath = e.opt_text("coverStillPath").value_or(item.source);
    item.videoDeferred = e.boolean("videoDeferred");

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
