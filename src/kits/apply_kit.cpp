// Applying a kit to one camera of a project: its roi into config/rois.json, its mask as the
// project's one ignore mask, and the project's roi and mask flags.
#include "core/files.h"
#include "core/text.h"
#include "kits/commands.h"
#include "kits/kits.h"
#include "store/path_checks.h"
#include "store/projects.h"

namespace kv::kits {
namespace {

// The mask a kit brings: its bytes, or none (the project's mask is removed).
using MaskBytes = std::optional<std::string>;

Result<MaskBytes> file_bytes(const std::optional<fs::path>& file) {
  if (!file) return MaskBytes();
  KV_TRY(std::string bytes, read_file(*file));
  return MaskBytes(std::move(bytes));
}

std::optional<fs::path> existing(const fs::path& p) {
  if (!store::exists_followed(p)) return std::nullopt;
  return p;
}

// The mask file a kit record of a library names: the file of its own id in `folder`.
std::optional<fs::path> library_mask(const json& kit, const fs::path& folder) {
  if (!member(kit, "maskPath").is_string()) return std::nullopt;
  const json& id = member(kit, "id");
  auto name = image_file_name(id.is_string() ? id.get_ref<const std::string&>() : "", Image::Mask);
  if (!name) return std::nullopt;
  return existing(folder / *name);
}

// A payload's maskPath may only name a file of the project's kits/ folder ("kits/<file>" or
// "<file>") or of the global kits folder ("<file>").
std::optional<fs::path> payload_mask(const json& kit, const fs::path& project) {
  const json& path = member(kit, "maskPath");
  if (!path.is_string()) return std::nullopt;
  std::string_view file = path.get_ref<const std::string&>();
  if (file.starts_with("kits/")) file.remove_prefix(5);
  if (!is_one_component(file)) return std::nullopt;
  if (auto p = existing(project / "kits" / fs::path(file))) return p;
  return existing(global_kits_root() / fs::path(file));
}

Result<MaskBytes> data_url_mask(const std::string& url) {
  if (url.empty()) return MaskBytes();
  KV_TRY(std::string bytes, decode_data_url(url));
  return MaskBytes(std::move(bytes));
}

// A data URL in the kit wins (an empty one meaning no mask); otherwise the file `file` finds.
template <class FindFile>
Result<MaskBytes> mask_of(const json& kit, FindFile file) {
  if (const json& url = member(kit, "maskDataUrl"); url.is_string()) return data_url_mask(url.get<std::string>());
  return file_bytes(file());
}

// Everything that can fail before a file changes (the project, the mask's bytes) is settled
// by the callers, so that a refused apply leaves the project as it was.
Result<json> apply_to_camera(std::string_view project_id, const json& kit,
                             std::string_view camera_id, const MaskBytes& mask, const std::string* kit_id) {
  KV_CHECK(store::settle_calibration(project_id));
  auto read = store::read_json(project_id, "config/rois.json");
  // A file that is missing, unreadable or not an object of cameras holds no entry worth keeping.
  json rois = read && read->is_object() ? std::move(*read) : json::object();
  rois[std::string(camera_id)] = kit.is_object() && kit.contains("roi") ? kit["roi"] : json::object();
  // The regions, the mask and the flags change together or not at all.
  KV_TRY(store::Project saved, store::write_calibration(project_id, {rois, mask, has_near_goal(kit)}));
  const json written = std::move(rois);

  const json& name = member(kit, "name");
  json entry = {{"type", "kit_apply"},
                {"label", "应用套件「" + (name.is_string() ? name.get<std::string>() : std::string("套件")) + "」→ " +
                              std::string(camera_id) + "（覆盖球门+蒙层）"},
                {"cameraId", camera_id}};
  if (kit_id) entry["kitId"] = *kit_id;
  (void)store::append_history(project_id, std::move(entry));
  return json{{"ok", true}, {"rois", std::move(written)}, {"project", store::to_json(saved)}, {"kit", kit}};
}

}  // namespace

bool has_near_goal(const json& kit) {
  const json& goals = member(member(kit, "roi"), "goals");
  if (!goals.is_array()) return false;
  for (const auto& g : goals) {
    const json& polygon = member(g, "polygon");
    if (member(g, "id") == "near" && polygon.is_array() && polygon.size() >= 3) return true;
  }
  return false;
}

Result<json> apply_kit(std::string_view project_id, std::string_view kit_id, std::string_view camera_id) {
  KV_CHECK(store::read_project(project_id));
  KV_TRY(json library, list_kits(project_id));
  if (!member(library, "items").is_array()) return err("kits 损坏");
  const auto at = find_kit(library, kit_id);
  if (!at) return err("套件不存在");
  const json kit = library["items"][*at];
  KV_TRY(fs::path dir, store::existing_project_dir(project_id));
  KV_TRY(MaskBytes mask, file_bytes(library_mask(kit, dir / "kits")));
  const std::string id(kit_id);
  return apply_to_camera(project_id, kit, camera_id, mask, &id);
}

Result<json> apply_kit_payload(std::string_view project_id, const json& kit, std::string_view camera_id) {
  KV_CHECK(store::read_project(project_id));
  KV_TRY(fs::path dir, store::existing_project_dir(project_id));
  KV_TRY(MaskBytes mask, mask_of(kit, [&] { return payload_mask(kit, dir); }));
  return apply_to_camera(project_id, kit, camera_id, mask, nullptr);
}

// ---- Commands ----

Result<json> apply_kit_cmd(const Args& a, Context&) {
  const Fields p = a.payload();
  return apply_kit(p.text("id"), p.text("kitId"), p.text("targetCameraId"));
}

Result<json> apply_kit_payload_cmd(const Args& a, Context&) {
  const Fields p = a.payload();
  return apply_kit_payload(p.text("id"), p.get("kit"), p.text("targetCameraId"));
}

Result<json> apply_global_kit_cmd(const Args& a, Context&) {
  const Fields in = a.payload();
  const std::string project_id = in.text("id");
  KV_TRY(json library, list_global_kits());
  const auto at = find_kit(library, in.text("kitId"));
  if (!at) return err("本机套件不存在");
  const json kit = library["items"][*at];
  KV_CHECK(store::read_project(project_id));
  KV_TRY(MaskBytes mask, mask_of(kit, [&] { return library_mask(kit, global_kits_root()); }));
  return apply_to_camera(project_id, kit, in.text("targetCameraId"), mask, nullptr);
}

}  // namespace kv::kits
