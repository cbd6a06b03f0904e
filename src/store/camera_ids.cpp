/*
 * Derives a camera id from a media name and finds the calibration stored under it or under the
 * former id. Both id forms try the camera number first, then reduce the stem to runs joined by
 * "_". The lookup compares ids across the project's names, and the view of the regions is built
 * from that lookup for each name.
 */
#include "store/camera_ids.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "core/text.h"

namespace kv::store {
namespace {

bool ascii_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Needs a capital D, at least one digit and then "_": "D09_a.mp4" stops at index 3 and gives
// "D09", while "D_1" gives none.
std::optional<std::string> camera_number(std::string_view name) {
  if (name.size() < 3 || name[0] != 'D') return std::nullopt;
  std::size_t i = 1;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
  if (i > 1 && i < name.size() && name[i] == '_') return std::string(name.substr(0, i));
  return std::nullopt;
}

std::string_view stem_of(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// Runs of characters that `keep` refuses made one "_".
std::string runs_as_underscore(std::string_view text, bool (*keep)(unsigned char)) {
  // "_" is itself refused by both callers' tests, so "a_-b" becomes "a_b".
  std::string out;
  bool run = false;
  for (const unsigned char c : text) {
    if (keep(c)) out += static_cast<char>(c);
    else if (!run) out += '_';
    run = !keep(c);
  }
  return out;
}

// Unsigned arithmetic wraps at 32 bits as the hash needs; the low 24 bits fill six hex digits,
// which with the final null fit the buffer.
std::string tag_of(std::string_view stem) {
  std::uint32_t h = 0x811C9DC5u;
  for (const unsigned char c : stem) h = (h ^ c) * 0x01000193u;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06x", static_cast<unsigned>(h & 0xFFFFFFu));
  return buf;
}

}  // namespace

std::string camera_id_of(std::string_view name) {
  if (auto number = camera_number(name)) return *number;
  const std::string_view stem = stem_of(name);
  if (stem.empty()) return "CAM";
  // Bytes of characters beyond ASCII are kept whole, so the form stays valid UTF-8.
  const std::string form = runs_as_underscore(stem, [](unsigned char c) { return c >= 0x80 || ascii_alnum(c); });
  // The tag hashes the stem, since names made only of signs all reduce to the same "_".
  if (form.find_first_not_of('_') == std::string::npos) return "CAM_" + tag_of(stem);
  // 25 characters, "_" and six digits make 32 again.
  if (count_chars(form) > 32) return cut_chars(form, 25) + "_" + tag_of(stem);
  return form;
}

std::string legacy_camera_id_of(std::string_view name) {
  if (auto number = camera_number(name)) return *number;
  // Only ASCII is left here, so cutting at 32 bytes splits no character.
  const std::string id = runs_as_underscore(stem_of(name), ascii_alnum).substr(0, 32);
  return id.empty() ? "CAM" : id;
}

std::optional<std::string> calibration_key(const json& rois, std::string_view name, const std::vector<std::string>& names) {
  if (!rois.is_object()) return std::nullopt;
  const auto holds = [&](const std::string& key) {
    const auto it = rois.find(key);
    return it != rois.end() && it->is_object();
  };
  std::string own = camera_id_of(name);
  if (holds(own)) return own;
  std::string old = legacy_camera_id_of(name);
  if (old == own || !holds(old)) return std::nullopt;
  // 东门.mp4 and 西门.mp4 both had the former id "_", so with both in the project neither gets what
  // stands there; either one alone does.
  const bool shared = std::any_of(names.begin(), names.end(), [&](const std::string& other) {
    return other != name && (camera_id_of(other) == old || legacy_camera_id_of(other) == old);
  });
  if (shared) return std::nullopt;
  return old;
}

json rois_as_seen(json rois, const std::vector<std::string>& names) {
  if (!rois.is_object()) return rois;
  for (const auto& name : names) {
    const std::string own = camera_id_of(name);
    // The entry is copied and the former key stays.
    if (const auto key = calibration_key(rois, name, names); key && *key != own) rois[own] = rois[*key];
  }
  return rois;
}

}  // namespace kv::store
