/*
 * Keeps the index of deleted items and moves, marks, copies and removes the bag folders that hold
 * their files. Index changes go through a full cycle: the text is parsed into entries, changed in
 * memory and written back whole, with push_item holding the store's file lock across the cycle.
 * Bag functions start from bag_dir, which turns an id into a path only if it has the trash's own
 * form. A purge that also edits the index calls mark_bag_for_purge first, saves the index, then
 * calls remove_marked_bag, or unmark_bag if the save failed.
 */
#include "store/trash_index.h"

#include <chrono>

#include "core/clock.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/json_reader.h"
#include "core/record.h"
#include "core/text.h"
#include "store/path_checks.h"
#include "store/projects.h"

namespace kv::trash {
namespace {

// 2592000 s / 86400 = 30 days.
constexpr std::chrono::seconds kKeep{2592000};

const RecordDecl kItem{"TrashItem",
                       {Field::req("id", Kind::Text), Field::req("kind", Kind::Text), Field::req("name", Kind::Text),
                        Field::req("deletedAt", Kind::Text), Field::req("expiresAt", Kind::Text),
                        Field::opt("meta", Kind::Value)}};

// `ctx` and `failed_at` let parse_index add the position of a bad field to the error. An entry
// read from its own file passes null for the context. An absent `meta` becomes null.
Result<TrashItem> entry_from(const json& v, const Parsed* ctx, const json** failed_at = nullptr) {
  KV_TRY(json r, read_record(kItem, v, ctx, failed_at));
  return TrashItem{r["id"], r["kind"], r["name"], r["deletedAt"], r["expiresAt"],
                   r.contains("meta") ? r["meta"] : json(nullptr)};
}

fs::path index_path() { return trash_root() / "index.json"; }

json entry_json(const TrashItem& t) {
  return {{"id", t.id}, {"kind", t.kind}, {"name", t.name}, {"deletedAt", t.deletedAt}, {"expiresAt", t.expiresAt},
          {"meta", t.meta}};
}

// Compares whole path components, so /a/bc is not within /a/b, as a plain text prefix would claim.
// Equal paths count as within. Both sides should be canonical, or links and ".." would mislead it.
bool within(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i)
    if (i == inner.end() || *i != *o) return false;
  return true;
}

// `open` holds the canonical folders being copied, outermost first.
Status copy_tree(const fs::path& from, const fs::path& to, std::vector<fs::path>& open) {
  KV_CHECK(make_dirs(to));
  std::error_code ec;
  fs::directory_iterator it(from, ec);
  if (ec) return err(error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return err(error_text(ec));
    const fs::path child = it->path();
    const fs::path target = to / child.filename();
    std::error_code st_ec;
    // fs::status follows links, so a link to a file is copied as a file, and a link to a folder
    // goes on to the loop check below.
    if (!fs::is_directory(fs::status(child, st_ec))) {
      if (!fs::copy_file(child, target, fs::copy_options::overwrite_existing, ec)) return err(error_text(ec));
      continue;
    }
    const fs::path real = fs::canonical(child, ec);
    if (ec) return err(error_text(ec));
    bool loops = false;
    // Both directions matter: a link may lead into an open folder, or to a parent that contains
    // one. An ordinary subfolder also sets `loops`, since it lies within its parent, which is why
    // the next test asks for a symlink too.
    for (const auto& o : open) loops = loops || within(real, o) || within(o, real);
    if (fs::is_symlink(fs::symlink_status(child, st_ec)) && loops) {
      // Following it would copy the tree into itself without end: keep the link as it stands.
      fs::copy_symlink(child, target, ec);
      if (ec) return err(error_text(ec));
      continue;
    }
    // The folder stays on the list only while its own contents are copied, so two links to the
    // same outside folder are both followed.
    open.push_back(real);
    KV_CHECK(copy_tree(child, target, open));
    open.pop_back();
  }
  // A failed increment ends the loop as if the folder were done; this check turns it into an
  // error.
  if (ec) return err(error_text(ec));
  return ok_status();
}

}  // namespace

