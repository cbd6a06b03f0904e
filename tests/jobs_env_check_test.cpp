/*
 * Describes several machines to cmd_check_env and compares its whole answer with what each one
 * should give. A case is built from KORVANE_PYTHON, PATH and the state of job.py, all set just
 * before the call, so one fixture serves every row. The environment belongs to the whole process,
 * which is why PATH is saved before the loop and put back afterwards.
 */
#include "jobs/env_check.h"

#include "core/subprocess.h"
#include "jobs_env.h"

namespace kv::jobs {
namespace {

class EnvCheck : public JobsEnv {
 protected:
  void SetUp() override {
    JobsEnv::SetUp();
    // Kept because the cases overwrite PATH: rows without a path of their own and TearDown both go
    // back to this value.
    path_ = std::getenv("PATH");
    use_engine("echo");
    // A search path with the video tools only.
    tools = root / "tools";
    fs::create_directories(tools);
    // The links are resolved while the real PATH is still in force, so both tools must be
    // installed where the test runs. The folder holds nothing else, so python3 cannot be found
    // through it.
    for (const char* t : {"ffmpeg", "ffprobe"}) fs::create_symlink(*find_program(t), tools / t);
    // An interpreter that starts but has no image libraries.
    no_cv = root / "python-no-cv";
    // The script fails only when its second argument mentions cv2, so it counts as a working
    // interpreter but fails the opencv check.
    write_text(no_cv, "#!/bin/sh\ncase \"$2\" in *cv2*) exit 1;; esac\nexit 0\n");
    fs::permissions(no_cv, fs::perms::owner_all);
  }
  void TearDown() override {
    setenv("PATH", path_.c_str(), 1);
    JobsEnv::TearDown();
  }
  // An absent id gives a JSON null, so a missing item fails the comparison of its detail.
  static json by_id(const json& answer, const std::string& id) {
    for (const auto& c : answer["checks"])
      if (c["id"] == id) return c;
    return nullptr;
  }
  // Joining the ids, each followed by a space, lets one string comparison check order, omissions
  // and extras.
  static std::string ids(const json& answer) {
    std::string s;
    for (const auto& c : answer["checks"]) s += c["id"].get<std::string>() + " ";
    return s;
  }

  fs::path tools, no_cv;
  std::string path_;
};

TEST_F(EnvCheck, ItemsForEachMachine) {
  const std::string script = (engine / "job.py").string();
  struct Case {
    const char* name;
    std::optional<std::string> python;  // KORVANE_PYTHON; none: unset
    std::optional<fs::path> path;       // PATH; none: as it was
    const char* job_py;                 // "file", "missing" or "folder"
    const char* want_ids;
    int blockers;
    // An id not listed here must be ok and carry no action, apart from media_server.
    json failed;  // {id: [level, action or null]}
  };
  // Without an interpreter the opencv item is left out, not failed, so that row has six ids and
  // one blocker. An absolute python path still works when PATH has no tools, so the ffmpeg row
  // counts exactly two. The first row needs a real /usr/bin/python3 with cv2.
  const Case cases[] = {
      {"everything there", "/usr/bin/python3", std::nullopt, "file",
       "python opencv ffmpeg ffprobe native_preview media_server engine ", 0, json::object()},
      {"no python3 on the search path", std::nullopt, tools, "file",
       "python ffmpeg ffprobe native_preview media_server engine ", 1, {{"python", {"block", "install_python"}}}},
      {"no image libraries", no_cv.string(), std::nullopt, "file",
       "python opencv ffmpeg ffprobe native_preview media_server engine ", 1, {{"opencv", {"block", "pip_engine"}}}},
      // The scan, the frame grab and every export run both tools.
      {"no ffmpeg", "/usr/bin/python3", root / "empty", "file",
       "python opencv ffmpeg ffprobe native_preview media_server engine ", 2,
       {{"ffmpeg", {"block", "install_ffmpeg"}}, {"ffprobe", {"block", "install_ffmpeg"}}}},
      {"job.py missing", "/usr/bin/python3", std::nullopt, "missing",
       "python opencv ffmpeg ffprobe native_preview media_server engine ", 1, {{"engine", {"block", "fix_engine"}}}},
      {"job.py a folder", no_cv.string(), std::nullopt, "folder",
       "python opencv ffmpeg ffprobe native_preview media_server engine ", 2,
       {{"opencv", {"block", "pip_engine"}}, {"engine", {"block", "fix_engine"}}}},
  };
  for (const auto& c : cases) {
    if (c.python) setenv("KORVANE_PYTHON", c.python->c_str(), 1);
    else unsetenv("KORVANE_PYTHON");
    setenv("PATH", c.path ? c.path->c_str() : path_.c_str(), 1);
    // Clears a file or a folder left by the row before; the "missing" row then adds nothing.
    fs::remove_all(engine / "job.py");
    if (std::string(c.job_py) == "file") use_engine("echo");
    if (std::string(c.job_py) == "folder") fs::create_directory(engine / "job.py");

    auto r = call("cmd_check_env", json::object());
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(ids(*r), c.want_ids) << c.name;
    EXPECT_EQ((*r)["blockers"], c.blockers) << c.name;
    EXPECT_EQ((*r)["ok"], c.blockers == 0) << c.name;
    for (const auto& item : (*r)["checks"]) {
      const std::string id = item["id"];
      if (id == "media_server") continue;  // depends on whether the media server is built in
      if (c.failed.contains(id)) {
        EXPECT_EQ(item["ok"], false) << c.name << " " << id;
        EXPECT_EQ(item["level"], c.failed[id][0]) << c.name << " " << id;
        EXPECT_EQ(item["action"], c.failed[id][1]) << c.name << " " << id;
      } else {
        EXPECT_EQ(item["ok"], true) << c.name << " " << id;
        EXPECT_EQ(item["level"], "ok") << c.name << " " << id;
        EXPECT_FALSE(item.contains("action")) << c.name << " " << id;
      }
    }
    const std::string interp = c.python.value_or("python3");
    EXPECT_EQ(by_id(*r, "python")["detail"],
              c.failed.contains("python") ? "未找到 " + interp + "，检测/导出不可用。安装 Python3 或设 KORVANE_PYTHON"
                                          : "已找到 " + interp)
        << c.name;
    EXPECT_EQ(by_id(*r, "ffmpeg")["detail"], c.failed.contains("ffmpeg")
                                                 ? "未找到 ffmpeg：扫描、截帧、抽音轨与导出都不可用。可用 apt install ffmpeg"
                                                 : "抽轨/导出可用")
        << c.name;
    EXPECT_EQ(by_id(*r, "ffprobe")["detail"], c.failed.contains("ffprobe")
                                                  ? "未找到 ffprobe（通常随 ffmpeg 安装）：扫描、截帧与导出都不可用"
                                                  : "音轨探测可用")
        << c.name;
    EXPECT_EQ(by_id(*r, "engine")["detail"], c.failed.contains("engine") ? "缺少 " + script : script) << c.name;
    // Both outcomes are accepted, but a failure may only be a warning, so it never changes the
    // blocker counts above.
    const json server = by_id(*r, "media_server");
    EXPECT_EQ(server["label"], "辅助 HTTP");
    if (server["ok"] == true) EXPECT_EQ(server["detail"].get<std::string>().front(), ':');
    else EXPECT_EQ(server["level"], "warn");
  }
}

}  // namespace
}  // namespace kv::jobs
