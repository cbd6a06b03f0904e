/*
 * Drives background jobs through their commands, with stub engines standing in for the real one,
 * and checks what a job leaves behind. A test picks an engine, starts a job in project p1, and
 * then compares the polled snapshot, the job's log and the two history files, which have to agree
 * with each other. Where a job must be caught while it runs, a file path passed as its video
 * serves as gate or pid marker between test and engine. The engine has to be chosen before the
 * start, and end states are read after wait_for_end or a cancel.
 */
#include "jobs/bg_jobs.h"

#include <regex>
#include <set>

#include "jobs/stages.h"
#include "jobs_env.h"

namespace kv::jobs {
namespace {

class BgJobs : public JobsEnv {
 protected:
  // Takes the fields by value, so adding the project id leaves the caller's table row as it was.
  // The Result is handed back unopened because some tests expect a refusal.
  static Result<json> start(json fields) {
    fields["id"] = "p1";
    return call("cmd_job_start", {{"payload", fields}});
  }
  static std::string start_detect(const std::string& video, json more = json::object()) {
    json fields = {{"command", "detect"}, {"videoPath", video}};
    fields.update(more);
    auto r = start(fields);
    EXPECT_TRUE(r) << r.error();
    return r ? (*r)["jobId"].get<std::string>() : "";
  }
  // Opens the Result without a check: an unknown job still comes back as a value, with "ok" false
  // inside it, not as an error.
  static json poll(const std::string& id) { return *call("cmd_job_poll", {{"jobId", id}}); }
  static json cancel(const std::string& id) { return *call("cmd_job_cancel", {{"jobId", id}}); }
  json log_lines(const std::string& id) const {
    return (*call("cmd_get_job_log", {{"payload", {{"id", "p1"}, {"jobId", id}}}}))["lines"];
  }
  // The job log's events, progress lines aside: those are logged at most every few seconds
  // after the start, so whether one appears depends on how busy the machine is.
  json events_of(const std::string& id) const {
    // Starts as an empty array because a default json is null, which would not compare equal to an
    // empty list.
    json events = json::array();
    const json lines = log_lines(id);
    for (const auto& l : lines)
      if (l["event"] != "progress") events.push_back(l["event"]);
    return events;
  }
  // This job's entries in the job history and its types in the project history.
  json job_history(const std::string& id) const {
    json mine = json::array();
    // Copied into a named value first: a range-for straight over ["items"] of the temporary could
    // be left with a dangling reference.
    const json items = (*call("cmd_list_job_history", {{"id", "p1"}}))["items"];
    for (const auto& e : items)
      if (e["jobId"] == id) mine.push_back(e);
    return mine;
  }
  json history_types(const std::string& id) const {
    json types = json::array();
    const json history = *store::read_json("p1", "config/history.json");
    // value() with a default lets entries without a jobId be passed over; operator[] on a const
    // object needs the key to exist.
    for (const auto& e : history)
      if (e.value("jobId", "") == id) types.push_back(e["type"]);
    return types;
  }
  // Counts the whole job list, so tests compare it with a count taken beforehand and not with a
  // fixed number.
  static std::size_t job_count() { return (*call("cmd_job_list", json::object()))["items"].size(); }
};

TEST_F(BgJobs, RefusedStartsLeaveNothingBehind) {
  use_engine("echo");
  const std::size_t before = job_count();
  struct Case {
    json fields;
    const char* python;
    std::string want;
  };
  // The command has to match exactly: neither another case nor a leading space is forgiven, and
  // the message repeats the text as given, hence the two spaces in the second row. Blank and
  // absent paths get the same refusal. The last row has valid fields and fails at the launch
  // itself, so the checks after the loop also cover a start that got that far.
  const Case cases[] = {
      {{{"command", "Detect"}, {"videoPath", "v.mp4"}}, "/usr/bin/python3", "不支持的后台任务: Detect"},
      {{{"command", " detect"}, {"videoPath", "v.mp4"}}, "/usr/bin/python3", "不支持的后台任务:  detect"},
      {{{"command", "detect"}, {"videoPath", "  "}}, "/usr/bin/python3", "缺少 videoPath"},
      {{{"command", "detect"}}, "/usr/bin/python3", "缺少 videoPath"},
      {{{"command", "export-clips"}, {"eventsFile", " "}}, "/usr/bin/python3", "缺少 eventsFile"},
      {{{"command", "detect"}, {"videoPath", "v.mp4"}}, "/nonexistent/python3",
       "无法启动任务: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    setenv("KORVANE_PYTHON", c.python, 1);
    auto r = start(c.fields);
    ASSERT_FALSE(r) << c.fields;
    EXPECT_EQ(r.error(), c.want);
  }
  auto bad_id = call("cmd_job_start", {{"payload", {{"id", "../p1"}, {"command", "detect"}, {"videoPath", "v"}}}});
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error(), "项目不存在");
  EXPECT_EQ(job_count(), before);
  // fs::is_empty throws on a missing path, so the folder itself must exist and hold no log.
  EXPECT_TRUE(fs::is_empty(project() / "logs" / "jobs"));
  EXPECT_EQ(*store::read_json("p1", "config/job_history.json"), json::array());
  EXPECT_EQ(*store::read_json("p1", "config/history.json"), json::array());
}

TEST_F(BgJobs, AFreshJobThenItsEnd) {
  use_engine("waits_for_gate");
  const fs::path gate = root / "gate";
  // The gate's path goes in as the video, and the file does not exist yet, which holds the job in
  // its first state while the snapshot is examined.
  const std::string id = start_detect(gate.string());
  EXPECT_TRUE(std::regex_match(id, std::regex(R"(job_\d{13,})"))) << id;

  const json snap = poll(id);
  std::vector<std::string> keys;
  // The names are compared as a full list in iteration order, here alphabetical, so a field added
  // to the snapshot or dropped from it fails the test.
  for (auto it = snap.begin(); it != snap.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"command", "detail", "elapsedMs", "error", "jobId", "ok", "progress",
                                            "progressPct", "result", "stage", "status", "subtasks"}));
  EXPECT_EQ(snap["status"], "running");
  EXPECT_EQ(snap["stage"], "boot");
  EXPECT_EQ(snap["progressPct"], 0.0);
  EXPECT_EQ(snap["detail"], "正在执行 detect…");
  // The expected value comes from build_subtasks with the same stage and no progress, so this ties
  // the snapshot to that function without fixing the shape of the subtasks.
  EXPECT_EQ(snap["subtasks"], build_subtasks("detect", "boot", json::object()));
  EXPECT_TRUE(snap["error"].is_null() && snap["progress"].is_null() && snap["result"].is_null());

