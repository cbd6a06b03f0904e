// The global kit library: kits/library.json under the data root (newest first, at most 80),
// with the kits' images beside it.
#include "core/files.h"
#include "core/json_reader.h"
#include "core/text.h"
#include "kits/commands.h"
#include "kits/kits.h"
#include "store/path_checks.h"
#include "store/projects.h"
#include "store/into_trash.h"

namespace kv::kits {
namespace {

constexpr std::size_t kLimit = 80;

fs::path library_path() { return global_kits_root() / "library.json"; }

// Needs "items" to be an array, since get_ptr gives null for any other kind; list_global_kits
// ensures this for what it returns.
json::array_t& items_of(json& library) { return *library["items"].get_ptr<json::array_t*>(); }

}  // namespace

// A failure to create the folder is dropped here and the path returned anyway; it shows up when a
// caller reads or writes there.
fs::path global_kits_root() {
  const fs::path dir = store::app_data_root() / "kits";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

// A successful answer always holds an "items" array: a missing file or a value without one reads
// as an empty library. Bytes that are not UTF-8 or JSON are an error instead, which stops upsert
// and delete before they write.
Result<json> list_global_kits() {
  const fs::path path = library_path();
  if (!store::exists_followed(path)) return json{{"items", json::array()}};
  KV_TRY(std::string text, read_file(path));
  if (!is_valid_utf8(text)) return err("stream did not contain valid UTF-8");
  KV_TRY(json value, parse_json_value(text));
  if (!member(value, "items").is_array()) return json{{"items", json::array()}};
  return value;
}

// Makes the folder again because global_kits_root hides its error, while here a failure reaches
// the caller.
Status write_global_kits_store(const json& library) {
  const fs::path path = library_path();
  KV_CHECK(make_dirs(path.parent_path()));
  return atomic_write(path, dump_pretty(library));
}

Result<json> upsert_global_kit(json kit) {
  if (!kit.is_object()) return err("套件须为对象");
  // Read first: a damaged library stops the store before any picture is written.
  KV_TRY(json library, list_global_kits());
  const json& given = member(kit, "id");
  std::string id = given.is_string() ? trim(given.get_ref<const std::string&>()) : "";
  // A given id must be a single path component, as the kit's image files are named from it.
  if (id.empty()) id = new_kit_id(library, global_kits_root());
  else if (!is_one_component(id)) return err("套件 id 无效");
  kit["id"] = id;
  const json& name = member(kit, "name");
  const std::string trimmed_name = name.is_string() ? trim(name.get_ref<const std::string&>()) : "";
  kit["name"] = trimmed_name.empty() ? "未命名套件" : trimmed_name;
  kit["updatedAt"] = store::now();
  // Only the incoming kit is looked at: the entry being replaced does not pass on its "createdAt".
  if (!kit.contains("createdAt")) kit["createdAt"] = kit["updatedAt"];
  kit["scope"] = "local";
  for (auto [url_key, path_key, kind] : {std::tuple{"stillDataUrl", "stillPath", Image::Still},
                                         std::tuple{"maskDataUrl", "maskPath", Image::Mask}}) {
    const json& url = member(kit, url_key);
    if (!url.is_string()) continue;
    KV_TRY(auto file, write_global_kit_bytes(id, kind, url.get<std::string>()));
    // When no file comes back, the path the kit arrived with stays.
    if (file) kit[path_key] = *file;
  }
  // The pictures now live in files, so their data must not be stored in library.json as well.
  kit.erase("stillDataUrl");
  kit.erase("maskDataUrl");

  auto& items = items_of(library);
  // Removing the same id before inserting keeps ids unique and moves an updated kit to the front.
  std::erase_if(items, [&](const json& k) { return member(k, "id") == id; });
  items.insert(items.begin(), kit);
  // Newest come first, so the cut takes the oldest: with 80 kits stored, a new one pushes out the
  // last.
  if (items.size() > kLimit) items.resize(kLimit);
  KV_CHECK(write_global_kits_store(library));
  return kit;
}

// ---- Commands ----

Result<json> list_global_kits_cmd(const Args&, Context&) { return list_global_kits(); }

Result<json> upsert_global_kit_cmd(const Args& a, Context&) {
  const json& kit = a.get("payload");
  // Bounded here, not in the store: a kit from the trash comes back as it was.
  if (const json& name = member(kit, "name"); name.is_string())
    KV_CHECK(within_chars(trim(name.get_ref<const std::string&>()), kNameMaxChars, "套件名称"));
  return upsert_global_kit(kit);
}

Result<json> delete_global_kit_cmd(const Args& a, Context&) {
  const std::string kit_id = a.payload().text("kitId");
  KV_TRY(json library, list_global_kits());
  const auto at = find_kit(library, kit_id);
  if (!at) return err("套件不存在");
  auto& items = items_of(library);
  // A copy, because the erase below would invalidate a reference; `name` points into this copy and
  // stays valid for the trash entry.
  const json kit = items[*at];
  const json& name = member(kit, "name");
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(*at));
  // Until the callback runs, the kit is gone only from the library in memory. Handing the write to
  // trash_kit lets it decide when the file changes, and its failure is returned instead of ok.
  KV_CHECK(trash::trash_kit(name.is_string() ? name.get<std::string>() : kit_id, {{"kitId", kit_id}, {"kit", kit}},
                            [&] { return write_global_kits_store(library); }));
  return json{{"ok", true}, {"id", kit_id}};
}

Result<json> global_kit_asset_cmd(const Args& a, Context&) {
  const Fields p = a.payload();
  KV_TRY(json library, list_global_kits());
  // Images are reached only through a listed kit, so an unknown id fails before the folder is
  // touched for an image.
  const auto at = find_kit(library, p.text("kitId"));
  if (!at) return err("套件不存在");
  return read_kit_image(library["items"][*at], p.text("kind"), global_kits_root());
}

}  // namespace kv::kits
