#include <sys/stat.h>

#include <mutex>

#include "media/media_server.h"

namespace kv::media_server {
namespace {

constexpr const char* kRenderNode = "/dev/dri/renderD128";

// Everything after the input: the encoder, width at most 1280 (even height), no sound, and
// fragmented MP4 that a player can start on before the stream ends.
std::vector<std::string> output_args(Encoder encoder) {
  std::vector<std::string> a{"-an"};
  if (encoder == Encoder::Vaapi) {
    a.insert(a.end(), {"-vf", "scale='min(1280,iw)':-2,format=nv12,hwupload", "-c:v", "h264_vaapi", "-b:v", "5M"});
  } else {
    a.insert(a.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "28", "-vf", "scale='min(1280,iw)':-2",
                       "-pix_fmt", "yuv420p"});
  }
  a.insert(a.end(), {"-f", "mp4", "-movflags", "frag_keyframe+empty_moov+default_base_moof", "pipe:1"});
  return a;
}

std::vector<std::string> transcode_argv(const std::vector<std::string>& input, Encoder encoder) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"};
  if (encoder == Encoder::Vaapi) argv.insert(argv.end(), {"-vaapi_device", kRenderNode});
  argv.insert(argv.end(), input.begin(), input.end());
  const auto out = output_args(encoder);
  argv.insert(argv.end(), out.begin(), out.end());
  return argv;
}

// The hardware encoder counts only when it turns a generated clip into output with exactly the
// arguments a transcode uses.
bool vaapi_works() {
  struct stat st {};
  if (::stat(kRenderNode, &st) != 0) return false;
  SpawnOptions o{transcode_argv({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=0.4"}, Encoder::Vaapi)};
  o.capture_stderr = false;
  auto r = run_capture(o);
  return r && r->status.success() && !r->out.empty();
}

}  // namespace

std::vector<Encoder> transcode_encoders() {
  static std::once_flag once;
  static bool vaapi = false;
  std::call_once(once, [] { vaapi = vaapi_works(); });
  if (vaapi) return {Encoder::Vaapi, Encoder::X264};
  return {Encoder::X264};
}

Result<std::shared_ptr<Subprocess>> spawn_transcoder(int file, Encoder encoder) {
  // ffmpeg opens /dev/stdin afresh, which gives it the same file with an offset of its own to seek.
  SpawnOptions o{transcode_argv({"-protocol_whitelist", "file", "-i", "file:/dev/stdin"}, encoder)};
  o.stdin_fd = file;
  o.capture_stdout = true;
  o.capture_stderr = false;
  o.die_with_parent = true;
  auto child = Subprocess::spawn(o);
  if (!child) return err("启动 ffmpeg 转码失败：" + child.error() + "（需 apt install ffmpeg）");
  return child;
}

}  // namespace kv::media_server