  const json running = job_history(id);
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0]["status"], "running");
  EXPECT_EQ(running[0]["label"], "detect 进行中");
  EXPECT_EQ(running[0]["source"], "engine");
  // Read by position, newest first. history_types would not find this entry: at the end of the
  // test it lists just job_done and job_update for the job's id.
  const json start_entry = (*store::read_json("p1", "config/history.json"))[0];
  EXPECT_EQ(start_entry["type"], "job_start");
  EXPECT_EQ(start_entry["label"], "开始后台任务 detect");
  EXPECT_EQ(start_entry["startSec"], 0.0);
  EXPECT_TRUE(start_entry["maxSec"].is_null() && start_entry["exportMode"].is_null());

  // Creating the gate lets the job finish, so the checks of the running state have to come before
  // this.
  write_text(gate, "");
  const json end = wait_for_end(id);
  EXPECT_EQ(end["status"], "done");
  EXPECT_EQ(end["result"], (json{{"ok", true}, {"count", 0}}));
  EXPECT_EQ(end["progressPct"], 100.0);
  EXPECT_EQ(end["detail"], "任务完成");
  EXPECT_EQ(events_of(id), (json{"start", "done"}));
  const json done = job_history(id);
  // Still one entry: the end rewrites the running entry and does not add a second.
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["label"], "detect 完成");
  EXPECT_EQ(history_types(id), (json{"job_done", "job_update"}));
}

