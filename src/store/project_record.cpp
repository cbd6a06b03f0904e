// The project record: its declared layout, its readers and project.json.
#include "core/files.h"
#include "core/json_reader.h"
#include "core/record.h"
#include "core/text.h"
#include "store/projects.h"

namespace kv::store {
namespace {

using F = Field;

const RecordDecl kMediaItem{"MediaItem",
                            {F::req("name", Kind::Text), F::req("path", Kind::Text), F::req("source", Kind::Text),
                             F::opt("cloudMediaKey", Kind::Text), F::opt("coverStillPath", Kind::Text),
                             F::def("videoDeferred", Kind::Bool, false), F::opt("cdnUrl", Kind::Text),
                             F::opt("venueComplexId", Kind::I64), F::opt("unitId", Kind::Text),
                             F::opt("capturedAt", Kind::Text), F::opt("capturedAtCamera", Kind::Text),
                             F::opt("capturedAtSource", Kind::Text)}};

const RecordDecl kStatus{"ProjectStatus",
                         {F::req("roi", Kind::Bool), F::req("mask", Kind::Bool), F::req("audio", Kind::Bool),
                          F::req("subtitles", Kind::Bool), F::req("tested", Kind::Bool)}};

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

template <class J>
J media_json(const MediaItem& m) {
  J out = J::object();
  out["name"] = m.name;
  out["path"] = m.path;
  out["source"] = m.source;
  put_opt(out, "cloudMediaKey", m.cloudMediaKey);
  put_opt(out, "coverStillPath", m.coverStillPath);
  if (m.videoDeferred) out["videoDeferred"] = true;
  put_opt(out, "cdnUrl", m.cdnUrl);
  put_opt(out, "venueComplexId", m.venueComplexId);
  put_opt(out, "unitId", m.unitId);
  put_opt(out, "capturedAt", m.capturedAt);
  put_opt(out, "capturedAtCamera", m.capturedAtCamera);
  put_opt(out, "capturedAtSource", m.capturedAtSource);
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

Result<Project> project_from_json(const json& v) {
  KV_TRY(json r, read_record(kProject, v, nullptr));
  return project_from_record(r);
}

Result<MediaItem> media_item_from_json(const json& v) {
  KV_TRY(json r, read_record(kMediaItem, v, nullptr));
  return media_from_record(r);
}

Result<Project> read_project(std::string_view id) {
  auto dir = project_dir(id);
  if (!dir) return err("项目不存在");
  auto text = read_file(*dir / "project.json");
  if (!text || !is_valid_utf8(*text)) return err("项目不存在");
  KV_TRY(Parsed parsed, parse_json(*text));
  auto r = read_record(kProject, parsed.value, &parsed);
  if (!r) return err(at_end_of(*text, r.error()));
  return project_from_record(*r);
}

Result<Project> write_project(const Project& p) {
  KV_TRY(fs::path dir, ensure_project_tree(p.id));
  KV_CHECK(atomic_write(dir / "project.json", dump_pretty(to_file_json(p))));
  return p;
}

}  // namespace kv::store
