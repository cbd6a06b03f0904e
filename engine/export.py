"""Export of the confirmed clips: one file per clip ("separate") or one film
("merge") with transitions, a cover intro, watermarks and added audio.

Times in the plan's audio records are seconds of the cut, the clips laid
end to end with the transition overlaps of the merged film (none in
"separate"). Every output is written new and named only when ffmpeg has
finished it; a name already taken, an input's included, is never replaced."""

import math
import os
import random
import re

import events
import new_file
import procs
import project
from contract import EngineError, Progress, failure_text

# Transition ids of the plan and the ffmpeg xfade transition drawn for each.
TRANSITIONS = {"fade": "fadeblack", "dissolve": "fade", "wipeleft": "wipeleft",
               "wiperight": "wiperight", "slideleft": "slideleft", "slideright": "slideright"}
TRANSITION_LABELS = {"cut": "硬切", "fade": "淡入淡出", "dissolve": "叠化", "wipeleft": "左擦除",
                     "wiperight": "右擦除", "slideleft": "左滑推", "slideright": "右滑推"}
HORIZONTAL = {"wipeleft", "wiperight", "slideleft", "slideright"}
BLUR_SIGMA = {"off": 0.0, "soft": 2.0, "mid": 4.0, "strong": 8.0}  # at 720 lines
WATERMARK_WIDTH = 230 / 1920  # of the picture's width, at scale 1
COPY_VIDEO = {"h264", "hevc", "mpeg4", "av1"}
COPY_AUDIO = {"aac", "mp3"}
PRESETS = {"ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow", "slower", "veryslow"}
RATE, LAYOUT = 48000, "stereo"


def _num(v, default=None):
    if isinstance(v, bool) or not isinstance(v, (int, float)) or not math.isfinite(v):
        return default
    return float(v)


def _clamp(v, lo, hi):
    return max(lo, min(hi, v))


def clean_output_name(name, fallback):
    """An output file name from a name the user typed: its last path
    component, without characters that file managers or players refuse,
    ending in ".mp4"."""
    s = str(name).strip().replace("\\", "/").split("/")[-1]
    s = re.sub(r'[<>:|?*,"\x00-\x1f\x7f]', "_", s)
    s = re.sub(r"\s+", " ", s).strip()
    if s in ("", ".", "..") or s.lower() == ".mp4":
        s = fallback
    if not s.lower().endswith(".mp4"):
        s = re.sub(r"\.[A-Za-z0-9]{1,8}$", "", s) + ".mp4"
    return s if len(s) <= 120 else s[:116] + ".mp4"


def default_clip_name(i, clip):
    t = clip.goal if clip.goal is not None and clip.goal >= 0 else None
    if t is None:
        return f"{i:03d}_studio_{i:03d}.mp4"
    t = int(t)
    return f"{i:03d}_studio_{t // 3600:02d}-{t // 60 % 60:02d}-{t % 60:02d}.mp4"


class Clip:
    def __init__(self, video, src, info, start, end, goal):
        self.video, self.src, self.info = video, src, info
        self.start, self.end, self.goal = start, end, goal

    @property
    def duration(self):
        return self.end - self.start