TEST_F(BgJobs, FlagsReachTheEngine) {
  use_engine("echo");
  // The export row with a blank outDir is expected to fall back to this folder.
  fs::create_directories(home / "Downloads");
  const std::string out = project().string() + "/out/";
  struct Case {
    json fields;
    json want;
  };
  // A video path is passed on with its spaces, though one made of spaces alone is refused. A
  // missing startSec becomes "0", while a missing or null maxSec leaves its flag out. Numbers are
  // written without needless decimals: 12.5 gives "12.5" and the default transition length gives
  // "1". A bare events file name is placed under the project's out folder.
  const Case cases[] = {
      {{{"command", "detect"}, {"videoPath", " v.mp4 "}}, {"--video", " v.mp4 ", "--start-sec", "0"}},
      {{{"command", "detect"}, {"videoPath", "v.mp4"}, {"startSec", 12.5}, {"maxSec", 60}},
       {"--video", "v.mp4", "--start-sec", "12.5", "--max-sec", "60"}},
      {{{"command", "detect"}, {"videoPath", "v.mp4"}, {"maxSec", nullptr}}, {"--video", "v.mp4", "--start-sec", "0"}},
      {{{"command", "export-clips"}, {"eventsFile", "events_a.json"}, {"outDir", "  "}},
       {"--events", out + "events_a.json", "--confirmed", out + "confirmed.json", "--out", (home / "Downloads").string(),
        "--export-mode", "separate", "--transition", "cut", "--transition-dur", "1", "--transition-blur", "mid"}},
      {{{"command", "export-clips"}, {"eventsFile", "e.json"}, {"outDir", (root / "a" / "b").string()},
        {"exportMode", "merge"}, {"transition", "fade"}, {"transitionDur", 0.5}, {"transitionBlur", "low"}},
       {"--events", out + "e.json", "--confirmed", out + "confirmed.json", "--out", (root / "a" / "b").string(),
        "--export-mode", "merge", "--transition", "fade", "--transition-dur", "0.5", "--transition-blur", "low"}},
  };
  for (const auto& c : cases) {
    auto r = start(c.fields);
    ASSERT_TRUE(r) << r.error();
    const json end = wait_for_end((*r)["jobId"]);
    ASSERT_EQ(end["status"], "done") << end;
    const json& argv = end["result"]["argv"];
    // Compares from the fifth argument on; the first four are left unchecked here.
    EXPECT_EQ(json(std::vector<json>(argv.begin() + 4, argv.end())), c.want) << c.fields;
  }
  // The test does not create this folder or its parent, so both levels must have come from the
  // export job.
  EXPECT_TRUE(fs::is_directory(root / "a" / "b"));
  const json history = *store::read_json("p1", "config/history.json");
  json export_modes = json::array();
  for (const auto& e : history)
    if (e["type"] == "job_start") export_modes.push_back(e["exportMode"]);
  // The history is newest first, so "merge" from the fifth row leads. The fourth row got
  // "separate" as its flag but is recorded as null: the history keeps what the request said, not
  // the default filled in for the engine.
  EXPECT_EQ(export_modes, (json{"merge", nullptr, nullptr, nullptr, nullptr}));
}

