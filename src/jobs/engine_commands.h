// The six commands that run the engine once and answer its result: frame grab, audio
// extraction, transcription, the minute test, a detection and a clip export. The engine runs on
// the worker pool; the readiness flags are written back on the main thread.
#pragma once

#include "core/command.h"

namespace kv::jobs {

void cmd_grab_frame(const Args& a, Context& cx, Reply reply);
void cmd_extract_audio(const Args& a, Context& cx, Reply reply);
void cmd_recognize_audio(const Args& a, Context& cx, Reply reply);
void cmd_run_minute_test(const Args& a, Context& cx, Reply reply);
void cmd_run_detect(const Args& a, Context& cx, Reply reply);
void cmd_export_clips(const Args& a, Context& cx, Reply reply);

}  // namespace kv::jobs