def _clips(project_dir, plan, events_path, params, tol):
    """The clips of the plan in order: its `clips` records, else the events
    at its `indices` with the default window around each. With a copy
    tolerance, their sources are probed for keyframes near the starts."""
    records = [c for c in plan.get("clips") or [] if isinstance(c, dict)] \
        if isinstance(plan.get("clips"), list) else []
    before = _num(params.get("clip_before_sec"), 10.0)
    after = _num(params.get("clip_after_sec"), 10.0)
    if not records and isinstance(plan.get("indices"), list):
        items = events.read_events(events_path)
        for i in plan["indices"]:
            if isinstance(i, int) and not isinstance(i, bool) and 0 <= i < len(items) \
                    and isinstance(items[i], dict):
                t = events.key_time(items[i])
                records.append({"video": items[i].get("video"), "start": t - before,
                                "end": t + after, "t_sec": t})
    wanted = []
    media = None  # project.json is read once, when the first clip needs it
    for rec in records:
        video = rec.get("video")
        if not isinstance(video, str) or not video:
            raise EngineError("导出清单里有片段缺少 video")
        goal = _num(rec.get("t_sec"), _num(rec.get("goalT")))
        start = _num(rec.get("start"), None if goal is None else goal - before)
        end = _num(rec.get("end"), None if goal is None else goal + after)
        if start is None or end is None:
            raise EngineError(f"片段缺少起止时间: {video}")
        if media is None:
            media = project.media_items(project_dir)
        wanted.append((video, project.media_file(media, video), max(0.0, start), end, goal))
    probes = {}
    for src in dict.fromkeys(w[1] for w in wanted):
        # The keyframes near each start decide where a stream copy can begin.
        spans = [(s - tol - 0.5, s + tol + 0.5) for _, w_src, s, _, _ in wanted if w_src == src] if tol else []
        probes[src] = procs.probe(src, spans)
    clips = []
    for video, src, start, end, goal in wanted:
        info = probes[src]
        if not info.video:
            raise EngineError(f"片段无画面: {video} 没有视频流")
        end = max(end, start + 0.2)
        if info.duration is not None:
            if start >= info.duration - 0.05:
                raise EngineError(f"片段无画面: {video} 的 {start:.1f}s 超出视频长度 {info.duration:.1f}s")
            end = min(end, info.duration)
        clips.append(Clip(video, src, info, start, end, goal))
    return clips


def _layout(clips, transition, duration):
    """Overlap after each clip, the same rule as the export studio's
    timeline, so that the film is as long as the studio shows it."""
    v = 0.0 if transition == "cut" else max(0.15, duration or 1.0)
    lengths = [max(0.05, c.duration) for c in clips]
    overlaps = []
    for a, b in zip(lengths, lengths[1:]):
        overlaps.append(max(0.0, min(v, 0.45 * a, 0.45 * b, a - 0.2, b - 0.2)) if v > 0 else 0.0)
    return lengths, overlaps + [0.0]


def _must_exist(path, message):
    if not os.path.isfile(path):
        raise EngineError(f"{message}: {path}")


def _records(plan, key):
    value = plan.get(key)
    return [r for r in value if isinstance(r, dict) and isinstance(r.get("path"), str) and r["path"]] \
        if isinstance(value, list) else []


class Extras:
    """What the plan adds to the clips: the sound settings and added audio;
    for a merged film also the cover intro and the watermarks."""

    def __init__(self, project_dir, plan, mode):
        self.mute = plan.get("muteOriginalAudio") is True
        self.volume = _clamp(_num(plan.get("originalAudioVolume"), 1.0), 0.0, 1.0)
        self.layers = []
        for a in _records(plan, "audios"):
            path = _local(a["path"])
            _must_exist(path, "音频文件不存在")
            duration = max(0.2, _num(a.get("duration"), 30.0))
            source = max(0.2, _num(a.get("sourceDuration"), duration))
            trim = _clamp(_num(a.get("trimIn"), 0.0), 0.0, max(0.0, source - 0.2))
            self.layers.append({"path": path, "start": max(0.0, _num(a.get("start"), 0.0)),
                                "duration": min(duration, max(0.2, source - trim)), "trim": trim,
                                "volume": _clamp(_num(a.get("volume"), 1.0), 0.0, 1.0)})
        merge = mode == "merge"
        self.watermarks = []
        for w in _records(plan, "watermarks") if merge else []:
            path = _local(w["path"])
            _must_exist(path, "水印图片不存在")
            self.watermarks.append({"path": path, "id": str(w.get("id") or path),
                                    "x": _clamp(_num(w.get("x"), 0.82), 0.0, 1.0),
                                    "y": _clamp(_num(w.get("y"), 0.08), 0.0, 1.0),
                                    "opacity": _clamp(_num(w.get("opacity"), 0.55), 0.05, 1.0),
                                    "scale": _clamp(_num(w.get("scale"), 1.0), 0.25, 3.0),
                                    "random": w.get("mode") == "random",
                                    "every": max(0.5, _num(w.get("randomSec"), 3.0) or 3.0)})
        self.intro = max(0.0, _num(plan.get("coverIntroSec"), 0.0)) if merge else 0.0
        self.cover_sec = _num(plan.get("coverSec"), 0.0)
        cover = plan.get("coverTitlePng") if merge and isinstance(plan.get("coverTitlePng"), str) else ""
        if cover:
            cover = _local(cover)
            cover = cover if os.path.isabs(cover) else os.path.join(project_dir, cover)
            _must_exist(cover, "封面标题图片不存在")
        self.cover_png = cover


