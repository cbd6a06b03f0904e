// The project record: its declared layout, its readers and project.json.
#include <fcntl.h>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <limits>

#include "core/files.h"
#include "core/json_reader.h"
#include "core/record.h"
#include "core/text.h"
#include "store/path_checks.h"
#include "store/projects.h"

namespace kv::store {
namespace {

using F = Field;

// The declared order matters: a media item may also come as an array of its values in this order,
// and media_json writes the keys in the same one. A new field has to be added here, in
// media_from_record and in media_json; a key not declared here is dropped on reading and so lost
// at the next write.
const RecordDecl kMediaItem{"MediaItem",
                            {F::req("name", Kind::Text), F::req("path", Kind::Text), F::req("source", Kind::Text),
                             F::opt("cloudMediaKey", Kind::Text), F::opt("coverStillPath", Kind::Text),
                             F::def_strict("videoDeferred", Kind::Bool, false), F::opt("cdnUrl", Kind::Text),
                             F::opt("venueComplexId", Kind::I64), F::opt("unitId", Kind::Text),
                             F::opt("capturedAt", Kind::Text), F::opt("capturedAtCamera", Kind::Text),
                             F::opt("capturedAtSource", Kind::Text), F::opt("durationSec", Kind::F64)}};

const RecordDecl kStatus{"ProjectStatus",
                         {F::req("roi", Kind::Bool), F::req("mask", Kind::Bool), F::req("audio", Kind::Bool),
                          F::req("subtitles", Kind::Bool), F::req("tested", Kind::Bool)}};

// Uses the two declarations above, which are initialized first because objects in one source file
// are built from top to bottom. `media` is a list of records, `status` a single one.
const RecordDecl kProject{"Project",
                          {F::req("id", Kind::Text), F::req("name", Kind::Text), F::req("cameraType", Kind::Text),
                           F::req("goalSides", Kind::Text), F::rec("media", kMediaItem, true),
                           F::req("ballColor", Kind::Text), F::req("frameStep", Kind::U32),
                           F::req("createdAt", Kind::Text), F::req("updatedAt", Kind::Text), F::rec("status", kStatus),
                           F::opt("cloudProjectKey", Kind::Text), F::opt("cloudLinkedAt", Kind::Text),
                           F::opt("note", Kind::Text), F::opt("venueComplexId", Kind::I64), F::opt("unitId", Kind::Text),
                           F::opt("venueName", Kind::Text), F::opt("notifyUrl", Kind::Text),
                           F::opt("capturedAt", Kind::Text)}};

// Reading from a checked record: every field is present with its declared kind.
std::string text_of(const json& r, const char* key) { return r.at(key).get<std::string>(); }
// An option given as null was dropped by the reader, so a key found here holds text; get would
// throw on a null.
std::optional<std::string> opt_text_of(const json& r, const char* key) {
  const auto it = r.find(key);
  if (it == r.end()) return std::nullopt;
  return it->get<std::string>();
}
std::optional<std::int64_t> opt_i64_of(const json& r, const char* key) {
  const auto it = r.find(key);
  if (it == r.end()) return std::nullopt;
  return it->get<std::int64_t>();
}

// Takes a record with its defaults filled in: at("videoDeferred") throws when the key is absent.
MediaItem media_from_record(const json& r) {
  MediaItem m;
  m.name = text_of(r, "name");
  m.path = text_of(r, "path");
  m.source = text_of(r, "source");
  m.cloudMediaKey = opt_text_of(r, "cloudMediaKey");
  m.coverStillPath = opt_text_of(r, "coverStillPath");
  m.videoDeferred = r.at("videoDeferred").get<bool>();
  m.cdnUrl = opt_text_of(r, "cdnUrl");
  m.venueComplexId = opt_i64_of(r, "venueComplexId");
  m.unitId = opt_text_of(r, "unitId");
  m.capturedAt = opt_text_of(r, "capturedAt");
  m.capturedAtCamera = opt_text_of(r, "capturedAtCamera");
  m.capturedAtSource = opt_text_of(r, "capturedAtSource");
  if (const auto it = r.find("durationSec"); it != r.end()) {
    const double v = it->get<double>();
    // A negative or non-finite length is taken as never probed rather than failing the whole
    // project: -1 leaves durationSec absent, while 0 is kept, since it means that the probe found
    // no length.
    if (std::isfinite(v) && v >= 0) m.durationSec = v;
  }
  return m;
}

Project project_from_record(const json& r) {
  Project p;
  p.id = text_of(r, "id");
  p.name = text_of(r, "name");
  p.cameraType = text_of(r, "cameraType");
  p.goalSides = text_of(r, "goalSides");
  for (const auto& m : r.at("media")) p.media.push_back(media_from_record(m));
  p.ballColor = text_of(r, "ballColor");
  p.frameStep = r.at("frameStep").get<std::uint32_t>();
  p.createdAt = text_of(r, "createdAt");
  p.updatedAt = text_of(r, "updatedAt");
  const json& s = r.at("status");
  // Filled by position, so the values must follow the member order of ProjectStatus; as all five
  // are bools, a swap would compile unnoticed.
  p.status = {s.at("roi").get<bool>(), s.at("mask").get<bool>(), s.at("audio").get<bool>(),
              s.at("subtitles").get<bool>(), s.at("tested").get<bool>()};
  p.cloudProjectKey = opt_text_of(r, "cloudProjectKey");
  p.cloudLinkedAt = opt_text_of(r, "cloudLinkedAt");
  p.note = opt_text_of(r, "note");
  p.venueComplexId = opt_i64_of(r, "venueComplexId");
  p.unitId = opt_text_of(r, "unitId");
  p.venueName = opt_text_of(r, "venueName");
  p.notifyUrl = opt_text_of(r, "notifyUrl");
  p.capturedAt = opt_text_of(r, "capturedAt");
  return p;
}

// Both JSON forms are built by one writer, so that they can never disagree on a field.
template <class J>
void put_opt(J& out, const char* key, const std::optional<std::string>& v) {
  if (v) out[key] = *v;
}
template <class J>
void put_opt(J& out, const char* key, const std::optional<std::int64_t>& v) {
  if (v) out[key] = *v;
}

// J decides the key order: json sorts its keys, ordered_json keeps them as inserted, so the order
// of these assignments is the order in project.json.
template <class J>
J media_json(const MediaItem& m) {
  J out = J::object();
  out["name"] = m.name;
  out["path"] = m.path;
  out["source"] = m.source;
  put_opt(out, "cloudMediaKey", m.cloudMediaKey);
  put_opt(out, "coverStillPath", m.coverStillPath);
  // False is left out; reading with defaults filled in brings it back.
  if (m.videoDeferred) out["videoDeferred"] = true;
  put_opt(out, "cdnUrl", m.cdnUrl);
  put_opt(out, "venueComplexId", m.venueComplexId);
  put_opt(out, "unitId", m.unitId);
  put_opt(out, "capturedAt", m.capturedAt);
  put_opt(out, "capturedAtCamera", m.capturedAtCamera);
  put_opt(out, "capturedAtSource", m.capturedAtSource);
  if (m.durationSec) out["durationSec"] = *m.durationSec;
  return out;
}

template <class J>
J project_json(const Project& p) {
  J out = J::object();
  out["id"] = p.id;
  out["name"] = p.name;
  out["cameraType"] = p.cameraType;
  out["goalSides"] = p.goalSides;
  J media = J::array();
  for (const auto& m : p.media) media.push_back(media_json<J>(m));
  out["media"] = std::move(media);
  out["ballColor"] = p.ballColor;
  out["frameStep"] = p.frameStep;
  out["createdAt"] = p.createdAt;
  out["updatedAt"] = p.updatedAt;
  J status = J::object();
  status["roi"] = p.status.roi;
  status["mask"] = p.status.mask;
  status["audio"] = p.status.audio;
  status["subtitles"] = p.status.subtitles;
  status["tested"] = p.status.tested;
  out["status"] = std::move(status);
  put_opt(out, "cloudProjectKey", p.cloudProjectKey);
  put_opt(out, "cloudLinkedAt", p.cloudLinkedAt);
  put_opt(out, "note", p.note);
  put_opt(out, "venueComplexId", p.venueComplexId);
  put_opt(out, "unitId", p.unitId);
  put_opt(out, "venueName", p.venueName);
  put_opt(out, "notifyUrl", p.notifyUrl);
  put_opt(out, "capturedAt", p.capturedAt);
  return out;
}

}  // namespace

json to_json(const Project& p) { return project_json<json>(p); }
json to_json(const MediaItem& m) { return media_json<json>(m); }
ordered_json to_file_json(const Project& p) { return project_json<ordered_json>(p); }

// Goes through read_record because check_in_place would change the caller's value and needs the
// parsed document.
Result<MediaItem> media_item_from_json(const json& v) {
  KV_TRY(json r, read_record(kMediaItem, v, nullptr));
  return media_from_record(r);
}

Result<Project> read_project(std::string_view id) {
  auto dir = project_dir(id);
  // An id that is not one plain path component gets the same answer as a project that is not
  // there.
  if (!dir) return err("项目不存在");
  KV_TRY(Project p, read_project_file(*dir / "project.json"));
  // The folder is the project: a copied or moved folder is read, and written back, as itself.
  p.id = std::string(id);
  return p;
}

// Looks for the file without parsing it, so a malformed project.json passes here and fails later
// in read_project.
Status require_project(std::string_view id) {
  auto dir = project_dir(id);
  if (!dir || !is_regular_followed(*dir / "project.json")) return err("项目不存在");
  return ok_status();
}

namespace {

// A quick test for the common kinds. False is no refusal: check_in_place then asks read_value,
// which decides and words the error. F64 has no case, so durationSec takes that way each time it
// is present.
bool fits_kind(Kind kind, const json& v) {
  switch (kind) {
    case Kind::Text: return v.is_string();
    case Kind::Bool: return v.is_boolean();
    case Kind::U32:
      // An integer may be stored as signed or unsigned, so both forms are tested: 4294967295 fits,
      // 4294967296 and -1 do not, and 2.0 is a float and fits neither.
      return v.is_number_unsigned() ? v.get<std::uint64_t>() <= 0xFFFFFFFFu
                                    : v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 0xFFFFFFFFLL;
    case Kind::I64:
      // is_number_integer is true for unsigned values as well; one above 9223372036854775807 would
      // turn negative when read as int64, so it does not fit.
      return v.is_number_integer() &&
             (!v.is_number_unsigned() || v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()));
    default: return false;
  }
}

// read_record without copying: checks the record where it lies and leaves it in the reader's
// result form (declared fields only, absent options dropped, defaults filled unless
// `fill_defaults` is false). The list of projects reads a thousand records at a time. Failures come from read_record itself, so their
// texts are the reader's own; `failed_at` is set as read_record sets it.
Status check_in_place(const RecordDecl& decl, json& v, const Parsed& ctx, const json** failed_at, bool fill_defaults) {
  // The declared fields met are marked in a fixed mask; a longer record is read the general way.
  constexpr std::size_t kMaxFields = 64;
  // A media item written as an array of values also goes this way, and it gets its defaults
  // whatever `fill_defaults` says.
  if (!v.is_object() || decl.fields.size() > kMaxFields) {
    KV_TRY(json r, read_record(decl, v, &ctx, failed_at));
    // Replaced only after success: on failure `failed_at` may point into the old value, which must
    // stay alive for position_of.
    v = std::move(r);
    return ok_status();
  }
  const std::string* dup = ctx.duplicate_in(v);
  std::vector<std::string> drop;
  // The declared fields met, so that the missing ones are found without a lookup for each field.
  std::bitset<kMaxFields> seen;
  for (auto& [key, value] : v.items()) {
    const auto f = std::find_if(decl.fields.begin(), decl.fields.end(), [&](const Field& d) { return d.key == key; });
    if (f == decl.fields.end()) {
      // Keys are copied and erased after the loop, because erasing the current entry would break
      // the iteration. Leaving here, before the duplicate test, also means that a repeated key
      // fails the record only when it is declared.
      drop.push_back(key);
      continue;
    }
    seen[static_cast<std::size_t>(f - decl.fields.begin())] = true;
    if (dup && *dup == key) {
      *failed_at = &value;
      return err("duplicate field `" + key + "`");
    }
    if (f->optional && value.is_null()) {
      drop.push_back(key);
      // Unmarked again, so that a null counts as absent in the pass over missing fields.
      seen[static_cast<std::size_t>(f - decl.fields.begin())] = false;
      continue;
    }
    if (f->kind == Kind::Record) {
      KV_CHECK(check_in_place(*f->record, value, ctx, failed_at, fill_defaults));
    } else if (f->kind == Kind::RecordList && value.is_array()) {
      // A list field that holds no array falls through to read_value, which words the error.
      for (auto& e : value) KV_CHECK(check_in_place(*f->record, e, ctx, failed_at, fill_defaults));
    } else if (!fits_kind(f->kind, value)) {
      KV_CHECK(read_value(f->kind, value, &ctx, f->record, failed_at));
    }
  }
  for (const auto& key : drop) v.erase(key);
  // Runs after the fields present have passed, so a wrong type is reported before a missing field.
  // The first gap in declared order is named: a media item with just "name" gives "missing field
  // `path`".
  for (std::size_t i = 0; i < decl.fields.size(); ++i) {
    if (seen[i]) continue;
    const Field& f = decl.fields[i];
    if (f.fallback) {
      if (fill_defaults) v[f.key] = *f.fallback;
    } else if (!f.optional) {
      *failed_at = &v;
      return err("missing field `" + f.key + "`");
    }
  }
  return ok_status();
}

// The checked record: every declared field present with its kind, nothing else.
Result<json> read_checked(int dir, const char* file, bool fill_defaults) {
  auto text = read_file_at(dir, file);
  if (!text) return err("项目不存在");
  auto parsed = parse_json(*text);
  // The parser takes only UTF-8; a file it refuses may be no UTF-8 at all.
  if (!parsed) return err(is_valid_utf8(*text) ? parsed.error() : "项目不存在");
  const json* failed_at = nullptr;
  // `failed_at` points into parsed->value, so the position is worked out while the text and the
  // parsed tree are both still here.
  if (auto st = check_in_place(kProject, parsed->value, *parsed, &failed_at, fill_defaults); !st)
    return err(st.error() + position_of(*text, parsed->value, failed_at));
  return std::move(parsed->value);
}

}  // namespace

