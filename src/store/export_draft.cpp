// The export studio's draft and the images it renders for an export.
#include "core/base64.h"
#include "core/files.h"
#include "core/text.h"
#include "store/commands.h"
#include "store/path_checks.h"
#include "store/projects.h"

namespace kv::store {
namespace {

// Keeps one JSON draft per project and writes images for an export, all under the project's out/
// folder. Loading and saving the draft both go through read_object_file, which can report a
// damaged file as set aside: loading then answers with an error, while saving carries on and
// returns the notice beside the new draft.
constexpr const char* kDraft = "out/export_draft.json";
constexpr const char* kDraftWhat = "导出草稿";

bool asset_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

// The suffix test ignores case: "a.PNG" stays as it is, "a.jpg" becomes "a.jpg.png". The size test
// must come first, since for a two-letter name size() - 4 would wrap round and substr would throw.
std::string export_asset_name(std::string_view name) {
  std::string out = underscore_others(name, asset_char);
  if (out.size() < 4 || to_lower_ascii(out.substr(out.size() - 4)) != ".png") out += ".png";
  return out;
}

Result<json> get_export_draft(const Args& a, Context&) {
  const std::string id = a.text("id");
  KV_CHECK(ensure_project_tree(id));
  KV_TRY(ObjectFile stored, read_object_file(id, kDraft));
  if (stored.set_aside) return err(set_aside_text(kDraftWhat, kDraft, *stored.set_aside));
  return std::move(stored.value);
}

Result<json> save_export_draft(const Args& a, Context&) {
  const Fields in = a.payload();
  const std::string id = in.text("id");
  KV_CHECK(ensure_project_tree(id));
  // Anything but an object becomes {}, so the key assignment below cannot throw; an updatedAt sent
  // by the caller is overwritten.
  json draft = in.get("draft").is_object() ? in.get("draft") : json::object();
  draft["updatedAt"] = now();
  // The draft is replaced whole; a damaged one is kept aside rather than overwritten.
  KV_TRY(ObjectFile stored, read_object_file(id, kDraft));
  KV_TRY(json written, write_json(id, kDraft, std::move(draft)));
  json answer{{"ok", true}, {"draft", std::move(written)}};
  if (stored.set_aside) answer["setAside"] = set_aside_text(kDraftWhat, kDraft, *stored.set_aside);
  return answer;
}

Result<json> save_export_asset(const Args& a, Context&) {
  const Fields in = a.payload();
  const std::string name = export_asset_name(in.text("name"));
  // Decoded before any folder is made, so a bad image leaves nothing on disk.
  KV_TRY(std::string bytes, base64_decode(after_last_comma(in.text("dataUrl"))));
  KV_TRY(fs::path dir, existing_project_dir(in.text("id")));
  const fs::path path = dir / "out" / "export_assets" / name;
  KV_CHECK(make_dirs(path.parent_path()));
  KV_CHECK(atomic_write(path, bytes));
  return json{{"ok", true}, {"path", lossy_utf8(path.string())}, {"name", name}, {"rel", "out/export_assets/" + name}};
}

}  // namespace kv::store