def _local(path):
    return path[len("file://"):] if path.startswith("file://") else path


def _encoder(params):
    ex = params.get("export") if isinstance(params.get("export"), dict) else {}
    preset = ex.get("preset") if ex.get("preset") in PRESETS else "veryfast"
    crf = int(_clamp(_num(ex.get("crf"), 20.0), 0, 51))
    abr = ex.get("audio_bitrate") if re.fullmatch(r"[0-9]{2,3}k", str(ex.get("audio_bitrate"))) else "128k"
    tol = _clamp(_num(ex.get("copy_tolerance_sec"), 0.3), 0.0, 0.5)
    return ["-c:v", "libx264", "-preset", preset, "-crf", str(crf), "-pix_fmt", "yuv420p"], \
        ["-c:a", "aac", "-b:a", abr], tol


class Outputs:
    """The export's files in the output folder, each written new and named
    once complete (new_file): a name already there, an input's or an earlier
    output's, gets " (2)", " (3)", ... instead."""

    def __init__(self, folder):
        self.folder, self.writing = folder, []
        self.placed = []  # (path, (device, inode)) of the files this run named

    def new(self):
        out = new_file.NewFile(self.folder, "export")
        self.writing.append(out)
        return out

    def place(self, out, name):
        """The finished file under the first free name like `name`: its path."""
        try:
            path = out.place(new_file.free_names(name))
            st = os.fstat(out.fd)
            self.placed.append((path, (st.st_dev, st.st_ino)))
            return path
        finally:
            self.writing.remove(out)
            out.close()

    def take_back(self):
        """Removes the files this run named, and only those (a file put under
        one of their names since is left alone): how many went."""
        removed = 0
        for path, ident in self.placed:
            try:
                st = os.lstat(path)
                if (st.st_dev, st.st_ino) == ident:
                    os.unlink(path)
                    removed += 1
            except OSError:
                pass
        self.placed = []
        return removed

    def discard(self):
        for out in self.writing:
            out.close()
        self.writing = []


def _file_entry(path, asked):
    """A result's file record; `renamedFrom` where the asked name was taken."""
    entry = {"name": os.path.basename(path), "path": path, "role": "primary"}
    if entry["name"] != asked:
        entry["renamedFrom"] = asked
    return entry


def _fmt(v):
    return f"{v:.6f}".rstrip("0").rstrip(".") or "0"


def _audio_norm():
    return f"aresample={RATE},aformat=sample_fmts=fltp:channel_layouts={LAYOUT}"


