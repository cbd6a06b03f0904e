"""Audio track extraction (16 kHz mono WAV) and transcription (engine/speech.py)."""

import contextlib
import math
import os
import tempfile

import new_file
import procs
import project
import speech
from contract import EngineError, Progress


def _media_name(project_dir, video):
    item = project.find_media(project_dir, video)
    name = item.get("name") if item else None
    return name if isinstance(name, str) and name else os.path.basename(video)


def extract(project_dir, flags, progress=None):
    video = flags["video"]
    progress = progress or Progress()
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


# Pieces of at most this long, all of one length: a recogniser's run, and what a failure or a
# cancel costs, stay bounded on a match of 90 minutes, and a short clip is one piece.
PIECE_SEC = 300.0


def pieces(duration, longest=PIECE_SEC):
    """(start, length) of the pieces a track of `duration` seconds is recognised in."""
    if not duration or duration <= 0:
        return [(0.0, 0.0)]
    n = max(1, math.ceil(duration / longest - 1e-9))
    size = duration / n
    return [(i * size, size) for i in range(n)]


def _subtitles(engine, note, cues, keywords):
    hits = [{"t": c["start"], "keyword": k, "text": c["text"]} for c in cues for k in keywords if k in c["text"]]
    return {"engine": engine, "note": note, "cues": cues, "keywords": keywords, "hits": hits}


def _track(project_dir, video, flags, progress):
    """The video's mono WAV in the project, extracted first where it is missing or older
    than the video; None when the video has no audio track."""
    stem = project.safe_stem(_media_name(project_dir, video))
    wav = os.path.join(project_dir, "audio", f"{stem}.wav")
    with contextlib.suppress(OSError):
        if os.path.getmtime(wav) >= os.path.getmtime(video):
            return wav
    extracted = extract(project_dir, flags, _Stage(progress, "prep"))
    return extracted.get("wav") if extracted.get("ok") else None


class _Stage:
    """Another command's progress shown as one stage of this one."""

    def __init__(self, progress, stage):
        self.progress, self.stage = progress, stage

    def __call__(self, _stage, force=False, **fields):
        self.progress(self.stage, force=force, **fields)


def transcribe(project_dir, flags):
    video = flags["video"]
    if not os.path.isfile(video):
        raise EngineError(f"视频文件不存在: {video}")
    keywords = project.load_params(project_dir).get("audio", {}).get("keywords") or []
    keywords = [k for k in keywords if isinstance(k, str) and k]
    try:
        rec = speech.find()
    except speech.Missing as missing:
        note = str(missing)
        return {"ok": True, "note": note, "subtitles": _subtitles("none", note, [], keywords)}
    progress = Progress()
    wav = _track(project_dir, video, flags, progress)
    if wav is None:
        note = "这段视频没有音轨，无需识别字幕"
        return {"ok": True, "note": note, "subtitles": _subtitles("none", note, [], keywords)}
    duration = procs.probe(wav).duration or 0.0
    parts = pieces(duration)
    cues = []
    with tempfile.TemporaryDirectory(prefix="korvane-asr-") as work:
        for i, (start, length) in enumerate(parts):
            progress("asr", force=True, pct=100.0 * i / len(parts), piece=i + 1, pieces=len(parts))
            piece = os.path.join(work, f"piece{i + 1}.wav")
            span = ["-ss", f"{start:.3f}", "-t", f"{length:.3f}"] if length > 0 else []
            procs.run_ffmpeg([*span, "-i", procs.local_input(wav), "-ac", "1", "-ar", "16000",
                              "-c:a", "pcm_s16le", "-f", "wav", "file:" + piece], "切分音轨")

            def step(f, i=i):
                progress("asr", pct=100.0 * (i + f) / len(parts), piece=i + 1, pieces=len(parts))
            for a, b, text in speech.recognise(rec, piece, work, length, step):
                if text:
                    cues.append({"start": round(start + a, 3), "end": round(min(start + b, duration or start + b), 3),
                                 "text": text})
    cues.sort(key=lambda c: (c["start"], c["end"]))
    progress("keywords", force=True, pct=100)
    note = f"{rec.label} 识别出 {len(cues)} 条字幕"
    return {"ok": True, "note": note, "subtitles": _subtitles(rec.kind, note, cues, keywords)}