fs::path trash_root() {
  const fs::path root = store::app_data_root() / "trash";
  std::error_code ec;
  fs::create_directories(root / "bags", ec);
  return root;
}

bool is_trash_id(std::string_view id) {
  if (!id.starts_with("t_")) return false;
  id.remove_prefix(2);
  // For "t_17_a" the rest is "17_a" and sep is 2: digits before it, hex digits after it. "t__a"
  // and "t_17_" fail for an empty half, and a second underscore fails the loop. An id that passes
  // therefore has no dot or path separator and names one folder.
  const auto sep = id.find('_');
  if (sep == std::string_view::npos || sep == 0 || sep + 1 == id.size()) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    const bool ok = i < sep ? (c >= '0' && c <= '9') : i == sep || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!ok) return false;
  }
  return true;
}

Result<fs::path> bag_dir(std::string_view id) {
  if (!is_trash_id(id)) return err("回收站条目不存在");
  return trash_root() / "bags" / fs::path(id);
}

namespace {

// The entries of the index text, or the reader's text of what does not parse.
Result<std::vector<TrashItem>> parse_index(const std::string& text) {
  // Checked before parsing so that bad encoding gets its own message instead of a syntax error.
  if (!is_valid_utf8(text)) return err("stream did not contain valid UTF-8");
  KV_TRY(Parsed parsed, parse_json(text));
  std::vector<TrashItem> out;
  // Valid JSON without "items" reads as an empty index; "items" of another type is an error.
  if (!parsed.value.is_object() || !parsed.value.contains("items")) return out;
  const json& items = parsed.value["items"];
  if (!items.is_array()) return err(invalid_type(items, "a sequence") + position_of(text, parsed.value, &items));
  for (const auto& e : items) {
    const json* failed_at = nullptr;
    auto r = entry_from(e, &parsed, &failed_at);
    if (!r) return err(r.error() + position_of(text, parsed.value, failed_at));
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace

Result<std::vector<TrashItem>> load_index() {
  const fs::path path = index_path();
  if (!store::exists_followed(path)) return std::vector<TrashItem>{};
  KV_TRY(std::string text, read_file(path));
  return parse_index(text);
}

Result<std::vector<TrashItem>> open_index(std::optional<fs::path>* set_aside) {
  const fs::path path = index_path();
  if (!store::exists_followed(path)) return std::vector<TrashItem>{};
  KV_TRY(std::string text, read_file(path));
  auto items = parse_index(text);
  if (items) return items;
  // If the damaged file cannot be set aside, the call fails instead of returning an empty list,
  // which the caller would then save over it.
  KV_TRY(fs::path aside, store::set_aside_damaged(path, "trash index", items.error()));
  if (set_aside) *set_aside = aside;
  return std::vector<TrashItem>{};
}

Status save_index(const std::vector<TrashItem>& items) {
  const fs::path path = index_path();
  // trash_root ignores a failure to create its folders; here it is reported.
  KV_CHECK(make_dirs(path.parent_path()));
  json list = json::array();
  for (const auto& t : items) list.push_back(entry_json(t));
  return atomic_write(path, dump_pretty(json{{"items", std::move(list)}}));
}

TrashItem new_item(std::string_view kind, std::string_view name, json meta) {
  // One clock reading serves both times, so they lie exactly kKeep apart.
  const SysTime deleted = now_time();
  return TrashItem{fine_id("t_"), std::string(kind), std::string(name), rfc3339(deleted), rfc3339(deleted + kKeep),
                   std::move(meta)};
}

Status push_item(const TrashItem& item) {
  // Held from load to save, so an entry added by another holder in between is not lost. The lock
  // is re-entrant, so a caller may already hold it. A damaged index fails the push, because
  // load_index sets nothing aside.
  auto lock = store::lock_files();
  KV_TRY(auto items, load_index());
  items.insert(items.begin(), item);
  return save_index(items);
}

Result<TrashItem> push_item(std::string_view kind, std::string_view name, json meta) {
  TrashItem item = new_item(kind, name, std::move(meta));
  KV_CHECK(push_item(item));
  return item;
}

namespace {

// Bag t_17_a becomes .purge-t_17_a in the same folder. is_trash_id refuses the new name, so it no
// longer reads as an entry's bag.
fs::path marked_bag(const fs::path& bag, std::string_view id) { return bag.parent_path() / (kPurgePrefix + std::string(id)); }

}  // namespace

void purge_bag(std::string_view id) {
  auto bag = bag_dir(id);
  if (!bag || !store::exists_entry(*bag)) return;
  // When the rename fails, the bag is removed where it stands.
  if (rename_path(*bag, marked_bag(*bag, id))) (void)remove_path(marked_bag(*bag, id));
  else (void)remove_path(*bag);
}

bool mark_bag_for_purge(std::string_view id) {
  auto bag = bag_dir(id);
  // A malformed id or an absent bag counts as success, since there is nothing to mark.
  return !bag || !store::exists_entry(*bag) || rename_path(*bag, marked_bag(*bag, id));
}

void unmark_bag(std::string_view id) {
  if (auto bag = bag_dir(id); bag && store::exists_entry(marked_bag(*bag, id))) (void)rename_path(marked_bag(*bag, id), *bag);
}

void remove_marked_bag(std::string_view id) {
  if (auto bag = bag_dir(id)) {
    if (store::exists_entry(marked_bag(*bag, id))) (void)remove_path(marked_bag(*bag, id));
    // Also removes a bag still under its plain name, as when marking it had failed.
    if (store::exists_entry(*bag)) (void)remove_path(*bag);
  }
}

Status write_entry_file(const fs::path& folder, const TrashItem& item) {
  return atomic_write(folder / kEntryFile, dump_pretty(entry_json(item)));
}

Result<TrashItem> read_entry_file(const fs::path& folder, const char* file) {
  KV_TRY(std::string text, read_file(folder / file));
  KV_TRY(json v, parse_json_value(text));
  return entry_from(v, nullptr);
}

Status keep_record(const fs::path& folder, const TrashItem& item) {
  // Renaming turns the copy into the record in one step, with no moment when the bag has neither.
  if (store::exists_entry(folder / kEntryFile)) return rename_path(folder / kEntryFile, folder / kRecordFile);
  return atomic_write(folder / kRecordFile, dump_pretty(entry_json(item)));
}

Status move_media_into_bag(const fs::path& file, const fs::path& in_bag) {
  std::error_code ec;
  const auto st = fs::symlink_status(file, ec);
  if (fs::is_symlink(st)) return remove_path(file);
  // A file that is already gone, or is not a regular file, is left alone and does not fail the
  // delete.
  if (!fs::is_regular_file(st)) return ok_status();
  auto moved = rename_path(file, in_bag);
  if (moved) return moved;
  // Across volumes: a whole copy first, so that a kill leaves the file where it was.
  if (!fs::copy_file(file, in_bag, fs::copy_options::overwrite_existing, ec)) return moved;
  return remove_path(file);
}

Status copy_dir(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  std::vector<fs::path> open;
  // The source itself is the first open folder, so a link inside it that points back to the top is
  // recognised.
  if (auto real = fs::canonical(from, ec); !ec) open.push_back(real);
  return copy_tree(from, to, open);
}

json serialize(const TrashItem& item) {
  std::int64_t days = 0;
  if (auto expires = parse_rfc3339(item.expiresAt)) {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(*expires - now_time()).count();
    // Division drops the part day: 172799 s left gives 1, and 86399 s gives 0. An expired entry or
    // an unreadable expiresAt also gives 0.
    days = left > 0 ? left / 86400 : 0;
  }
  json out = entry_json(item);
  out["daysLeft"] = days;
  return out;
}

}  // namespace kv::trash
