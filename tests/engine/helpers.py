"""Shared fixtures of the engine tests: engine runs, small projects and
small generated videos."""

import atexit
import fcntl
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ENGINE_DIR = os.environ.get("KORVANE_ENGINE_DIR") or os.path.join(ROOT, "engine")
JOB = os.path.join(ENGINE_DIR, "job.py")
PYTHON = os.environ.get("KORVANE_PYTHON") or sys.executable
sys.path.insert(0, ENGINE_DIR)
# The native scan kernel, as job.py finds it.
NATIVE_DIR = os.environ.get("KORVANE_ENGINE_NATIVE")
if NATIVE_DIR:
    sys.path.insert(1, NATIVE_DIR)


class Run:
    def __init__(self, code, stdout, stderr):
        self.code, self.stdout, self.stderr = code, stdout, stderr
        self.lines = [line for line in stdout.splitlines() if line.strip()]
        self.records = [json.loads(line) for line in self.lines]
        self.result = self.records[-1] if self.records else None
        self.progress = [r for r in self.records if r.get("type") == "progress"]


def engine_argv(project, command, **flags):
    argv = [PYTHON, JOB, "--project", project, command]
    for name, value in flags.items():
        argv += ["--" + name.replace("_", "-"), str(value)]
    return argv


def run_engine(project, command, env=None, **flags):
    """One engine run to its end; `env` is set on top of this process's environment."""
    proc = subprocess.run(engine_argv(project, command, **flags), stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, cwd=ENGINE_DIR, timeout=600,
                          env=dict(os.environ, **env) if env else None)
    return Run(proc.returncode, proc.stdout, proc.stderr)


def make_project(root, media=(), rois=None, params=None, confirmed=None):
    """A project folder whose media items link the given video files."""
    os.makedirs(os.path.join(root, "config"), exist_ok=True)
    os.makedirs(os.path.join(root, "out"), exist_ok=True)
    items = [{"name": os.path.basename(p), "path": os.path.join(root, "media", os.path.basename(p)),
              "source": p} for p in media]
    write_json(os.path.join(root, "project.json"), {"id": os.path.basename(root), "media": items})
    if rois is not None:
        write_json(os.path.join(root, "config", "rois.json"), rois)
    if params is not None:
        write_json(os.path.join(root, "config", "params.json"), params)
    if confirmed is not None:
        write_json(os.path.join(root, "out", "confirmed.json"), confirmed)
    return root


def write_json(path, value):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f, ensure_ascii=False)


def read_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def make_video(path, seconds, size="320x240", fps=25, gop=None, audio=True, preset="ultrafast"):
    """A test-pattern video; `gop` frames between keyframes (fixed). Presets
    above "ultrafast" use B-frames, as cameras' encoders do."""
    args = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
            f"testsrc2=s={size}:r={fps}:d={seconds}"]
    if audio:
        args += ["-f", "lavfi", "-i", f"sine=f=440:sample_rate=44100:d={seconds}"]
    args += ["-c:v", "libx264", "-preset", preset, "-pix_fmt", "yuv420p"]
    if gop:
        args += ["-g", str(gop), "-keyint_min", str(gop), "-sc_threshold", "0"]
    args += ["-c:a", "aac", "-shortest"] if audio else ["-an"]
    subprocess.run(args + [path], check=True)
    return path


# Generated fixtures that several test classes (and the cv2 run of the detection tests) share,
# made once per build tree; outside CTest, once per process.
CACHE_DIR = os.environ.get("KORVANE_TEST_CACHE")