Result<Project> read_project_file(const fs::path& file) {
  // Defaults are filled in because project_from_record reads them without a test. The id stays the
  // file's own; read_project is what overrides it.
  KV_TRY(json r, read_checked(AT_FDCWD, file.c_str(), true));
  return project_from_record(r);
}

Result<json> read_project_json(const fs::path& file) { return read_project_json(AT_FDCWD, file.c_str()); }

Result<json> read_project_json(int dir, const char* file) {
  // The generic form leaves out the media's default (not deferred), so it is not filled in.
  KV_TRY(json r, read_checked(dir, file, false));
  // Removes a false that the file spelled out, or that read_record filled in for an item given as
  // an array, so that the result matches to_json.
  for (auto& m : r.at("media"))
    if (const auto it = m.find("videoDeferred"); it != m.end() && !it->get<bool>()) m.erase(it);
  return r;
}

// Writes `p` as given: updatedAt is not touched, and no lock is taken. A caller that reads,
// changes and writes a record holds lock_files() over all three steps, or another writer's change
// in between is lost.
Result<Project> write_project(const Project& p) {
  KV_TRY(fs::path dir, ensure_project_tree(p.id));
  KV_CHECK(atomic_write(dir / "project.json", dump_pretty(to_file_json(p))));
  return p;
}

}  // namespace kv::store
