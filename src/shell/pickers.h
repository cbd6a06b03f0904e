// The file pickers: the native open-file dialog for several files with one filter; audio
// files come back with their length as ffprobe reports it.
#pragma once

#include <string>

#include "core/command.h"

namespace kv::shell {

// Path texts in the dialog's order; [] when cancelled.
void pick_media(const Args& a, Context& cx, Reply reply);
void pick_images(const Args& a, Context& cx, Reply reply);
// [{"duration", "name", "path"}] in the dialog's order, probed off the main thread; [] when cancelled.
void pick_audio(const Args& a, Context& cx, Reply reply);

// ffprobe's format duration in seconds when it is a finite number above 0, else 30.0.
double probe_duration(const std::string& path);
// {"duration", "name", "path"} of one chosen file.
json audio_item(const std::string& path);

}  // namespace kv::shell
