// The environment check: can this machine run the analysis (interpreter, OpenCV, ffmpeg,
// ffprobe, the preview, the local media server, the engine script)?
#pragma once

#include "core/json.h"
#include "core/command.h"

namespace kv::jobs {

// Runs the probes one after another and answers {ok, blockers, checks}; never fails.
json check_env_sync();

// On the worker pool (the table says so); "环境检测任务失败: {}" when the check itself breaks.
Result<json> cmd_check_env(const Args& a, Context& cx);

}  // namespace kv::jobs
