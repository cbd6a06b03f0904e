// Review state and the confirmed export plan, both kept in the project's out/ folder.
#include "core/text.h"
#include "store/commands.h"
#include "store/projects.h"

namespace kv::store {
namespace {

constexpr const char* kReviewState = "out/review_state.json";
constexpr const char* kConfirmed = "out/confirmed.json";

json or_default(const Fields& in, const char* key, json fallback) { return in.has(key) ? in.get(key) : std::move(fallback); }

}  // namespace

Result<json> get_review_state(const Args& a, Context&) {
  const std::string id = a.text("id");
  KV_CHECK(ensure_project_tree(id));
  auto read = read_json(id, kReviewState);
  if (read && read->is_object()) return std::move(*read);
  return json{{"clips", json::object()}, {"confirmed", json::array()}, {"rejected", json::array()}};
}

Result<json> save_review_state(const Args& a, Context&) {
  const Fields in = a.payload();
  const std::string id = in.text("id");
  json state{{"confirmed", or_default(in, "confirmed", json::array())},
             {"rejected", or_default(in, "rejected", json::array())},
             {"clips", or_default(in, "clips", json::object())}};
  KV_CHECK(ensure_project_tree(id));
  state["updatedAt"] = now();
  KV_TRY(json written, write_json(id, kReviewState, std::move(state)));
  return json{{"ok", true}, {"state", std::move(written)}};
}

Result<json> save_confirmed(const Args& a, Context&) {
  const Fields in = a.payload();
  json plan{{"indices", or_default(in, "indices", json::array())},
            {"clips", or_default(in, "clips", json::array())},
            {"exportMode", or_default(in, "exportMode", "merge")},
            {"transition", or_default(in, "transition", "cut")},
            {"transitionDur", or_default(in, "transitionDur", 1.0)},
            {"transitionBlur", or_default(in, "transitionBlur", "mid")}};
  for (const char* key : {"coverSec", "coverIntroSec", "watermarks", "coverTitle", "coverTitlePng", "audios",
                          "muteOriginalAudio", "originalAudioVolume", "outputNames"})
    if (in.has(key)) plan[key] = in.get(key);
  if (std::string name = trim(in.text("mergedOutputName")); !name.empty()) plan["mergedOutputName"] = std::move(name);
  KV_TRY(json written, write_json(in.text("id"), kConfirmed, std::move(plan)));
  return json{{"ok", true}, {"eventsFile", or_default(in, "eventsFile", nullptr)}, {"confirmed", std::move(written)}};
}

}  // namespace kv::store