def _layer_chains(layers, first_input, window_start, window_len, delay):
    """Filter chains of the added audio that sounds inside a window of the
    cut, as labels [l0], [l1], ... and the inputs they read."""
    chains, inputs, labels = [], [], []
    for layer in layers:
        a0 = max(layer["start"], window_start)
        a1 = min(layer["start"] + layer["duration"], window_start + window_len)
        if a1 - a0 < 0.05:
            continue
        k = first_input + len(inputs)
        inputs += ["-i", procs.local_input(layer["path"])]
        label = f"l{len(labels)}"
        trim = layer["trim"] + (a0 - layer["start"])
        ms = max(0, int(round((a0 - window_start + delay) * 1000)))
        chains.append(f"[{k}:a:0]atrim=start={_fmt(trim)}:duration={_fmt(a1 - a0)},asetpts=PTS-STARTPTS,"
                      f"{_audio_norm()},volume={_fmt(layer['volume'])},adelay={ms}:all=1[{label}]")
        labels.append(f"[{label}]")
    return chains, inputs, labels


def _mix(main, labels, out):
    if not labels:
        return f"{main}anull[{out}]"
    return f"{main}{''.join(labels)}amix=inputs={len(labels) + 1}:duration=first:normalize=0[{out}]"


def _original_audio(clip, index, length, mute, volume, label, lead=0.0):
    """The clip's own sound from input `index`, `length` seconds after the `lead` it was opened with."""
    if clip.info.audio is None or mute:
        return f"anullsrc=r={RATE}:cl={LAYOUT},atrim=0:{_fmt(length)}[{label}]"
    dropped = f"atrim=start={_fmt(lead)},asetpts=PTS-STARTPTS," if lead else ""
    return (f"[{index}:a:0]{dropped}{_audio_norm()},volume={_fmt(volume)},apad,atrim=0:{_fmt(length)},"
            f"asetpts=PTS-STARTPTS[{label}]")


def _dropped(lead):
    """The filters that drop the lead a picture input was opened with (procs.input_at)."""
    return f"trim=start={_fmt(lead)},setpts=PTS-STARTPTS," if lead else ""


def _copy_start(clip, tol):
    """The keyframe to start a stream copy at, when one lies within `tol` of
    the asked start, else None."""
    if clip.info.video.get("codec_name") not in COPY_VIDEO:
        return None
    near = [k for k in clip.info.keyframes if abs(k - clip.start) <= tol and k < clip.end - 0.2]
    return min(near, key=lambda k: abs(k - clip.start)) if near else None


def _export_separate(clips, names, outputs, extras, params, progress):
    """One file per clip. All or nothing: a clip that fails (or a stop asked
    meanwhile) takes back the files this run wrote before it, so that the
    folder holds no half of an export and the next try gets the same names."""
    files, cut_t = [], 0.0
    for i, clip in enumerate(clips):
        progress("cut", force=True, i=i + 1, n=len(clips), pct=95.0 * i / len(clips))
        try:
            files.append(_cut_clip(i, clip, cut_t, names[i], outputs, extras, params, progress, len(clips)))
        except (EngineError, OSError) as e:
            removed = outputs.take_back()
            told = str(e) if isinstance(e, EngineError) else failure_text(f"导出片段 {i + 1} 失败", e)
            gone = f"；已删除本次写好的 {removed} 个文件" if removed else ""
            raise EngineError(told.rstrip("。") + gone + "。") from None
        except BaseException:
            outputs.take_back()
            raise
        cut_t += clip.duration
    return files


