"""One still frame of a video as a JPEG."""

import os

import cv2

import procs
from contract import EngineError


def grab(project_dir, flags):
    video, t, out = flags["video"], max(0.0, flags["t"]), flags["out"]
    info = procs.probe(video)
    if not info.video:
        raise EngineError(f"片段无画面: {video} 没有视频流")
    if info.duration is not None and t >= info.duration:
        raise EngineError(f"片段无画面: {t:.3f}s 超出视频长度 {info.duration:.3f}s")
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    # a name of this process's own: two grabs of one still may run side by side
    part = f"{out}.{os.getpid()}.part"
    try:
        procs.run_ffmpeg(["-ss", f"{t:.6f}", "-i", procs.local_input(video), "-map", "0:v:0",
                          "-frames:v", "1", "-q:v", "3", "-c:v", "mjpeg", "-f", "image2",
                          procs.local_input(part)], "截帧")
        if not os.path.exists(part) or os.path.getsize(part) == 0:
            raise EngineError(f"片段无画面: {t:.3f}s 处没有可截取的帧")
        image = cv2.imread(part, cv2.IMREAD_UNCHANGED)
        if image is None:
            raise EngineError(f"截帧失败: 无法读取 {part}")
        os.replace(part, out)
    finally:
        if os.path.exists(part):
            os.unlink(part)
    return {"ok": True, "path": os.path.abspath(out), "width": int(image.shape[1]),
            "height": int(image.shape[0]), "t": t}
