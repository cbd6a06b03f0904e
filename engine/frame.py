"""One still frame of a video as a JPEG."""

import os

import cv2

import new_file
import procs
from contract import EngineError


def grab(project_dir, flags):
    video, t, out = flags["video"], max(0.0, flags["t"]), flags["out"]
    info = procs.probe(video)
    if not info.video:
        raise EngineError(f"片段无画面: {video} 没有视频流")
    if info.duration is not None and t >= info.duration:
        raise EngineError(f"片段无画面: {t:.3f}s 超出视频长度 {info.duration:.3f}s")
    folder, name = os.path.split(os.path.abspath(out))
    os.makedirs(folder, exist_ok=True)
    # A file of this grab's own until it is complete: two grabs of one still may run side by side.
    with new_file.NewFile(folder, name) as part:
        # A stream that a seek cannot open exactly at t is decoded from a lead before it.
        inputs, lead = procs.input_at(info, video, t)
        procs.run_ffmpeg([*inputs, *(["-ss", f"{lead:.6f}"] if lead else []), "-map", "0:v:0", "-frames:v", "1",
                          "-q:v", "3", "-c:v", "mjpeg", "-f", "image2", procs.new_output(part)], "截帧", output=part)
        if part.size() == 0:
            raise EngineError(f"片段无画面: {t:.3f}s 处没有可截取的帧")
        image = cv2.imread(part.target, cv2.IMREAD_UNCHANGED)
        if image is None:
            raise EngineError(f"截帧失败: 无法读取 {out}")
        part.replace(name)
    return {"ok": True, "path": os.path.abspath(out), "width": int(image.shape[1]),
            "height": int(image.shape[0]), "t": t}