def _cut_clip(i, clip, cut_t, name, outputs, extras, params, progress, n):
    venc, aenc, tol = _encoder(params)
    mute, volume = extras.mute, extras.volume
    out = outputs.new()
    key = _copy_start(clip, tol)
    if key is None:
        # A re-encoded cut of a stream that a seek cannot open exactly at its start decodes
        # from a lead before it and drops the lead after the filters, which count from there.
        args, lead = procs.input_at(clip.info, clip.src, clip.start, clip.end - clip.start)
        start = clip.start - lead
    else:
        # A stream copy starts exactly at the keyframe; a hair past it keeps
        # rounding of its time from landing on the keyframe before.
        lead, start = 0.0, key
        args = ["-ss", f"{key + 0.0005:.6f}", "-t", f"{clip.end - key:.6f}", "-i", procs.local_input(clip.src)]
    length = clip.end - start
    chains, extra, labels = _layer_chains(extras.layers, 1, cut_t, clip.duration, clip.start - start)
    args += extra + ["-map", "0:v:0"] + (["-c:v", "copy"] if key is not None else venc)
    has_sound = clip.info.audio is not None and not mute
    if not labels and has_sound and volume == 1.0 and key is not None \
            and clip.info.audio.get("codec_name") in COPY_AUDIO:
        args += ["-map", "0:a:0", "-c:a", "copy"]
    elif labels or has_sound:
        graph = chains + [_original_audio(clip, 0, length, mute, volume, "a0"), _mix("[a0]", labels, "aout")]
        args += ["-filter_complex", ";".join(graph), "-map", "[aout]"] + aenc
    else:
        args += ["-an"]
    args += ["-ss", f"{lead:.6f}"] if lead else []
    # No shift of the timestamps: the muxer's edit list lets the first frame of a stream with
    # B-frames (and the encoder's audio priming) start at 0, where moving the decoding times
    # to 0 would start the picture that many frames late (0.2 s at 10 frames a second).
    args += ["-sn", "-dn", "-map_metadata", "-1", "-movflags", "+faststart", "-f", "mp4",
             procs.new_output(out)]
    procs.run_ffmpeg(args, f"导出片段 {i + 1} ", duration=length, output=out,
                     on_progress=lambda f: progress("cut", i=i + 1, n=n, pct=95.0 * (i + f) / n))
    return {**_file_entry(outputs.place(out, name), name),
            "video": clip.video, "start": round(start + lead, 3), "end": round(clip.end, 3), "copied": key is not None}


def _random_windows(mark, total):
    """Windows of `every` seconds in which a "random" watermark shows: a
    fixed draw per watermark id, about half of them, at least the first."""
    rng = random.Random(mark["id"])
    wins, t = [], 0.0
    while t < total and len(wins) < 200:
        if not wins or rng.random() < 0.5:
            wins.append((t, min(total, t + mark["every"])))
        t += mark["every"]
    return "+".join(f"between(t,{_fmt(a)},{_fmt(b)})" for a, b in wins)


