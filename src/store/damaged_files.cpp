// Project files that cannot be used are set aside under a new name before anything replaces
// them, so that nothing a user made is lost to a damaged file.
#include "core/clock.h"
#include "core/files.h"
#include "core/json_reader.h"
#include "core/settings.h"
#include "core/text.h"
#include "store/path_checks.h"
#include "store/projects.h"

namespace kv::store {

Result<fs::path> set_aside_damaged(const fs::path& file, std::string_view what, const std::string& why) {
  fs::path aside;
  for (std::uint64_t ms = unix_millis();; ++ms) {
    aside = file;
    aside += ".damaged-" + std::to_string(ms);
    if (!exists_entry(aside)) break;
  }
  KV_CHECK(rename_path(file, aside));
  log_line(std::string(what) + ": " + file.string() + " could not be used (" + why + "), kept as " + aside.string());
  return aside;
}

Result<ObjectFile> read_object_file(std::string_view id, std::string_view rel) {
  KV_TRY(fs::path dir, project_dir(id));
  const fs::path file = dir / fs::path(rel);
  if (!exists_followed(file)) return ObjectFile{};
  KV_TRY(std::string text, read_file(file));
  auto doc = is_valid_utf8(text) ? parse_json_value(text) : Result<json>(err("stream did not contain valid UTF-8"));
  if (doc && doc->is_object()) return ObjectFile{std::move(*doc), std::nullopt};
  const std::string why = doc ? "不是 JSON 对象" : doc.error();
  KV_TRY(fs::path aside, set_aside_damaged(file, rel, why));
  ObjectFile out;
  out.set_aside = SetAside{fs::path(rel).parent_path() / aside.filename(), why};
  return out;
}

std::string set_aside_text(std::string_view what, std::string_view rel, const SetAside& s) {
  return std::string(what) + " " + std::string(rel) + " 无法使用（" + s.why + "），已另存为 " + s.rel.string();
}

}  // namespace kv::store
