// Background jobs with the reference engine on the sample videos: a whole-video detection, an
// export in both modes and a cancelled export.
#include <dirent.h>

#include <cmath>

#include "core/subprocess.h"
#include "jobs_env.h"

namespace kv::jobs {
namespace {

// Runs detection, export and frame grabbing end to end: SetUp points the back end at the engine's
// source and the sample videos, creates the sample project and loads the expected goals from
// truth.json. A test then starts jobs through start(), polls them to their last snapshot and
// compares that snapshot and the files on disk with the truth. follow() watches several jobs at
// once, the inherited wait_for_end() a single one. The /proc helpers look past the reported status
// at the processes themselves, which the cancel test relies on.
class EngineJobs : public JobsEnv {
 protected:
  void SetUp() override {
    JobsEnv::SetUp();
    // Both variables go in before the settings are reloaded and the sample project is created, so
    // that both steps see them.
    setenv("KORVANE_ENGINE_DIR", KORVANE_ENGINE_SOURCE, 1);
    setenv("KORVANE_SAMPLE_DIR", KORVANE_SAMPLE_VIDEOS, 1);
    reload_settings();
    auto p = call("cmd_create_sample_project", json::object());
    ASSERT_TRUE(p) << p.error();
    project_ = *p;
    id_ = project_["id"];
    truth_ = json::parse(read_text(fs::path(KORVANE_SAMPLE_VIDEOS) / "truth.json"));
  }
  fs::path folder() const { return projects() / id_; }
  // Takes the fields by value, so adding the project id leaves the caller's object alone. A
  // refused start comes back as the error of the Result, for the caller to assert on.
  Result<json> start(json fields) {
    fields["id"] = id_;
    return call("cmd_job_start", {{"payload", fields}});
  }
  // The sample media item of a video name.
  json media(const std::string& name) const {
    for (const auto& m : project_["media"])
      if (m["name"] == name) return m;
    // Becomes a JSON null, so callers check is_null() before they read "source".
    return nullptr;
  }
  static double probe_duration(const fs::path& file) {
    // The -of options strip section wrappers and keys, which leaves a bare number of seconds for
    // stod. A failed probe answers -1, far outside the tolerance of any expected length.
    auto r = run_capture(SpawnOptions{{"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                       "default=nw=1:nk=1", file.string()}});
    return r && r->status.success() ? std::stod(r->out) : -1;
  }
  // Pids of running processes whose command line names `needle`.
  static std::vector<pid_t> processes_naming(const std::string& needle) {
    std::vector<pid_t> found;
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename();
      // Only the all-digit entries of /proc are processes; this also keeps stoi from throwing on
      // names such as "self".
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = std::stoi(name);
      std::string cmd = proc_text(pid, "cmdline");
      // The arguments in cmdline are separated and ended by NUL bytes. As spaces they let a needle
      // span a flag and its value, and let one ending in a space match even the last argument.
      std::replace(cmd.begin(), cmd.end(), '\0', ' ');
      const std::string stat = proc_text(pid, "stat");
      // The program name stands in parentheses and may itself contain spaces or ")", so the fields
      // are counted from the last ")". In "42 (ffmpeg) Z 17" it is at index 10 and the state at
      // index 12.
      const auto paren = stat.rfind(')');
      const bool zombie = paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
      if (!zombie && cmd.find(needle) != std::string::npos) found.push_back(pid);
    }
    return found;
  }
  static std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string stat = proc_text(std::stoi(name), "stat");
      const auto paren = stat.rfind(')');
      // In "42 (ffmpeg) S 17" the ")" is at index 10, so the parent's pid starts at index 14; atoi
      // stops at the space after it.
      if (paren == std::string::npos) continue;
      // After ") " come the state and the parent's pid.
      if (std::atoi(stat.c_str() + paren + 4) == parent) found.push_back(std::stoi(name));
    }
    return found;
  }
  // The jobs run side by side: follow them all at once, so that no job ends unwatched. Answers
  // the last snapshot of each and the furthest second each reported while running.
  std::map<std::string, json> follow(const std::map<std::string, std::string>& jobs, std::map<std::string, double>& furthest_of) {
    std::map<std::string, json> last;
    // 30000 rounds with 50 ms pauses bound the wait at about 25 minutes. If they run out, the last
    // snapshots still say "running" and the callers' check for "done" fails.
    for (int i = 0; i < 30000; ++i) {
      bool running = false;
      for (const auto& [name, job] : jobs) {
        json snap = *call("cmd_job_poll", {{"jobId", job}});
        if (snap["status"] == "running") {
          running = true;
          // A running job may not have reported progress yet. Its name then gets no entry in
          // furthest_of, which is why the first test looks it up with count().
          if (snap["progress"].is_object())
            furthest_of[name] = std::max(furthest_of.count(name) ? furthest_of[name] : -1.0, snap["progress"].value("t", -1.0));
        }
        // Moved only after the status and progress have been read from it.
        last[name] = std::move(snap);
      }
      // Ends after a full round in which no job was running, so jobs that finished early are
      // simply polled again until the slowest is done.
      if (!running) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return last;
  }
  // Writes the confirmed clips to out/confirmed.json in the project folder; an export test has to
  // call it before it starts its job.
  void write_plan(const json& clips) const {
    write_text(folder() / "out" / "confirmed.json", json{{"clips", clips}}.dump());
  }

  json project_, truth_;
  std::string id_;
};

// Starts one detect job per video of the truth before following any, so the jobs overlap.
TEST_F(EngineJobs, DetectOverWholeVideosFindsEveryGoal) {
  std::map<std::string, std::string> jobs;
  for (const auto& [name, video] : truth_["videos"].items()) {
    const json m = media(name);
    ASSERT_FALSE(m.is_null()) << name;
    auto r = start({{"command", "detect"}, {"videoPath", m["source"]}});
    ASSERT_TRUE(r) << r.error();
    jobs[name] = (*r)["jobId"];
  }
  std::map<std::string, double> furthest_of;
  std::map<std::string, json> last = follow(jobs, furthest_of);
  for (const auto& [name, job] : jobs) {
    // Without any progress report the value is -1, and a job that never got past second 0 has 0;
    // both fail the check below.
    const double furthest = furthest_of.count(name) ? furthest_of[name] : -1.0;
    const json& snap = last[name];
    ASSERT_EQ(snap["status"], "done") << snap;
    EXPECT_GT(furthest, 0) << name << ": no progress seen while running";
    EXPECT_EQ(snap["progressPct"], 100.0);

    // "D01_20240601120000.mp4" gives the stem "D01_20240601120000" and so the file
    // events_D01_20240601120000.json.
    const std::string stem = name.substr(0, name.rfind('.'));
    const json events = json::parse(read_text(folder() / "out" / ("events_" + stem + ".json")));
    // Accepts a bare array or an object with "items" or "events". Anything else counts as no
    // events, which then shows up as goals not found.
    const json items = events.is_array() ? events : events.value("items", events.value("events", json::array()));
    EXPECT_EQ(snap["result"]["count"], items.size()) << name;
    const json& goals = truth_["videos"][name]["goals"];
    for (const auto& g : goals) {
      bool found = false;
      // An event within one second on either side counts as the goal.
      for (const auto& e : items) found = found || std::abs(e["t_sec"].get<double>() - g.get<double>()) <= 1.0;
      EXPECT_TRUE(found) << name << ": goal at " << g << " not found in " << items.dump();
    }
    // Counts events with no goal within a second. Several events around one goal are all near it,
    // so duplicates do not count here.
    int false_candidates = 0;
    for (const auto& e : items) {
      bool near = false;
      for (const auto& g : goals) near = near || std::abs(e["t_sec"].get<double>() - g.get<double>()) <= 1.0;
      false_candidates += near ? 0 : 1;
      EXPECT_EQ(e["video"], name);
    }
    EXPECT_LE(false_candidates, 1) << name << ": " << items.dump();
  }
}

// Two chunks of one video in parallel, as two lanes of a scan run them: each job gets its own id
// and both write into the one events file of the video, which keeps every goal of both.
TEST_F(EngineJobs, ParallelChunksOfOneVideoKeepTheEventsOfBoth) {
  const std::string name = "D01_20240601120000.mp4";
  const json m = media(name);
  ASSERT_FALSE(m.is_null());
  const double length = truth_["videos"][name]["durationSec"];
  const double half = length / 2;
  std::map<std::string, std::string> jobs;
  // Lane a covers the first half and lane b the second: a video of 100 s would be split into 0 to
  // 50 and 50 to 100.
  for (const auto& [lane, from] : {std::pair<std::string, double>{"a", 0.0}, {"b", half}}) {
    auto r = start({{"command", "detect"}, {"videoPath", m["source"]}, {"startSec", from}, {"maxSec", half}});
    ASSERT_TRUE(r) << r.error();
    jobs[lane] = (*r)["jobId"];
  }
  ASSERT_NE(jobs["a"], jobs["b"]);
  std::map<std::string, double> furthest;
  auto last = follow(jobs, furthest);
  int counted = 0;
  for (const auto& [lane, snap] : last) {
    ASSERT_EQ(snap["status"], "done") << lane << ": " << snap;
    counted += snap["result"]["count"].get<int>();
  }
  const json goals = truth_["videos"][name]["goals"];
  int in_a = 0, in_b = 0;
  // A goal exactly at the half belongs to lane b. Both halves must hold a goal, or the loss of one
  // lane's events could go unnoticed.
  for (const auto& g : goals) (g.get<double>() < half ? in_a : in_b)++;
  ASSERT_GT(in_a, 0);
  ASSERT_GT(in_b, 0);

  auto listed = call("cmd_list_events", {{"id", id_}});
  ASSERT_TRUE(listed) << listed.error();
  json items = json::array();
  for (const auto& f : *listed)
    if (f.value("file", "").find("D01_20240601120000") != std::string::npos)
      for (const auto& e : f["items"]) items.push_back(e);
  for (const auto& g : goals) {
    bool found = false;
    for (const auto& e : items) found = found || std::abs(e["t_sec"].get<double>() - g.get<double>()) <= 1.0;
    EXPECT_TRUE(found) << "goal at " << g << " lost from " << items.dump();
  }
  // The two jobs' own counts must add up to the listed events: with 2 and 1 the list has to hold
  // 3, so nothing was dropped or stored twice.
  EXPECT_EQ(counted, static_cast<int>(items.size())) << items.dump();
}

TEST_F(EngineJobs, ExportInBothModes) {
  const std::string video = "D01_20240601120000.mp4";
  json clips = json::array();
  // Each clip runs from 4.3 s before the goal to 3 s after it: the goal at 24.36 gives 20.06 to
  // 27.36, which is 7.3 s.
  for (double goal : {24.36, 68.72, 121.08}) clips.push_back({{"video", video}, {"start", goal - 4.3}, {"end", goal + 3}, {"t_sec", goal}});
  write_plan(clips);
  struct Case {
    const char* mode;
    const char* transition;
    std::vector<double> durations;
  };
  // Separate clips keep their 7.3 s each. In the merged film each of the two fades overlaps its
  // neighbours by 1 s, so 21.9 - 2 = 19.9 s remain.
  const Case cases[] = {{"separate", "cut", {7.3, 7.3, 7.3}}, {"merge", "fade", {7.3 * 3 - 2 * 1.0}}};
  for (const auto& c : cases) {
    // Each mode has its own folder, so the checks of the second case do not meet the files of the
    // first.
    const fs::path out = root / "export" / c.mode;
    auto r = start({{"command", "export-clips"}, {"eventsFile", "events_D01_20240601120000.json"}, {"outDir", out.string()},
                    {"exportMode", c.mode}, {"transition", c.transition}, {"transitionDur", 1.0}});
    ASSERT_TRUE(r) << r.error();
    const json end = wait_for_end((*r)["jobId"]);
    ASSERT_EQ(end["status"], "done") << end;
    const json& files = end["result"]["files"];
    // Has to stop the test on a mismatch, because the loop below indexes durations by file.
    ASSERT_EQ(files.size(), c.durations.size()) << c.mode << files;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const fs::path file = files[i]["path"].get<std::string>();
      EXPECT_EQ(file.parent_path(), out);
      // Half a second leaves room for frame and audio rounding, yet a merge without overlaps, at
      // 21.9 s, would still fail.
      EXPECT_NEAR(probe_duration(file), c.durations[i], 0.5) << file;
    }
    for (const auto& e : fs::directory_iterator(out)) EXPECT_NE(e.path().extension(), ".part") << e.path();
  }
}

TEST_F(EngineJobs, CancelledExportLeavesNoFfmpegAndNoFinalFile) {
  const std::string video = "D02_20240601150000.mp4";
  json clips = json::array();
  // Eight clips of 20 s, from 5 to 25 up to 145 to 165, make 160 s of film, which gives the loop
  // below time to catch the merge at work.
  for (int i = 0; i < 8; ++i) clips.push_back({{"video", video}, {"start", 5.0 + 20 * i}, {"end", 25.0 + 20 * i}});
  write_plan(clips);
  // The space in the name also takes such a path through the export and the process search.
  const fs::path out = root / "cancelled export";
  auto r = start({{"command", "export-clips"}, {"eventsFile", "events.json"}, {"outDir", out.string()},
                  {"exportMode", "merge"}, {"transition", "dissolve"}});
  ASSERT_TRUE(r) << r.error();
  const std::string job = (*r)["jobId"];

  // The film is written once the merge has got some way: its ffmpeg is a child of the engine.
  std::vector<pid_t> ffmpeg;
  // Polls for about a minute. Once the merge is past 6 percent, the engine is found by its --out
  // argument and its children are narrowed to those whose command line starts with ffmpeg.
  for (int i = 0; i < 3000 && ffmpeg.empty(); ++i) {
    const json poll = *call("cmd_job_poll", {{"jobId", job}});
    if (poll["stage"] == "merge" && poll["progressPct"].is_number() && poll["progressPct"].get<double>() > 6)
      for (pid_t engine : processes_naming("--out " + out.string() + " "))
        for (pid_t child : children_of(engine))
          if (proc_text(child, "cmdline").starts_with("ffmpeg")) ffmpeg.push_back(child);
    if (ffmpeg.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // With no pid collected the loop over ffmpeg below would check nothing and pass.
  ASSERT_FALSE(ffmpeg.empty()) << "the export never started its ffmpeg: " << *call("cmd_job_poll", {{"jobId", job}});
  EXPECT_EQ(*call("cmd_job_cancel", {{"jobId", job}}), (json{{"ok", true}, {"jobId", job}, {"status", "cancelled"}}));
  // The processes may take a moment to go: process_ended waits up to about 10 s and accepts a
  // zombie as ended.
  for (pid_t p : ffmpeg) EXPECT_TRUE(process_ended(p)) << p;
  // The needle is the folder itself, so this covers the engine as well as its ffmpeg.
  EXPECT_TRUE(processes_naming(out.string()).empty());
  // Nothing of the film is left in the folder, under any name.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(out)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{});
  // The end of the killed engine must not turn the status into "failed" afterwards.
  EXPECT_EQ((*call("cmd_job_poll", {{"jobId", job}}))["status"], "cancelled");
}

// A copy cut short keeps the index at its front, which still promises the whole video.
TEST_F(EngineJobs, DetectOfARangeWithoutFramesFails) {
  const json m = media("D01_20240601120000.mp4");
  const std::string whole = read_text(m["source"].get<std::string>());
  const fs::path cut = root / "D01_20240601120000_cut.mp4";
  // Keeps the first third of the bytes.
  write_text(cut, whole.substr(0, whole.size() / 3));
  struct Case {
    fs::path video;
    double start;
    const char* text;
  };
  // The two cases separate two errors: second 150 lies within the length the cut file still claims
  // but has no data to decode, while 1e9 lies past the end of an intact video.
  const Case cases[] = {
      {cut, 150, "解码不出画面"},
      {m["source"].get<std::string>(), 1e9, "超出视频时长"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.video.string() + " from " + std::to_string(c.start));
    auto r = start({{"command", "detect"}, {"videoPath", c.video.string()}, {"startSec", c.start}, {"maxSec", 20}});
    // Starting succeeds even for a range that cannot be read; the failure appears later, in the
    // job's final snapshot.
    ASSERT_TRUE(r) << r.error();
    const json end = wait_for_end((*r)["jobId"]);
    EXPECT_EQ(end["status"], "failed") << end;
    EXPECT_NE(end["error"].get<std::string>().find(c.text), std::string::npos) << end;
    EXPECT_TRUE(end["result"].is_null()) << end;

    // The synchronous command has no job to carry the failure, so the same text must arrive as its
    // own error.
    auto sync = call("cmd_run_detect", {{"payload", {{"id", id_}, {"videoPath", c.video.string()}, {"startSec", c.start}}}});
    ASSERT_FALSE(sync) << *sync;
    EXPECT_NE(sync.error().find(c.text), std::string::npos) << sync.error();
  }
}

TEST_F(EngineJobs, GrabFrameAnswersTheJpeg) {
  const json m = media("D01_20240601120000.mp4");
  auto r = call("cmd_grab_frame", {{"payload", {{"id", id_}, {"videoPath", m["source"]}, {"t", 12.5}}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["ok"], true) << *r;
  // The name holds the time in milliseconds: 12.5 s becomes 12500.
  EXPECT_TRUE(fs::exists(folder() / "frames" / "frame_12500.jpg"));
  // "/9j/" is the base64 form of the bytes FF D8 FF that open a JPEG. rfind from position 0 yields
  // 0 only if the text starts with the prefix.
  EXPECT_EQ((*r)["dataUrl"].get<std::string>().rfind("data:image/jpeg;base64,/9j/", 0), 0u);
}

}  // namespace
}  // namespace kv::jobs