def _export_merge(clips, name, outputs, extras, params, transition, tdur, blur, progress):
    venc, aenc, _ = _encoder(params)
    first = clips[0].info
    W, H = first.width - first.width % 2, first.height - first.height % 2
    F = round(first.fps or 25.0, 3)
    lengths, overlaps = _layout(clips, transition, tdur)
    xfade = TRANSITIONS.get(transition)
    sigma = BLUR_SIGMA.get(blur, BLUR_SIGMA["mid"]) * H / 720.0 if transition != "cut" else 0.0
    sigma_v = 0.0 if transition in HORIZONTAL else sigma
    mute, volume = extras.mute, extras.volume
    norm_v = (f"scale={W}:{H}:force_original_aspect_ratio=decrease,pad={W}:{H}:(ow-iw)/2:(oh-ih)/2,"
              f"setsar=1,fps={_fmt(F)},format=yuv420p")
    args, graph = [], []
    for i, clip in enumerate(clips):
        progress("cut", force=True, i=i + 1, n=len(clips), pct=5.0 * (i + 1) / len(clips))
        inputs, lead = procs.input_at(clip.info, clip.src, clip.start, clip.duration)
        args += inputs
        chain = f"[{i}:v:0]{_dropped(lead)}{norm_v},trim=duration={_fmt(lengths[i])},setpts=PTS-STARTPTS"
        if sigma > 0:
            # Blur the tail of a clip and the head of the next where they overlap.
            spans = []
            if i > 0 and overlaps[i - 1] > 0:
                spans.append((0.0, overlaps[i - 1]))
            if overlaps[i] > 0:
                spans.append((lengths[i] - overlaps[i], lengths[i]))
            for a, b in spans:
                chain += f",gblur=sigma={_fmt(sigma)}:sigmaV={_fmt(sigma_v)}:enable='between(t,{_fmt(a)},{_fmt(b)})'"
        graph.append(chain + f"[v{i}]")
        graph.append(_original_audio(clip, i, lengths[i], mute, volume, f"a{i}", lead))
    n_in = len(clips)
    if all(o == 0 for o in overlaps):
        pairs = "".join(f"[v{i}][a{i}]" for i in range(len(clips)))
        graph.append(f"{pairs}concat=n={len(clips)}:v=1:a=1[cv][ca]")
        cut_len = sum(lengths)
    else:
        cur_v, cur_a, cut_len = "[v0]", "[a0]", lengths[0]
        for k in range(1, len(clips)):
            o = overlaps[k - 1]
            if o > 0:
                graph.append(f"{cur_v}[v{k}]xfade=transition={xfade}:duration={_fmt(o)}:"
                             f"offset={_fmt(cut_len - o)}[xv{k}]")
                graph.append(f"{cur_a}[a{k}]acrossfade=d={_fmt(o)}:c1=tri:c2=tri[xa{k}]")
            else:
                graph.append(f"{cur_v}{cur_a}[v{k}][a{k}]concat=n=2:v=1:a=1[xv{k}][xa{k}]")
            cur_v, cur_a, cut_len = f"[xv{k}]", f"[xa{k}]", cut_len + lengths[k] - o
        graph.append(f"{cur_v}null[cv]")
        graph.append(f"{cur_a}anull[ca]")

    intro = extras.intro
    vlabel, alabel = "[cv]", "[ca]"
    if intro > 0:
        # The cover intro: the frame of the cut at `coverSec`, held, with the
        # cover title picture over it.
        at = _clamp(extras.cover_sec, 0.0, max(0.0, cut_len - 0.05))
        clip, local = _clip_at(clips, lengths, overlaps, at)
        inputs, lead = procs.input_at(clip.info, clip.src, clip.start + local, 1)
        args += inputs
        frames = max(1, int(round(intro * F)))
        graph.append(f"[{n_in}:v:0]{_dropped(lead)}{norm_v},trim=end_frame=1,loop=loop={frames - 1}:size=1:start=0,"
                     f"setpts=N/({_fmt(F)}*TB)[iv0]")
        n_in += 1
        if extras.cover_png:
            args += ["-i", procs.local_input(extras.cover_png)]
            graph.append(f"[{n_in}:v:0]scale={W}:{H},format=rgba[title]")
            graph.append("[iv0][title]overlay=0:0:format=auto,format=yuv420p[iv]")
            n_in += 1
        else:
            graph.append("[iv0]null[iv]")
        graph.append(f"anullsrc=r={RATE}:cl={LAYOUT},atrim=0:{_fmt(frames / F)}[ia]")
        graph.append("[iv][ia][cv][ca]concat=n=2:v=1:a=1[mv][ma]")
        intro = frames / F
        vlabel, alabel = "[mv]", "[ma]"
    total = intro + cut_len

    for j, mark in enumerate(extras.watermarks):
        # The box the studio lays out: 230 px of a 1920 px picture at scale 1 (at least 16 px), the
        # image's shape for its height, its centre moved in as far as keeps it inside the picture.
        args += ["-i", procs.local_input(mark["path"])]
        width = max(16, int(round(WATERMARK_WIDTH * mark["scale"] * W)))
        graph.append(f"[{n_in}:v:0]scale={width}:-2,format=rgba,colorchannelmixer=aa={_fmt(mark['opacity'])}[wm{j}]")
        enable = f":enable='{_random_windows(mark, total)}'" if mark["random"] else ""
        graph.append(f"{vlabel}[wm{j}]overlay=x='max(0,min({_fmt(mark['x'] * W)}-overlay_w/2,W-overlay_w))':"
                     f"y='max(0,min({_fmt(mark['y'] * H)}-overlay_h/2,H-overlay_h))'{enable}[w{j}]")
        vlabel = f"[w{j}]"
        n_in += 1

    chains, extra, labels = _layer_chains(extras.layers, n_in, 0.0, cut_len, intro)
    args += extra
    graph += chains
    graph.append(_mix(alabel, labels, "aout"))
    graph.append(f"{vlabel}null[vout]")
    out = outputs.new()
    args += ["-filter_complex", ";".join(graph), "-map", "[vout]", "-map", "[aout]", *venc, *aenc,
             "-r", _fmt(F), "-map_metadata", "-1", "-movflags", "+faststart", "-f", "mp4",
             procs.new_output(out)]
    label = TRANSITION_LABELS.get(transition, transition)
    note = f"{label} · {len(clips)} 段" if transition == "cut" else f"{label} {_fmt(max(overlaps))}s · {len(clips)} 段"
    procs.run_ffmpeg(args, "合并成片", duration=total, output=out,
                     on_progress=lambda f: progress("merge", note=note, pct=5.0 + 90.0 * f))
    return outputs.place(out, name), total