TEST_F(BgJobs, EndsFromTheEnginesOutput) {
  struct Case {
    const char* engine;
    const char* status;
    json result;
    // Without a value the job's error must be JSON null. Having one also selects the failure text
    // as the expected detail, unless the row gives its own.
    std::optional<std::string> error;
    const char* detail = nullptr;  // "任务失败" or "任务完成" unless given
  };
  const Case cases[] = {
      {"progress_then_result", "done", {{"ok", true}, {"count", 2}}, std::nullopt},
      // What the result notes of a damaged file is told beside the end.
      {"scans_damaged", "done", {{"ok", true}, {"count", 1}, {"damagedFrames", 12}, {"note", "12 帧无法正常解码"}},
       std::nullopt, "任务完成 · 12 帧无法正常解码"},
      {"stderr_flood", "done", {{"ok", true}, {"count", 0}}, std::nullopt},
      {"ok_then_plain", "done", {{"ok", true}, {"path", "/x"}}, std::nullopt},
      {"silent", "done", json::object(), std::nullopt},
      // The engine's message, as a synchronous run names it.
      {"long_stderr", "failed", nullptr, std::string(280, 'y')},
      {"killed_after_ok", "failed", nullptr, ""},
      {"marker_lines", "failed", nullptr, "RuntimeError: 片段无画面"},
      {"progress_then_traceback", "failed", nullptr, "ValueError: bad frame at 10.0s"},
      {"error_line_and_traceback", "failed", nullptr, "导出失败：" + std::string(500, 'x')},
  };
  for (const auto& c : cases) {
    use_engine(c.engine);
    const std::string id = start_detect("v.mp4");
    const json end = wait_for_end(id);
    EXPECT_EQ(end["status"], c.status) << c.engine;
    EXPECT_EQ(end["result"], c.result) << c.engine;
    EXPECT_EQ(end["error"], c.error ? json(*c.error) : json(nullptr)) << c.engine;
    // The row's own detail wins, then the presence of an error decides. For "silent", which has
    // neither, the expected text is "任务完成".
    EXPECT_EQ(end["detail"], c.detail ? c.detail : c.error ? "任务失败" : "任务完成") << c.engine;
    // The history entry is written separately from the snapshot, and both must tell the end in the
    // same words.
    EXPECT_EQ(job_history(id)[0]["detail"], end["detail"]) << c.engine;
  }

  // The raw output of a failed job stays in its log.
  use_engine("progress_then_traceback");
  const std::string failed = start_detect("v.mp4");
  wait_for_end(failed);
  json tail;
  for (const auto& l : log_lines(failed))
    if (l["event"] == "failed") tail = l["tail"];
  // The tail stays null if no "failed" event was logged. Stopping here avoids the exception that
  // get<std::string>() throws on null.
  ASSERT_TRUE(tail.is_string()) << log_lines(failed);
  EXPECT_TRUE(tail.get<std::string>().starts_with("Traceback (most recent call last):")) << tail;
  EXPECT_TRUE(tail.get<std::string>().ends_with("ValueError: bad frame at 10.0s")) << tail;

  // The progress records and standard error of the first case, as they were left.
  use_engine("progress_then_result");
  const std::string id = start_detect("v.mp4");
  const json end = wait_for_end(id);
  EXPECT_EQ(end["progress"]["stage"], "done");
  // The last progress record has to survive the end of the job, since the final subtasks are
  // derived from it.
  EXPECT_EQ(end["subtasks"], build_subtasks("detect", "done", end["progress"]));
  bool warned = false;
  const json lines = log_lines(id);
  // A later stderr record overwrites the finding of an earlier one, so the last one decides.
  for (const auto& l : lines)
    if (l["event"] == "stderr") warned = l["level"] == "warn" && l["message"] == "warming up";
  EXPECT_TRUE(warned);
}