def cached_folder(what, make, args, inputs=()):
    """The folder `make(folder)` fills from `args` and the files `inputs`, made once for the same
    arguments, inputs (by size and time) and generator while other test processes wait on it; it
    is shared, so its users only read it."""
    if not CACHE_DIR:
        folder = tempfile.mkdtemp(prefix=f"korvane-{what}-")
        atexit.register(shutil.rmtree, folder, True)
        make(folder)
        return folder
    stamp = [what, [str(a) for a in args]]
    for path in inputs:
        st = os.stat(path)
        stamp.append([path, st.st_size, st.st_mtime_ns])
    key = hashlib.sha256(json.dumps(stamp).encode()).hexdigest()[:16]
    folder = os.path.join(CACHE_DIR, f"{what}-{key}")
    os.makedirs(CACHE_DIR, exist_ok=True)
    with open(os.path.join(CACHE_DIR, f"{what}.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.isdir(folder):
            for name in os.listdir(CACHE_DIR):  # what an older generator or input made
                if name.startswith(f"{what}-"):
                    shutil.rmtree(os.path.join(CACHE_DIR, name), ignore_errors=True)
            part = folder + ".part"
            os.makedirs(part)
            make(part)
            os.rename(part, folder)
    return folder


def people_clip(seed, codec, size, fps, seconds):
    """The folder of one generated goal-mouth video with people, made once per build."""
    generator = os.path.join(ROOT, "samples", "generate.py")
    args = ["--people", "--seed", str(seed), "--codec", codec, "--size", size, "--fps", str(fps),
            "--duration", str(seconds)]
    return cached_folder(
        f"people_{seed}", lambda out: subprocess.run([PYTHON, generator, *args, "--out", out], check=True,
                                                     stdout=subprocess.DEVNULL),
        args, inputs=[generator, os.path.join(ROOT, "samples", "people.py"),
                      os.path.join(ENGINE_DIR, "config", "params.json")])


# Recorder streams as DVRs and NVRs write them: no index, a keyframe every 10 s, with sound.
RECORDER_STREAMS = {
    "nvr.ts": ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "250", "-keyint_min", "250",
               "-sc_threshold", "0", "-c:a", "aac", "-f", "mpegts"],
    "dvr.mpg": ["-c:v", "mpeg2video", "-q:v", "4", "-g", "250", "-c:a", "mp2", "-f", "mpeg"],
}
RECORDER_KEYFRAME_SEC = 10.0


def recorder_streams():
    """The folder of the recorder streams, 40 s of 320x240 at 25 frames a second, made once."""
    def make(folder):
        for name, args in RECORDER_STREAMS.items():
            subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=40",
                            "-f", "lavfi", "-i", "sine=f=440:d=40", *args, os.path.join(folder, name)], check=True)
    return cached_folder("recorder_streams", make, [RECORDER_STREAMS], inputs=[__file__])


def frame_at(path, t):
    """The picture at second t, decoded from the file's start, as signed numbers."""
    import numpy as np

    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-ss", f"{t:.3f}", "-frames:v", "1",
                          "-f", "rawvideo", "-pix_fmt", "gray", "-"], capture_output=True, check=True).stdout
    return np.frombuffer(out, np.uint8).astype(np.int16)


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-print_format", "json", "-show_format",
                          "-show_streams", path], check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def duration(path):
    return float(probe(path)["format"]["duration"])


def sample_dir():
    """The sample folder the samples target generates; tests that need it
    are skipped when it is not named."""
    folder = os.environ.get("KORVANE_SAMPLE_DIR")
    if not folder or not os.path.isfile(os.path.join(folder, "truth.json")):
        reason = f"KORVANE_SAMPLE_DIR ({folder}) does not name a generated sample folder"
        if os.environ.get("KORVANE_REQUIRE_SAMPLES"):
            raise AssertionError(reason)
        raise unittest.SkipTest(reason)
    return folder


def assert_one_result_last(test, run):
    """Every line is JSON, exactly one line carries "ok", and it is last."""
    with_ok = [i for i, r in enumerate(run.records) if "ok" in r]
    test.assertEqual(with_ok, [len(run.records) - 1], run.stdout + run.stderr)
    for r in run.records[:-1]:
        test.assertEqual(r.get("type"), "progress", r)


class TempDirCase(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="korvane-engine-")
        self.tmp = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def assertOneResultLast(self, run):
        assert_one_result_last(self, run)


def tools_only_bin(folder):
    """A folder holding links to the tools the engine runs (ffmpeg, ffprobe, setpriv) and
    nothing else, to stand for a search path on which no other command is found."""
    os.makedirs(folder, exist_ok=True)
    for tool in ("ffmpeg", "ffprobe", "setpriv"):
        found = shutil.which(tool)
        if found and not os.path.exists(os.path.join(folder, tool)):
            os.symlink(found, os.path.join(folder, tool))
    return folder
