// The camera kit libraries: a kit is the saved calibration of one camera (its goal-area entry of
// config/rois.json, a copy of the ignore mask, an optional still). Each project keeps its own
// list in config/kits.json with the images in its kits/ folder; the machine-wide library is
// kits/library.json under the data root with the images beside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace kv::kits {

namespace fs = std::filesystem;

// ---- Images ------------------------------------------------------------------------------

enum class Image { Still, Mask };

// "still" or "mask", exactly; anything else is no kind of kit image.
std::optional<Image> image_kind(std::string_view kind);
// "<kit id>_still.jpg" or "<kit id>_mask.png". The name depends on the role only, never on
// the bytes. A kit id that is not one plain path component is refused as "套件不存在".
Result<std::string> image_file_name(std::string_view kit_id, Image kind);

// The Base64 between the first comma and the next one (or the end), trimmed, decoded strictly.
// Failures: "无效截图 dataUrl" without a comma, "截图解码失败: {decoder's text}".
Result<std::string> decode_data_url(std::string_view data_url);

// Writes a project kit's still as kits/<kit id>_still.jpg and answers that relative path;
// nothing is written (and nothing answered) for an absent or empty data URL.
Result<std::optional<std::string>> write_kit_still(std::string_view project_id, std::string_view kit_id,
                                                   const std::optional<std::string>& data_url);
// The same for a global kit: the bare file name in the global kits folder.
Result<std::optional<std::string>> write_global_kit_bytes(std::string_view kit_id, Image kind,
                                                          const std::optional<std::string>& data_url);

// {"ok": true, kitId, kind, dataUrl} for one image of `kit`, read from `folder` under the name
// derived from the kit's id; the record's path key only says whether the kit has the image.
// Failures: "套件没有该预览", "预览文件不存在", the system's text.
Result<json> read_kit_image(const json& kit, std::string_view kind, const fs::path& folder);

// ---- Lookups -----------------------------------------------------------------------------

// The position in `library`'s "items" of the first object with this text id; none when the
// library has no item array, no such kit, or the id is not one plain path component.
std::optional<std::size_t> find_kit(const json& library, std::string_view kit_id);

// A new "kit_<ms>" id that no kit of `library` has and no image file in `image_folder` is
// named after (a kit in the trash still owns its pictures there).
std::string new_kit_id(const json& library, const fs::path& image_folder);

// ---- The project library -----------------------------------------------------------------

// config/kits.json as stored; {"items": []} when it cannot be read or parsed.
Result<json> list_kits(std::string_view project_id);
// The changes below read, change and write whole lists and calibrations: their callers hold
// store::lock_files() (the command table's files lock, or a restore's).
// `in` holds name, cameraId, sourceMedia, summary, description, stillDataUrl, contents (absent
// ones null); answers the new record, put first in the list.
Result<json> save_kit(std::string_view project_id, const json& in);
// `in` holds name, summary, description, stillDataUrl (absent ones null).
Result<json> update_kit(std::string_view project_id, std::string_view kit_id, const json& in);

// ---- Applying ----------------------------------------------------------------------------

// True when the kit's roi has, among its goals, a "near" goal whose polygon has 3 points or more.
bool has_near_goal(const json& kit);
// Puts a kit of the project's own library onto a camera: its roi into config/rois.json under
// the camera id, its mask as the project's ignore mask (or no mask), and the status flags.
Result<json> apply_kit(std::string_view project_id, std::string_view kit_id, std::string_view camera_id);
// The same for a kit object from the page; its mask comes from maskDataUrl, or from a maskPath
// naming a file in the project's kits/ folder or in the global kits folder.
Result<json> apply_kit_payload(std::string_view project_id, const json& kit, std::string_view camera_id);

// ---- The global library ------------------------------------------------------------------

// <data root>/kits, created on every call (a failure surfaces at the first read or write).
fs::path global_kits_root();
// library.json: always an object with an "items" array; a missing file or one of another shape
// reads as {"items": []}, an unreadable or malformed one fails with its text.
Result<json> list_global_kits();
Status write_global_kits_store(const json& library);
// Stores a kit (keyed by its id) first in the library, at most 80 kept; writes its data URLs
// as image files. Answers the stored record. The caller holds store::lock_files().
Result<json> upsert_global_kit(json kit);

}  // namespace kv::kits