// A scan whose project goes to the trash is stopped, and nothing makes the project's folder
// again, which would block its restore.
TEST_F(BgJobs, AScanWhoseProjectGoesToTheTrashStops) {
  use_engine("scans_then_writes");
  const std::string id = start_detect("v.mp4");
  // Waits up to 3000 times 20 ms, about a minute, for the scan stage, so that the deletion hits a
  // scan under way and not a job still booting. The check below then tells a timeout from a real
  // failure.
  for (int i = 0; i < 3000 && poll(id)["stage"] != "scan"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(poll(id)["stage"], "scan");
  ASSERT_TRUE(call("cmd_delete_project", {{"id", "p1"}}));

  const json end = wait_for_end(id);
  // Losing the project counts as a failure with the project's own message, not as a cancel by the
  // user.
  EXPECT_EQ(end["status"], "failed");
  EXPECT_EQ(end["error"], "项目不存在");
  EXPECT_FALSE(fs::exists(project()));
  const json trash = (*call("cmd_trash_list", json::object()))["items"];
  ASSERT_EQ(trash.size(), 1u);
  auto restored = call("cmd_trash_restore", {{"id", trash[0]["id"]}});
  ASSERT_TRUE(restored) << restored.error();
  // The stopped scan's output must not have slipped into the trashed copy either, where the
  // restore would bring it back.
  EXPECT_FALSE(fs::exists(project() / "out" / "events_v.json"));
}

// A video that a running scan reads keeps its name and its place in the project: its candidates
// and coverage would otherwise land under a name the project no longer has. Its neighbours, and
// the video itself once the scan has ended, are renamed and removed as ever.
TEST_F(BgJobs, AVideoUnderAScanIsNeitherRenamedNorRemoved) {
  use_engine("waits_for_gate");
  // the link in media/ and the file it leads to, both missing while the gate is shut
  const fs::path link = project() / "media" / "a.mp4", gate = root / "gate_a";
  {
    // Written before any job starts. The third field of an entry is the file its link leads to;
    // for a.mp4 that is the gate, so a scan started on the gate's path is a scan of a.mp4.
    auto p = store::read_project("p1");
    ASSERT_TRUE(p);
    p->media = {{"a.mp4", link.string(), gate.string()}, {"b.mp4", (project() / "media" / "b.mp4").string(), "/none/b.mp4"}};
    ASSERT_TRUE(store::write_project(*p));
  }
  // Reads the stored project anew at each call, so the checks see what the commands wrote and not
  // the copy edited above.
  const auto names = [] {
    std::vector<std::string> out;
    const auto p = store::read_project("p1");
    if (p)
      for (const auto& m : p->media) out.push_back(m.name);
    return out;
  };
  struct Case {
    const char* command;
    json args;
    std::string refused;  // empty: done
  };
  // the scan reads the video by the file its link leads to, as the interface names it
  const std::string id = start_detect(gate.string());
  ASSERT_EQ(poll(id)["status"], "running");
  // The job was started with a path, yet the refusals give the media name, so the path has to be
  // traced back to its entry. The last row shows that the block covers the scanned video alone,
  // and that b.mp4 can be renamed though its files do not exist.
  const Case during[] = {
      {"cmd_rename_media", {{"id", "p1"}, {"from", "a.mp4"}, {"to", "c.mp4"}}, "「a.mp4」正在扫描，请先终止扫描再改名"},
      {"cmd_remove_media", {{"id", "p1"}, {"name", "a.mp4"}}, "「a.mp4」正在扫描，请先终止扫描再移除"},
      {"cmd_rename_media", {{"id", "p1"}, {"from", "b.mp4"}, {"to", "d.mp4"}}, ""},
  };
  for (const auto& c : during) {
    auto r = call(c.command, c.args);
    // Success is turned into an empty string, so one comparison covers refused and accepted
    // commands.
    EXPECT_EQ(r ? std::string() : r.error(), c.refused) << c.command << " " << c.args;
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"a.mp4", "d.mp4"}));
  // by its link the same
  const std::string by_link = start_detect(link.string());
  auto r = call("cmd_remove_media", {{"id", "p1"}, {"name", "a.mp4"}});
  EXPECT_EQ(r ? std::string() : r.error(), "「a.mp4」正在扫描，请先终止扫描再移除");

  // Two scans are waiting, each on the path it was started with, so both the target and the link
  // have to appear.
  write_text(gate, "");
  write_text(link, "");
  // Both scans must have ended before the rename below, as either one would still block it.
  EXPECT_EQ(wait_for_end(id)["status"], "done");
  EXPECT_EQ(wait_for_end(by_link)["status"], "done");
  auto renamed = call("cmd_rename_media", {{"id", "p1"}, {"from", "a.mp4"}, {"to", "c.mp4"}});
  ASSERT_TRUE(renamed) << renamed.error();
  auto removed = call("cmd_remove_media", {{"id", "p1"}, {"name", "c.mp4"}});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(names(), (std::vector<std::string>{"d.mp4"}));
}