def _clip_at(clips, lengths, overlaps, t):
    """The clip and its second at a time of the cut, as the export studio finds them: inside a
    transition the earlier clip until half the overlap, then the later one."""
    start = 0.0
    for i, clip in enumerate(clips):
        if t < start + lengths[i] - overlaps[i] / 2 or i == len(clips) - 1:
            return clip, _clamp(t - start, 0.0, max(0.0, lengths[i] - 0.05))
        start += lengths[i] - overlaps[i]
    return clips[-1], 0.0


def run(project_dir, flags):
    progress = Progress()
    progress("prep", pct=0)
    plan = project.read_json(flags["confirmed"], missing=None)
    if not isinstance(plan, dict):
        raise EngineError(f"没有可用的导出清单: {flags['confirmed']}")
    mode = flags.get("export-mode", plan.get("exportMode"))
    mode = "merge" if mode == "merge" else "separate"
    transition = flags.get("transition", plan.get("transition")) or "cut"
    if mode == "separate":
        transition = "cut"
    if transition != "cut" and transition not in TRANSITIONS:
        raise EngineError(f"不支持的转场: {transition}")
    tdur = flags.get("transition-dur", _num(plan.get("transitionDur"), 1.0))
    blur = flags.get("transition-blur", plan.get("transitionBlur")) or "mid"
    out_dir = os.path.abspath(flags["out"])
    os.makedirs(out_dir, exist_ok=True)
    params = project.load_params(project_dir)
    clips = _clips(project_dir, plan, flags["events"], params,
                   _encoder(params)[2] if mode == "separate" else 0.0)
    if not clips:
        raise EngineError("没有可合并的片段" if mode == "merge" else "没有可导出的片段")

    extras = Extras(project_dir, plan, mode)
    outputs = Outputs(out_dir)
    try:
        if mode == "merge":
            merged = plan.get("mergedOutputName")
            name = clean_output_name(merged if isinstance(merged, str) and merged.strip() else "goals_merged.mp4",
                                     "goals_merged.mp4")
            final, total = _export_merge(clips, name, outputs, extras, params, transition, tdur, blur, progress)
            files = [{**_file_entry(final, name), "durationSec": round(total, 3)}]
        else:
            given = plan.get("outputNames") if isinstance(plan.get("outputNames"), list) else []
            names = [clean_output_name(given[i], f"{i:03d}_studio.mp4")
                     if i < len(given) and isinstance(given[i], str) else default_clip_name(i, c)
                     for i, c in enumerate(clips)]
            files = _export_separate(clips, names, outputs, extras, params, progress)
            final = None
    finally:
        outputs.discard()
    progress("finish", force=True, pct=99.0)
    progress("done", force=True, pct=100.0)
    return {"ok": True, "outDir": out_dir, "exportMode": mode, "transition": transition,
            "files": files, "fileCount": len(files), "merged": final}
