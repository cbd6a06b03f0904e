// Kit images: the data-URL decoder, the two writers and the read-back as a data URL.
#include "core/base64.h"
#include "core/files.h"
#include "core/text.h"
#include "kits/kits.h"
#include "store/path_checks.h"
#include "store/projects.h"

namespace kv::kits {
namespace {

// These two give the whole tail of an image's file name. Reading, deleting and the search for a
// free id all rebuild the name from the kit id, so changing either one would orphan the images
// already on disk.
const char* extension(Image kind) { return kind == Image::Mask ? ".png" : ".jpg"; }
const char* suffix(Image kind) { return kind == Image::Mask ? "_mask" : "_still"; }

// Decodes and writes one image into `folder`; answers the file name, none for no image.
Result<std::optional<std::string>> write_image(const fs::path& folder, std::string_view kit_id, Image kind,
                                               const std::optional<std::string>& data_url) {
  if (!data_url || data_url->empty()) return std::optional<std::string>();
  // The name and the bytes are both settled before the folder is made, so a refused id or a broken
  // data URL leaves nothing on disk.
  KV_TRY(std::string name, image_file_name(kit_id, kind));
  KV_TRY(std::string bytes, decode_data_url(*data_url));
  KV_CHECK(make_dirs(folder));
  KV_CHECK(atomic_write(folder / name, bytes));
  return std::optional<std::string>(std::move(name));
}

}  // namespace

std::optional<Image> image_kind(std::string_view kind) {
  if (kind == "still") return Image::Still;
  if (kind == "mask") return Image::Mask;
  return std::nullopt;
}

Result<std::string> image_file_name(std::string_view kit_id, Image kind) {
  if (!is_one_component(kit_id)) return err("套件不存在");
  return std::string(kit_id) + suffix(kind) + extension(kind);
}

Result<std::string> decode_data_url(std::string_view data_url) {
  // The text before the comma is dropped unread, so the media type it declares has no effect on
  // the file name.
  const auto comma = data_url.find(',');
  if (comma == std::string_view::npos) return err("无效截图 dataUrl");
  std::string_view payload = data_url.substr(comma + 1);
  // Without a second comma find answers npos and substr keeps the whole payload;
  // "data:image/jpeg;base64,AAAA,x" gives "AAAA".
  payload = payload.substr(0, payload.find(','));
  auto bytes = base64_decode(trim(payload));
  if (!bytes) return err("截图解码失败: " + bytes.error());
  return std::move(*bytes);
}

Result<std::optional<std::string>> write_kit_still(std::string_view project_id, std::string_view kit_id,
                                                   const std::optional<std::string>& data_url) {
  KV_TRY(fs::path dir, store::existing_project_dir(project_id));
  KV_TRY(auto name, write_image(dir / "kits", kit_id, Image::Still, data_url));
  // No image is a success without a name, which lets update_kit keep the stored stillPath instead
  // of failing.
  if (!name) return name;
  return std::optional<std::string>("kits/" + *name);
}

Result<std::optional<std::string>> write_global_kit_bytes(std::string_view kit_id, Image kind,
                                                          const std::optional<std::string>& data_url) {
  return write_image(global_kits_root(), kit_id, kind, data_url);
}

Result<json> read_kit_image(const json& kit, std::string_view kind, const fs::path& folder) {
  const auto which = image_kind(kind);
  // An unknown kind also gets "stillPath" here; the !which test below turns it away before the key
  // is used.
  const char* key = which == Image::Mask ? "maskPath" : "stillPath";
  if (!which || !member(kit, key).is_string()) return err("套件没有该预览");
  const json& id = member(kit, "id");
  KV_TRY(std::string name, image_file_name(id.is_string() ? id.get_ref<const std::string&>() : "", *which));
  const fs::path file = folder / name;
  if (!store::exists_followed(file)) return err("预览文件不存在");
  KV_TRY(std::string bytes, read_file(file));
  // The type follows the kind, just as the extension does; the bytes are not inspected.
  const char* type = *which == Image::Mask ? "image/png" : "image/jpeg";
  return json{{"ok", true},
              {"kitId", id},
              {"kind", kind},
              {"dataUrl", std::string("data:") + type + ";base64," + base64_encode(bytes)}};
}

}  // namespace kv::kits