// The engine closed its streams but still runs: poll, list and cancel answer while it does.
TEST_F(BgJobs, AnEngineThatClosesItsStreamsAndLingers) {
  use_engine("closes_and_lingers");
  const fs::path marker = root / "engine.pid";
  const std::string id = start_detect(marker.string());
  // The pid file shows that the engine is up. Read any earlier, it would give stoi nothing to
  // parse, and stoi throws on that.
  ASSERT_TRUE(wait_for_file(marker));
  const pid_t engine_pid = std::stoi(read_text(marker));

  EXPECT_EQ(poll(id)["status"], "running");
  bool listed = false;
  const json list = *call("cmd_job_list", json::object());
  for (const auto& j : list["items"]) listed = listed || j["jobId"] == id;
  EXPECT_TRUE(listed);

  EXPECT_EQ(cancel(id), (json{{"ok", true}, {"jobId", id}, {"status", "cancelled"}}));
  // Checked apart from the job's status, which could say cancelled while the process lives on.
  EXPECT_TRUE(process_ended(engine_pid));
  const json after = poll(id);
  EXPECT_EQ(after["status"], "cancelled");
  EXPECT_EQ(after["detail"], "已终止");
  EXPECT_EQ(after["error"], "用户终止");
  // The cancel has to be the last thing logged: the death of the engine must not add a "failed"
  // record after it.
  const json last = log_lines(id).back();
  EXPECT_EQ(last["event"], "cancelled");
  EXPECT_EQ(last["level"], "warn");
  EXPECT_EQ(job_history(id)[0]["label"], "detect 已终止");
  EXPECT_EQ(history_types(id)[0], "job_cancelled");

  // A repeated cancel is no error. It answers with the status the job already has and a note, and
  // without the jobId of the first answer.
  EXPECT_EQ(cancel(id), (json{{"ok", true}, {"status", "cancelled"}, {"note", "任务已结束"}}));
}

// The engine itself has exited (not yet reaped) while its child keeps the pipes open: the
// cancel still ends the whole group.
TEST_F(BgJobs, CancelAfterTheEngineExitedReachesItsChildren) {
  use_engine("exits_leaving_child");
  const fs::path marker = root / "child.pid";
  const std::string id = start_detect(marker.string());
  ASSERT_TRUE(wait_for_file(marker));
  const pid_t grandchild = std::stoi(read_text(marker));
  EXPECT_EQ(poll(id)["status"], "running");
  EXPECT_EQ(cancel(id)["status"], "cancelled");
  // This is the engine's child, not the engine, so a cancel aimed at the engine's pid alone would
  // leave it running.
  EXPECT_TRUE(process_ended(grandchild));
  EXPECT_EQ(poll(id)["error"], "用户终止");
}

TEST_F(BgJobs, CancelOfFinishedAndUnknownJobs) {
  use_engine("echo");
  const std::string id = start_detect("v.mp4");
  // The job must have ended first, or the cancel below would really stop it.
  ASSERT_EQ(wait_for_end(id)["status"], "done");
  // The log is kept as raw text and the history as a whole value, so even one appended line or
  // changed field shows up after the cancel.
  const std::string log_before = read_text(project() / "logs" / "jobs" / (id + ".jsonl"));
  const json history_before = *store::read_json("p1", "config/job_history.json");
  EXPECT_EQ(cancel(id), (json{{"ok", true}, {"status", "done"}, {"note", "任务已结束"}}));
  EXPECT_EQ(poll(id)["status"], "done");
  EXPECT_EQ(read_text(project() / "logs" / "jobs" / (id + ".jsonl")), log_before);
  EXPECT_EQ(*store::read_json("p1", "config/job_history.json"), history_before);

  // The two answers for an unknown job differ in shape: poll adds the status "missing", while
  // cancel gives just the error.
  EXPECT_EQ(cancel("job_1"), (json{{"ok", false}, {"error", "任务不存在"}}));
  EXPECT_EQ(poll("job_1"), (json{{"ok", false}, {"status", "missing"}, {"error", "任务不存在"}}));
}

TEST_F(BgJobs, StartsInOneMillisecondGetTheirOwnIds) {
  use_engine("echo");
  const std::size_t before = job_count();
  std::set<std::string> ids;
  // The starts follow each other without a pause, so several can fall into one millisecond, where
  // an id made from the bare clock would repeat. The set drops repeats, so four distinct ids are
  // needed to reach the size of 4.
  for (int i = 0; i < 4; ++i) ids.insert(start_detect("v" + std::to_string(i) + ".mp4"));
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(job_count(), before + 4);
  for (const auto& id : ids) {
    const json end = wait_for_end(id);
    EXPECT_EQ(end["status"], "done");
    // Logs are named after the id, so two jobs sharing one would mix their events in a single
    // file, for example with two starts.
    EXPECT_EQ(events_of(id), (json{"start", "done"})) << id;
    EXPECT_EQ(job_history(id).size(), 1u);
  }
}

}  // namespace
}  // namespace kv::jobs
