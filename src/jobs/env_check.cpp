/*
 * Tries each tool by actually running it, gathers one item per finding and derives the overall
 * verdict from the items' levels. The probes block one after another, so the time taken is the sum
 * of them all. The interpreter comes from the same function that engine runs use, so the check
 * tests the one that will be started.
 */
#include "jobs/env_check.h"

#include <cstdint>
#include <exception>

#include "core/subprocess.h"
#include "jobs/engine.h"
#include "media/media_server.h"
#include "store/path_checks.h"
#include "store/projects.h"

namespace kv::jobs {
namespace {

// Output is discarded and only the exit status counts. A program that cannot be started and one
// that exits with an error both give false.
bool probe(std::vector<std::string> argv) {
  SpawnOptions o;
  o.argv = std::move(argv);
  o.capture_stdout = o.capture_stderr = false;
  o.die_with_parent = true;
  auto r = run_capture(o);
  return r && r->status.success();
}

// `level` is the severity of a failure; a passing item gets "ok" instead, which lets the final
// count go by level alone. The action is likewise added only on failure.
json item(const char* id, bool ok, const char* level, const char* label, std::string detail, const char* action = nullptr) {
  json i = {{"id", id}, {"ok", ok}, {"level", ok ? "ok" : level}, {"label", label}, {"detail", std::move(detail)}};
  if (!ok && action) i["action"] = action;
  return i;
}

}  // namespace

json check_env_sync() {
  const std::string py = interpreter();
  json checks = json::array();
  const bool python = probe({py, "-c", "import sys; print(sys.version.split()[0])"});
  checks.push_back(python ? item("python", true, "ok", "Python", "已找到 " + py)
                          : item("python", false, "block", "Python",
                                 "未找到 " + py + "，检测/导出不可用。安装 Python3 或设 KORVANE_PYTHON", "install_python"));
  // Without an interpreter the OpenCV item is left out, so a missing Python counts as one blocker,
  // not two.
  if (python) {
    const bool cv = probe({py, "-c", "import cv2, numpy; print(cv2.__version__)"});
    checks.push_back(item("opencv", cv, "block", "OpenCV",
                          cv ? "engine 依赖就绪" : "缺少 opencv/numpy。在 engine 目录执行：pip install -r requirements.txt",
                          "pip_engine"));
  }
  // The scan, the frame grab and every export run ffmpeg and ffprobe: without either the
  // analysis cannot run, so both block.
  const bool ffmpeg = probe({"ffmpeg", "-version"});
  checks.push_back(item("ffmpeg", ffmpeg, "block", "ffmpeg",
                        ffmpeg ? "抽轨/导出可用" : "未找到 ffmpeg：扫描、截帧、抽音轨与导出都不可用。可用 apt install ffmpeg",
                        "install_ffmpeg"));
  const bool ffprobe = probe({"ffprobe", "-version"});
  checks.push_back(item("ffprobe", ffprobe, "block", "ffprobe",
                        ffprobe ? "音轨探测可用" : "未找到 ffprobe（通常随 ffmpeg 安装）：扫描、截帧与导出都不可用",
                        "install_ffmpeg"));
  checks.push_back(item("native_preview", true, "ok", "原生预览", "GStreamer 原生播放（不走 WebKitGTK <video>）"));
  // This starts the server if needed, so the check has a side effect. A failure only warns and
  // does not make the verdict negative.
  const auto port = media_server::ensure_started();
  checks.push_back(port ? item("media_server", true, "ok", "辅助 HTTP", ":" + std::to_string(*port))
                        : item("media_server", false, "warn", "辅助 HTTP", port.error()));
  const fs::path script = store::engine_root() / "job.py";
  const bool engine = store::is_regular_followed(script);
  checks.push_back(item("engine", engine, "block", "检测引擎", engine ? path_text(script) : "缺少 " + path_text(script),
                        "fix_engine"));

  // A missing ffmpeg together with a failed media server, all else passing, gives one blocker and
  // "ok" false.
  std::uint64_t blockers = 0;
  for (const auto& c : checks)
    if (c["level"] == "block") ++blockers;
  return json{{"ok", blockers == 0}, {"blockers", blockers}, {"checks", std::move(checks)}};
}

Result<json> cmd_check_env(const Args&, Context&) {
  try {
    return check_env_sync();
  } catch (const std::exception& e) {
    return err(std::string("环境检测任务失败: ") + e.what());
  }
}

}  // namespace kv::jobs
