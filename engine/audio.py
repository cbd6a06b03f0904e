"""Audio track extraction (16 kHz mono WAV) and transcription."""

import os

import new_file
import procs
import project
from contract import EngineError, Progress


def _media_name(project_dir, video):
    item = project.find_media(project_dir, video)
    name = item.get("name") if item else None
    return name if isinstance(name, str) and name else os.path.basename(video)


def extract(project_dir, flags):
    video = flags["video"]
    progress = Progress()
    progress("probe", pct=0)
    info = procs.probe(video)
    if info.audio is None:
        # Not a failure: surveillance recordings often have no sound, and the
        # page skips recognition when it reads this answer.
        return {"ok": False, "error": "这段视频没有音轨", "hasAudio": False}
    params = project.load_params(project_dir)
    rate = int(params.get("audio", {}).get("sample_rate", 16000))
    stem = project.safe_stem(_media_name(project_dir, video))
    folder = project.folder_inside(project_dir, "audio")
    with new_file.NewFile(folder, f"{stem}.wav") as out:
        procs.run_ffmpeg(["-i", procs.local_input(video), "-map", "0:a:0", "-vn", "-ac", "1",
                          "-ar", str(rate), "-c:a", "pcm_s16le", "-f", "wav", procs.new_output(out)],
                         "抽取音轨", duration=info.duration, output=out,
                         on_progress=lambda f: progress("extract", pct=99.0 * f))
        wav = out.replace(f"{stem}.wav")
    return {"ok": True, "wav": wav, "sampleRate": rate, "channels": 1,
            "durationSec": info.duration}


def transcribe(project_dir, flags):
    video = flags["video"]
    if not os.path.isfile(video):
        raise EngineError(f"视频文件不存在: {video}")
    keywords = project.load_params(project_dir).get("audio", {}).get("keywords") or []
    note = "本机没有可用的语音识别引擎，未生成字幕（关键词列表仍可用）"
    return {"ok": True, "note": note,
            "subtitles": {"engine": "none", "note": note, "cues": [],
                          "keywords": [k for k in keywords if isinstance(k, str)], "hits": []}}
