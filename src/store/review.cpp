// Review state and the confirmed export plan, both kept in the project's out/ folder.
#include <algorithm>
#include <unordered_set>

#include "core/text.h"
#include "store/commands.h"
#include "store/projects.h"

namespace kv::store {
namespace {

// Both paths are relative to the project folder; read_object_file and write_json take them
// together with the project's id.
constexpr const char* kReviewState = "out/review_state.json";
constexpr const char* kConfirmed = "out/confirmed.json";
constexpr const char* kReviewWhat = "复核记录";

// The fallback applies only when the key is absent. A value that was sent passes through as it is,
// with no check of its type.
json or_default(const Fields& in, const char* key, json fallback) { return in.has(key) ? in.get(key) : std::move(fallback); }

json empty_review() { return {{"clips", json::object()}, {"confirmed", json::array()}, {"rejected", json::array()}}; }

// Returns a reference, so the empty list has to be static to outlive the call. A missing or
// wrongly typed list reads as empty instead of failing the merge.
const json& list_or_empty(const json& v) {
  static const json kEmpty = json::array();
  return v.is_array() ? v : kEmpty;
}

// The stored list with the decisions on `changed` taken from `sent`: the others stay as they
// stand, in their order; keys `sent` adds come after them.
json merged_list(const json& stored, const json& sent, const std::unordered_set<std::string>& changed) {
  // A key that is not a string never counts as named, so a stored one is kept and a sent one is
  // dropped.
  const auto named = [&](const json& k) { return k.is_string() && changed.contains(k.get_ref<const std::string&>()); };
  json out = json::array();
  // With stored [a, b, c], sent [c, b, d] and changed {b, d}, this loop keeps a and c, and the
  // next adds b and d, giving [a, c, b, d]. A changed key missing from `sent` ends up in neither
  // pass, which is how a decision is withdrawn.
  for (const auto& k : list_or_empty(stored))
    if (!named(k)) out.push_back(k);
  // The search of `out` drops a key that `sent` holds twice.
  for (const auto& k : list_or_empty(sent))
    if (named(k) && std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
  return out;
}

// A save that names the candidates it changed applies to those alone: what another window
// (or an earlier session) decided on the others since this one read the state stays.
json merged_review(const json& stored, const Fields& in, const std::vector<std::string>& changed_keys) {
  const std::unordered_set<std::string> changed(changed_keys.begin(), changed_keys.end());
  // Starts from the stored clips, or from an empty object when there are none, so clips outside
  // `changed` survive.
  json clips = member(stored, "clips").is_object() ? member(stored, "clips") : json::object();
  const json& sent_clips = in.get("clips");
  // A changed key without a sent clip loses its stored one. If the sent clips are not an object,
  // that goes for all the changed keys.
  for (const auto& k : changed) {
    if (sent_clips.is_object() && sent_clips.contains(k)) clips[k] = sent_clips[k];
    else clips.erase(k);
  }
  return {{"clips", std::move(clips)},
          {"confirmed", merged_list(member(stored, "confirmed"), in.get("confirmed"), changed)},
          {"rejected", merged_list(member(stored, "rejected"), in.get("rejected"), changed)}};
}

}  // namespace

Result<json> get_review_state(const Args& a, Context&) {
  const std::string id = a.text("id");
  KV_CHECK(ensure_project_tree(id));
  KV_TRY(ObjectFile stored, read_object_file(id, kReviewState));
  // A damaged file is an error here, so the caller does not mistake it for a project with no
  // decisions. save_review_state carries on instead and mentions it in its answer.
  if (stored.set_aside) return err(set_aside_text(kReviewWhat, kReviewState, *stored.set_aside));
  if (stored.value.is_object()) return std::move(stored.value);
  return empty_review();
}

Result<json> save_review_state(const Args& a, Context&) {
  const Fields in = a.payload();
  const std::string id = in.text("id");
  KV_CHECK(ensure_project_tree(id));
  KV_TRY(ObjectFile stored, read_object_file(id, kReviewState));
  json state;
  // An empty `changed` list still takes the merge and leaves the stored decisions as they are.
  // Without the key, what was sent replaces the whole state, and a part left out becomes empty.
  if (in.has("changed")) {
    state = merged_review(stored.value, in, in.texts("changed"));
  } else {
    state = {{"confirmed", or_default(in, "confirmed", json::array())},
             {"rejected", or_default(in, "rejected", json::array())},
             {"clips", or_default(in, "clips", json::object())}};
  }
  // Set after both branches, since neither builds this field itself.
  state["updatedAt"] = now();
  KV_TRY(json written, write_json(id, kReviewState, std::move(state)));
  json answer{{"ok", true}, {"state", std::move(written)}};
  if (stored.set_aside) answer["setAside"] = set_aside_text(kReviewWhat, kReviewState, *stored.set_aside);
  return answer;
}

Result<json> save_confirmed(const Args& a, Context&) {
  const Fields in = a.payload();
  json plan{{"indices", or_default(in, "indices", json::array())},
            {"clips", or_default(in, "clips", json::array())},
            {"exportMode", or_default(in, "exportMode", "merge")},
            {"transition", or_default(in, "transition", "cut")},
            {"transitionDur", or_default(in, "transitionDur", 1.0)},
            {"transitionBlur", or_default(in, "transitionBlur", "mid")}};
  // These have no default: a key that was not sent stays out of the plan, so a reader can tell
  // "not set" from a chosen value.
  for (const char* key : {"coverSec", "coverIntroSec", "watermarks", "coverTitle", "coverTitlePng", "audios",
                          "muteOriginalAudio", "originalAudioVolume", "outputNames"})
    if (in.has(key)) plan[key] = in.get(key);
  // A name of nothing but blanks trims to empty and is left out like a missing one.
  if (std::string name = trim(in.text("mergedOutputName")); !name.empty()) plan["mergedOutputName"] = std::move(name);
  KV_TRY(json written, write_json(in.text("id"), kConfirmed, std::move(plan)));
  // eventsFile is only echoed in the answer; it is not part of the plan written to disk.
  return json{{"ok", true}, {"eventsFile", or_default(in, "eventsFile", nullptr)}, {"confirmed", std::move(written)}};
}

}  // namespace kv::store
