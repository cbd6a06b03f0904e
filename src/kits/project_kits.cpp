// The project kit library: config/kits.json (newest first) and the images in kits/.
#include "core/files.h"
#include "core/ids.h"
#include "core/text.h"
#include "kits/commands.h"
#include "kits/kits.h"
#include "store/path_checks.h"
#include "store/projects.h"

namespace kv::kits {
namespace {

constexpr const char* kList = "config/kits.json";
constexpr const char* kMask = "config/ignore_mask.png";

std::optional<std::string> text_of(const json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

std::optional<std::string> trimmed(const json& v) {
  if (!v.is_string()) return std::nullopt;
  return trim(v.get_ref<const std::string&>());
}

// Blank text counts as absent. So save_kit falls back to a default name or summary and update_kit
// keeps the old name, while trimmed lets an empty summary or description clear the stored one.
std::optional<std::string> non_empty(const json& v) {
  auto t = trimmed(v);
  if (!t || t->empty()) return std::nullopt;
  return t;
}

// Null unless "items" is an array. The contains test comes first because operator[] would add a
// null "items" to an object without one. The pointer leads into the library and must not be used
// once that is moved away.
json::array_t* items_of(json& library) {
  if (!library.is_object() || !library.contains("items")) return nullptr;
  return library["items"].get_ptr<json::array_t*>();
}

std::string name_or_kit(const json& kit) {
  const json& n = member(kit, "name");
  return n.is_string() ? n.get<std::string>() : "套件";
}

json contents_item(const char* id, std::string label) { return {{"id", id}, {"label", std::move(label)}}; }

// What a kit holds, as listed when the caller sends no contents. Only the first near goal
// counts here.
json default_contents(const json& roi, bool has_mask) {
  json out = json::array();
  if (const json& goals = member(roi, "goals"); goals.is_array()) {
    for (const auto& g : goals) {
      if (member(g, "id") != "near") continue;
      if (const json& polygon = member(g, "polygon"); polygon.is_array() && polygon.size() >= 3)
        out.push_back(contents_item("roi", "近端球门 ROI（" + std::to_string(polygon.size()) + " 点）"));
      break;
    }
  }
  // A calibration without a usable near goal, such as one whose polygon has 2 points, is still
  // listed, but without a point count. An empty roi object is not.
  if (out.empty() && roi.is_object() && !roi.empty()) out.push_back(contents_item("roi", "近端球门 ROI"));
  if (has_mask) out.push_back(contents_item("mask", "蒙层（检测时屏蔽）"));
  // default_name recognises this entry by the text "空标定" in its label, so the two must change
  // together.
  if (out.empty()) out.push_back(contents_item("empty", "空标定（未含 ROI/蒙层）"));
  return out;
}

std::vector<std::string> labels_of(const json& contents) {
  std::vector<std::string> out;
  // The contents may come from the caller, so entries without a text label are passed over.
  for (const auto& c : contents)
    if (const json& label = member(c, "label"); label.is_string()) out.push_back(label);
  return out;
}

std::string default_name(const std::string& camera, const json& contents) {
  std::string joined;
  for (const auto& label : labels_of(contents)) {
    if (label.find("空标定") != std::string::npos) continue;
    // The label is cut at its full-width bracket, or kept whole without one. For camera CAM, "近端球门
    // ROI（4 点）" and "蒙层（检测时屏蔽）" give "CAM · 近端球门 ROI+蒙层".
    joined += (joined.empty() ? "" : "+") + trim(label.substr(0, label.find("（")));
  }
  return camera + " · " + (joined.empty() ? std::string("空标定") : joined);
}

std::string default_summary(const json& contents) {
  std::string out;
  for (const auto& label : labels_of(contents)) out += (out.empty() ? "" : " · ") + label;
  return out;
}

// The list for a change, the project tree made first: "kits 损坏" unless it is an object with an
// item array.
Result<json> list_for_change(std::string_view project_id) {
  KV_TRY(json library, list_kits(project_id));
  // After this check the callers dereference items_of(library) without testing for null again.
  if (!items_of(library)) return err("kits 损坏");
  return library;
}

// A kit's name and texts, bounded before anything is written.
Status check_kit_texts(const json& in) {
  // Lengths are measured on the trimmed text, which is the form that gets stored.
  if (auto name = trimmed(member(in, "name"))) KV_CHECK(within_chars(*name, kNameMaxChars, "套件名称"));
  for (const char* key : {"summary", "description"})
    if (auto text = trimmed(member(in, key))) KV_CHECK(within_chars(*text, kTextMaxChars, "套件说明"));
  return ok_status();
}

// Called once the list has been written. The result is dropped so that a failed history entry does
// not report a finished change as an error.
void note_history(std::string_view project_id, const char* type, std::string label, const std::string& kit_id) {
  (void)store::append_history(project_id, {{"type", type}, {"label", std::move(label)}, {"kitId", kit_id}});
}

}  // namespace

std::string new_kit_id(const json& library, const fs::path& image_folder) {
  const auto has_images = [&](const std::string& id) {
    for (Image kind : {Image::Still, Image::Mask})
      if (auto name = image_file_name(id, kind); name && store::exists_entry(image_folder / *name)) return true;
    return false;
  };
  for (;;) {
    std::string id = millis_id("kit_");
    // Both tests are needed: a kit without images is known only from the list, and images whose
    // kit is no longer listed only from the folder.
    if (!find_kit(library, id) && !has_images(id)) return id;
  }
}

// The answer is an index, good only until the list is inserted into or erased from. An id found
// here has also passed the check that image_file_name makes.
std::optional<std::size_t> find_kit(const json& library, std::string_view kit_id) {
  const json& items = member(library, "items");
  if (!is_one_component(kit_id) || !items.is_array()) return std::nullopt;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (const json& id = member(items[i], "id"); id.is_string() && id.get_ref<const std::string&>() == kit_id) return i;
  return std::nullopt;
}

Result<json> list_kits(std::string_view project_id) {
  // Making the tree of a deleted project would block restoring it from the trash.
  KV_CHECK(store::require_project(project_id));
  KV_CHECK(store::ensure_project_tree(project_id));
  auto read = store::read_json(project_id, kList);
  if (!read) return json{{"items", json::array()}};
  return std::move(*read);
}

Result<json> save_kit(std::string_view project_id, const json& in) {
  KV_CHECK(check_kit_texts(in));
  // The list is read first so that a damaged one stops the save before any file is written.
  KV_TRY(json library, list_for_change(project_id));
  KV_TRY(fs::path dir, store::existing_project_dir(project_id));
  // Comes before rois.json and the mask are read, so the kit copies the calibration as this call
  // leaves it.
  KV_CHECK(store::settle_calibration(project_id));
  const json& camera_in = member(in, "cameraId");
  const std::string camera = camera_in.is_string() ? camera_in.get<std::string>() : "CAM";
  auto rois = store::read_json(project_id, "config/rois.json");
  json roi = json::object();
  // A camera without an entry, or a rois.json that cannot be read, leaves the roi an empty object
  // and the save goes on.
  if (rois && rois->is_object() && rois->contains(camera)) roi = (*rois)[camera];
  const bool has_mask = store::exists_followed(dir / kMask);

  // A caller's array is taken as it is, even an empty one; the default name then ends in "空标定" and
  // the default summary is empty.
  const json contents = member(in, "contents").is_array() ? member(in, "contents") : default_contents(roi, has_mask);
  // Chosen before any image is written, because both file names are built from it.
  const std::string id = new_kit_id(library, dir / "kits");
  // Null marks a kit without a mask; reading and deleting only look at whether this is text.
  json mask_path = nullptr;
  if (has_mask) {
    KV_TRY(std::string name, image_file_name(id, Image::Mask));
    // The kit gets its own copy, so a later change of the project's mask leaves it as it was
    // saved.
    KV_TRY(std::string bytes, read_file(dir / kMask));
    KV_CHECK(make_dirs(dir / "kits"));
    KV_CHECK(atomic_write(dir / "kits" / name, bytes));
    mask_path = "kits/" + name;
  }
  // Images are written before the list, so a failed write here ends the save before a record can
  // name the missing image.
  KV_TRY(auto still, write_kit_still(project_id, id, text_of(member(in, "stillDataUrl"))));
  const std::string at = store::now();
  json kit = {{"id", id},
              {"name", non_empty(member(in, "name")).value_or(default_name(camera, contents))},
              {"summary", non_empty(member(in, "summary")).value_or(default_summary(contents))},
              {"description", trimmed(member(in, "description")).value_or("")},
              {"contents", contents},
              {"cameraId", camera},
              {"sourceMedia", member(in, "sourceMedia")},
              {"roi", roi},
              {"maskPath", mask_path},
              {"stillPath", still ? json(*still) : json(nullptr)},
              {"createdAt", at},
              {"updatedAt", at}};
  auto& items = *items_of(library);
  // Newest goes first. The kit is copied in, because it is still needed for the history label and
  // the answer after the library is moved away.
  items.insert(items.begin(), kit);
  KV_CHECK(store::write_json(project_id, kList, std::move(library)));
  note_history(project_id, "kit_save", "另存动作套件「" + kit["name"].get<std::string>() + "」", id);
  return kit;
}

Result<json> update_kit(std::string_view project_id, std::string_view kit_id, const json& in) {
  KV_CHECK(check_kit_texts(in));
  KV_TRY(json library, list_for_change(project_id));
  const auto at = find_kit(library, kit_id);
  if (!at) return err("套件不存在");
  json& kit = (*items_of(library))[*at];
  if (auto name = non_empty(member(in, "name"))) kit["name"] = *name;
  if (auto summary = trimmed(member(in, "summary"))) kit["summary"] = *summary;
  if (auto description = trimmed(member(in, "description"))) kit["description"] = *description;
  KV_TRY(auto still, write_kit_still(project_id, kit_id, text_of(member(in, "stillDataUrl"))));
  // The file name depends on the id, so a new still replaces the old file; without one the stored
  // path stays.
  if (still) kit["stillPath"] = *still;
  kit["updatedAt"] = store::now();
  // kit refers into the library, which the next line moves away, so the answer and the history
  // label need a copy.
  json updated = kit;
  KV_CHECK(store::write_json(project_id, kList, std::move(library)));
  note_history(project_id, "kit_update", "更新套件「" + name_or_kit(updated) + "」", std::string(kit_id));
  return updated;
}

// ---- Commands ----

Result<json> list_kits_cmd(const Args& a, Context&) { return list_kits(a.text("id")); }

Result<json> save_kit_cmd(const Args& a, Context&) {
  const Fields p = a.payload();
  json in = json::object();
  // Only these keys reach save_kit; other payload fields are dropped.
  for (const char* key : {"name", "cameraId", "sourceMedia", "summary", "description", "stillDataUrl", "contents"})
    in[key] = p.get(key);
  return save_kit(p.text("id"), in);
}

Result<json> update_kit_cmd(const Args& a, Context&) {
  const Fields p = a.payload();
  json in = json::object();
  // The camera and contents are not passed on, and update_kit leaves the roi and mask alone too:
  // an update changes only the texts and the still.
  for (const char* key : {"name", "summary", "description", "stillDataUrl"}) in[key] = p.get(key);
  return update_kit(p.text("id"), p.text("kitId"), in);
}

Result<json> delete_kit_cmd(const Args& a, Context&) {
  const Fields p = a.payload();
  const std::string project_id = p.text("id");
  const std::string kit_id = p.text("kitId");
  KV_TRY(json library, list_for_change(project_id));
  KV_TRY(fs::path dir, store::existing_project_dir(project_id));
  const auto at = find_kit(library, kit_id);
  if (!at) return err("套件不存在");
  auto& items = *items_of(library);
  // Copied before the erase, since the path keys and the name are needed afterwards.
  const json removed = items[*at];
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(*at));
  // The list is written before the images go. If that write fails, the kit is still listed and
  // still has its pictures.
  KV_CHECK(store::write_json(project_id, kList, std::move(library)));
  // The files are named after the id; a stored path is never followed.
  for (auto [key, kind] : {std::pair{"maskPath", Image::Mask}, std::pair{"stillPath", Image::Still}}) {
    if (!member(removed, key).is_string()) continue;
    // The error is ignored: the kit is already off the list, so a picture that is gone or cannot
    // be removed does not fail the command.
    std::error_code ec;
    if (auto name = image_file_name(kit_id, kind)) fs::remove(dir / "kits" / *name, ec);
  }
  note_history(project_id, "kit_delete", "删除套件「" + name_or_kit(removed) + "」", kit_id);
  return json{{"ok", true}, {"id", kit_id}};
}

Result<json> kit_asset_cmd(const Args& a, Context&) {
  const Fields p = a.payload();
  const std::string project_id = p.text("id");
  // A plain read, without the item array check of the changing commands; find_kit finds nothing in
  // a list of another shape, and the answer is "套件不存在".
  KV_TRY(json library, list_kits(project_id));
  const auto at = find_kit(library, p.text("kitId"));
  if (!at) return err("套件不存在");
  KV_TRY(fs::path dir, store::existing_project_dir(project_id));
  return read_kit_image(library["items"][*at], p.text("kind"), dir / "kits");
}

}  // namespace kv::kits
