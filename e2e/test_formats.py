"""Every video a camera records, in the real window: small generated files in the containers
and codecs that cameras and recorders write (AVI with MJPEG, Xvid and DivX, MPEG-PS, MPEG-TS,
MKV with H.265 and FFV1, MOV, MP4 with H.264 and H.265, WebM with VP9) at 10, 25 and 30 frames
a second. For each: its length from the import, its picture in the preview (the X display shows
this file's frame at the second asked, checked against the frame ffmpeg decodes there), a full
scan started from the window, a frame grab and a separate export. Each file's picture has a hue
of its own that turns with time, so that neither another video nor another second passes.
A recorder's raw stream without a length scans to its end; an AVI in a codec nothing decodes
leaves the preview blank with its one sentence and is not tried again."""

import base64
import json
import os
import subprocess
import time
import unittest

import harness
from harness import invoke, wait_for

SECONDS = 4.0
AT = 2.0  # the second the preview is sent to

# name, frame rate, ffmpeg's encoding arguments (the container follows the name)
FORMATS = [
    ("cam_mjpeg.avi", 10, ["-c:v", "mjpeg", "-q:v", "3", "-pix_fmt", "yuvj420p"]),
    ("cam_xvid.avi", 25, ["-c:v", "mpeg4", "-vtag", "XVID", "-q:v", "3"]),
    ("cam_divx.avi", 25, ["-c:v", "msmpeg4", "-q:v", "3"]),
    ("dvr_mpeg2.mpg", 25, ["-c:v", "mpeg2video", "-q:v", "3", "-f", "mpeg"]),
    ("nvr_h264.ts", 30, ["-c:v", "libx264", "-pix_fmt", "yuv420p"]),
    ("cam_h265.mkv", 10, ["-c:v", "libx265", "-pix_fmt", "yuv420p", "-x265-params", "log-level=error"]),
    ("cam_ffv1.mkv", 25, ["-c:v", "ffv1"]),
    ("phone_h264.mov", 30, ["-c:v", "libx264", "-pix_fmt", "yuv420p"]),
    ("cam_h264.mp4", 25, ["-c:v", "libx264", "-pix_fmt", "yuv420p"]),
    ("cam_h265.mp4", 30, ["-c:v", "libx265", "-tag:v", "hvc1", "-pix_fmt", "yuv420p", "-x265-params", "log-level=error"]),
    ("cam_vp9.webm", 10, ["-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "1M"]),
]

# A recorder's raw MPEG-4 stream: no container, so no length that ffprobe can tell. A full scan
# runs chunk after chunk (30 s each here) to the end the engine reaches and keeps the length it
# found on the item.
RAW = ("dvr_raw.m4v", 25, ["-c:v", "mpeg4", "-q:v", "3", "-f", "m4v"])
RAW_SECONDS = 44.0

# A recorder's AVI in its maker's own codec (the MJPEG of this one retagged HKVS): no decoder
# knows it, neither GStreamer nor ffmpeg, so the preview shows nothing and says so.
PRIVATE = "dvr_private.avi"

W, H = 320, 240
SMALL = (32, 24)


def testid(name):
    return f'[data-testid="{name}"]'


def cache_folder():
    base = os.environ.get("KORVANE_TEST_CACHE") or os.path.join(harness.desktop().tmp, "cache")
    folder = os.path.join(base, "camera-formats-v1")
    os.makedirs(folder, exist_ok=True)
    return folder


def make_file(name, fps, args, hue, seconds=SECONDS):
    """One file of the matrix, made once into the test cache (written beside and renamed, so
    that a run stopped halfway leaves none half made); a hue of its own, turning 90 degrees a
    second."""
    path = os.path.join(cache_folder(), name)
    if not os.path.exists(path):
        graph = f"testsrc2=s={W}x{H}:r={fps}:d={seconds},hue=h={hue}+90*t"
        part = os.path.join(cache_folder(), "part-" + name)
        subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", graph,
                        *args, part], check=True, timeout=120)
        os.rename(part, path)
    return path


def make_private():
    path = os.path.join(cache_folder(), PRIVATE)
    if not os.path.exists(path):
        with open(make_file("mjpeg-" + PRIVATE, 10, FORMATS[0][2], 300), "rb") as f:
            data = f.read()
        assert data.count(b"MJPG") == 2, data.count(b"MJPG")  # the stream's handler and its picture's compression
        part = os.path.join(cache_folder(), "part-" + PRIVATE)
        with open(part, "wb") as f:
            f.write(data.replace(b"MJPG", b"HKVS"))
        os.rename(part, path)
    return path


def make_files():
    return [make_file(name, fps, args, i * 33) for i, (name, fps, args) in enumerate(FORMATS)]


def small_rgb(args, data=None):
    """ffmpeg's decoding of one picture, scaled to SMALL, as RGB bytes."""
    out = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", *args, "-frames:v", "1",
                          "-vf", f"scale={SMALL[0]}:{SMALL[1]}:flags=area", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         input=data, capture_output=True, check=True, timeout=60).stdout
    assert len(out) == SMALL[0] * SMALL[1] * 3, len(out)
    return out


def frame_of(path, t):
    return small_rgb(["-i", path, "-ss", f"{t:.3f}"])


def distance(a, b):
    """Mean absolute difference of two pictures, 0 to 255."""
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a)


class CameraFormats(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.paths = make_files()
        cls.home = harness.new_home("formats")
        sample = harness.korvane_call(cls.home, "cmd_create_sample_project")
        cls.pid = sample["id"]
        harness.korvane_call(cls.home, "cmd_seed_sample_calibration", {"id": cls.pid})
        # the sample's first camera's goals stand for the cameras of these files ("CAM")
        rois_path = os.path.join(cls.home, ".local/share/Korvane/projects", cls.pid, "config/rois.json")
        with open(rois_path) as f:
            rois = json.load(f)
        rois["CAM"] = rois[sorted(rois)[0]]
        with open(rois_path, "w") as f:
            json.dump(rois, f)
        cls.app = harness.launch_with_engine(cls.home)
        cls.s = cls.app.session
        # every file's own frame at AT, against which the frame grab is held
        cls.frames = {p: frame_of(p, AT) for p in cls.paths}
        cls.rows = []

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        if cls.rows:
            print("\nformat | opens | first frame | length shown | scan | export", flush=True)
            for row in cls.rows:
                print(" | ".join(str(v) for v in row), flush=True)

    def text(self, name):
        return self.s.execute(f"const e = document.querySelector('{testid(name)}'); return e ? e.textContent : null")

    def click(self, css, what):
        harness.click_when_ready(self.s, css, what)

    def screen_picture(self):
        """The preview's picture on the X display (the video letterboxed in the player area),
        scaled to SMALL."""
        s = self.s
        left, top, width, height, vw, vh = s.execute("""const r = document.getElementById('player').getBoundingClientRect();
            return [r.left, r.top, r.width, r.height, window.innerWidth, window.innerHeight]""")
        g = dict(line.split("=", 1) for line in harness.xdotool("getwindowgeometry", "--shell", harness.main_window(s)).split())
        ox, oy = int(g["X"]) + int(g["WIDTH"]) - vw, int(g["Y"]) + int(g["HEIGHT"]) - vh
        scale = min(width / W, height / H)
        w, h = int(W * scale) - 6, int(H * scale) - 6
        x, y = int(ox + left + (width - W * scale) / 2) + 3, int(oy + top + (height - H * scale) / 2) + 3
        return small_rgb(["-f", "x11grab", "-video_size", f"{w}x{h}", "-i", f"{harness.desktop().display}+{x},{y}"])

    def window_shot(self, name):
        """The window as the X display shows it, native video included, to $KV_E2E_SHOTS/<name>.png."""
        folder = os.environ.get("KV_E2E_SHOTS", "")
        if not folder:
            return
        os.makedirs(folder, exist_ok=True)
        g = dict(line.split("=", 1) for line in harness.xdotool("getwindowgeometry", "--shell", harness.main_window(self.s)).split())
        subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "x11grab",
                        "-video_size", f"{g['WIDTH']}x{g['HEIGHT']}", "-i", f"{harness.desktop().display}+{g['X']},{g['Y']}",
                        "-frames:v", "1", os.path.join(folder, f"{name}.png")], check=True, timeout=60)

    def pick(self, name):
        s = self.s
        row = f'[data-testid="media-row"][data-media-row="{name}"]'
        # the list is longer than its pane: the row scrolled into view, as the wheel brings it
        # (a row half under the pane's edge is not scrolled by the click itself)
        wait_for(s, f"return !!document.querySelector('{row}')", f"the row of {name}")
        s.execute(f"document.querySelector('{row}').scrollIntoView({{block: 'nearest'}})")
        self.click(f'{row} {testid("btn-media-pick")}', f"the row of {name}")
        wait_for(s, f"""const b = document.querySelector('[data-media-row="{name}"] [data-testid="btn-media-pick"]');
            return b && b.getAttribute('aria-pressed') === 'true'""", f"{name} chosen")

    def check_preview(self, path, name, at_middle=AT):
        """Chooses the video and checks its picture at the middle of its ruler (`at_middle`
        seconds); answers (how it opened, seconds to the first frame)."""
        s = self.s
        before = invoke(s, "cmd_preview_status")["ok"].get("path")
        cache = os.path.join(self.home, ".local/share/Korvane/preview_cache")
        started = time.monotonic()
        self.pick(name)

        def playing_this():
            if self.text("ws-preview-failed"):
                return "failed"
            played = invoke(s, "cmd_preview_status")["ok"].get("path") or ""
            mine = played == os.path.realpath(path) or (played != before and os.path.dirname(played) == cache)
            return played if mine and not s.execute(f"return !!document.querySelector('{testid('ws-chip-loading')}')") else None
        played = harness.wait_until(playing_this, 180, f"the preview of {name}", step=0.1)
        first_frame = time.monotonic() - started
        self.assertNotEqual(played, "failed", self.text("ws-preview-failed"))
        way = "direct" if played == os.path.realpath(path) else "transcode" if played.endswith(".h264.mp4") else "remux"
        # the middle of the ruler, as a user sends the play head there, once the timeline has the
        # length (of a video the probe could not measure, the player's)
        wait_for(s, f"""return document.querySelector('{testid('timeline-video-bar')}')?.textContent
            === {json.dumps(f"{name} · {at_middle * 2:.1f} 秒")}""", f"{name}'s length on the timeline", 30)
        s.click(s.find(testid("timeline-ruler")))
        at = harness.wait_until(lambda: (lambda st: st["t"] if abs(st["t"] - at_middle) < 0.2 and not st["playing"] else None)(
            invoke(s, "cmd_preview_status")["ok"]), 30, f"{name}'s play head near {at_middle} s")
        own = frame_of(path, at)
        # (another video that ends sooner would stand at its last frame)
        others = [frame_of(p, min(at, SECONDS - 0.2)) for p in self.paths if p != path]
        early = frame_of(path, 0)

        def settled():
            shot = self.screen_picture()
            return shot if distance(shot, own) < min(distance(shot, o) for o in others) / 2 and \
                distance(shot, own) < distance(shot, early) / 2 else None
        try:
            shot = harness.wait_until(settled, 30, f"{name}'s frame at {at:.2f} s on the screen", step=0.5)
        except TimeoutError:
            shot = self.screen_picture()
            self.fail(f"{name}: the screen is {distance(shot, own):.1f} from its frame at {at:.2f} s, "
                      f"{min(distance(shot, o) for o in others):.1f} from another video's, {distance(shot, early):.1f} from its start")
        self.assertLess(distance(shot, own), 24, name)
        return way, first_frame

    def start_full_scan(self, name, plan, shot=None):
        """The scan panel in full mode, started once its plan line (`t` in the page script
        `plan`) reads as it should; the panel then goes to the screenshot `shot`, if given."""
        s = self.s
        self.click(testid("btn-mode-scan"), "扫描")
        wait_for(s, f"return document.querySelector('{testid('scan-route')}')?.dataset.route === 'local'", "the local route", 180)
        if s.execute(f"return document.querySelector('{testid('scan-mode-full')}').checked") is False:
            self.click(testid("scan-mode-full"), "全片")
        wait_for(s, f"const t = document.querySelector('{testid('scan-plan-line')}')?.textContent; return !!t && ({plan})",
                 f"a full plan of {name}", 60)
        if shot:
            harness.screenshot(s, shot)
        self.click(testid("btn-scan-start"), "开始扫描")

    def scan_from_the_window(self, name):
        """A full scan started in the scan panel; answers the coverage recorded for the video."""
        self.start_full_scan(name, "t.startsWith('将扫 1 段')")

        def covered():
            failed = [h for h in harness.korvane_call(self.home, "cmd_list_job_history", {"id": self.pid})["items"]
                      if h.get("source") == "plan" and h.get("status") == "failed" and h.get("videoName") == name]
            self.assertFalse(failed, failed and failed[0].get("error"))
            ranges = harness.korvane_call(self.home, "cmd_get_scan_coverage", {"id": self.pid})["videos"].get(name, {}).get("ranges", [])
            return ranges if ranges and ranges[-1][1] >= SECONDS - 0.2 else None
        ranges = harness.wait_until(covered, 240, f"the scan of {name} covering the video", step=1)
        self.click(testid("btn-ws-brand"), "the way back to the media")
        return ranges

    def open_project(self):
        """The project's workspace opened anew, from the login screen or from the workspace."""
        s = self.s
        if s.execute(f"return !!document.querySelector('{testid('btn-skip-login')}')"):
            harness.open_from_home(s, self.pid)
        else:
            self.click(testid("btn-ws-home"), "首页")
            card = harness.wait_project_card(s, self.pid)
            self.click(f'{card} {testid("btn-home-project-open")}', "打开")
        wait_for(s, f"return !!document.querySelector('{testid('btn-jobs')}')", "the workspace", 120)

    def scan_to_the_end(self, name):
        """A full scan of a video of unknown length started in the scan panel, to its end;
        answers the plan's history entry."""
        s = self.s
        # 30 s chunks (setup: the shortest a user can set), written once the workspace is up
        s.execute("localStorage.setItem('korvane.editorSettings.v1', JSON.stringify("
                  "Object.assign(JSON.parse(localStorage.getItem('korvane.editorSettings.v1') || '{}'), {scanChunkSec: 30})))")
        self.start_full_scan(name, "t === '片长未知，将每 30s 一段扫到片尾'", "scan-panel-unknown-length")
        # how long it runs is not known: a large task, confirmed first
        self.click(testid("btn-scan-confirm-start"), "the large-task confirmation")

        def ended():
            plans = [h for h in harness.korvane_call(self.home, "cmd_list_job_history", {"id": self.pid})["items"]
                     if h.get("source") == "plan" and h.get("videoName") == name and h.get("status") != "running"]
            return plans[0] if plans else None
        entry = harness.wait_until(ended, 240, f"the scan of {name} ended", step=1)
        self.assertEqual(entry.get("status"), "done", entry.get("error"))
        return entry

    def export_separately(self, name):
        """A clip of the video exported separately, as the studio plans it; answers the file's length."""
        s = self.s
        stem = os.path.splitext(name)[0]
        out = os.path.join(self.home, "exports", name)
        os.makedirs(out, exist_ok=True)
        saved = invoke(s, "cmd_save_confirmed", {"payload": {"id": self.pid, "exportMode": "separate", "transition": "cut",
                                                              "clips": [{"video": name, "start": 0.5, "end": 3.0, "t_sec": 1.5}]}})
        self.assertIn("ok", saved, saved)
        started = invoke(s, "cmd_job_start", {"payload": {"id": self.pid, "command": "export-clips", "eventsFile": f"events_{stem}.json",
                                                         "exportMode": "separate", "transition": "cut", "outDir": out}})
        self.assertIn("ok", started, started)
        job = started["ok"]["jobId"]
        end = harness.wait_until(lambda: (lambda r: r if r.get("status") not in ("running", "queued") else None)(
            invoke(s, "cmd_job_poll", {"jobId": job})["ok"]), 180, f"the export of {name}", step=0.5)
        self.assertEqual(end.get("status"), "done", end)
        files = [f for f in os.listdir(out) if f.endswith(".mp4")]
        self.assertEqual(len(files), 1, files)
        length = float(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                       os.path.join(out, files[0])], capture_output=True, text=True, check=True).stdout)
        self.assertAlmostEqual(length, 2.5, delta=0.4)
        return length

    def test_every_format_imports_plays_scans_grabs_and_exports(self):
        s = self.s
        added = invoke(s, "cmd_add_media_paths", {"id": self.pid, "paths": self.paths})
        self.assertIn("ok", added, added)
        lengths = {m["name"]: m.get("durationSec") for m in added["ok"]["media"]}
        harness.open_from_home(s, self.pid)
        wait_for(s, f"return !!document.querySelector('{testid('btn-jobs')}')", "the workspace", 120)
        for path in self.paths:
            name = os.path.basename(path)
            with self.subTest(name):
                self.assertAlmostEqual(lengths[name], SECONDS, delta=0.15)
                way, first_frame = self.check_preview(path, name)
                shown = self.text("timeline-video-bar")
                self.assertEqual(shown, f"{name} · {SECONDS:.1f} 秒")
                if name == "cam_divx.avi":
                    self.window_shot("workspace-divx-avi")
                grab = invoke(s, "cmd_grab_frame", {"payload": {"id": self.pid, "videoPath": path, "t": AT}})
                self.assertIn("ok", grab, grab)
                picture = base64.b64decode(grab["ok"]["dataUrl"].split(",", 1)[1])
                self.assertLess(distance(small_rgb(["-i", "-"], picture), self.frames[path]), 24, f"{name}'s grab")
                ranges = self.scan_from_the_window(name)
                exported = self.export_separately(name)
                self.rows.append((name, way, f"{first_frame:.1f} s", shown.split(" · ")[1],
                                  f"{ranges[0][0]:.1f}–{ranges[-1][1]:.1f} s", f"{exported:.1f} s clip"))

    def test_the_full_scan_of_a_video_without_a_length_runs_to_its_end(self):
        s = self.s
        name, fps, args = RAW
        path = make_file(name, fps, args, len(FORMATS) * 33, RAW_SECONDS)
        added = invoke(s, "cmd_add_media_paths", {"id": self.pid, "paths": [path]})
        self.assertIn("ok", added, added)
        self.assertEqual(next(m for m in added["ok"]["media"] if m["name"] == name).get("durationSec"), 0)
        self.open_project()
        # the player's copy tells a length: the ruler's middle
        way, first_frame = self.check_preview(path, name, RAW_SECONDS / 2)
        grab = invoke(s, "cmd_grab_frame", {"payload": {"id": self.pid, "videoPath": path, "t": AT}})
        self.assertIn("ok", grab, grab)
        picture = base64.b64decode(grab["ok"]["dataUrl"].split(",", 1)[1])
        self.assertLess(distance(small_rgb(["-i", "-"], picture), frame_of(path, AT)), 24, f"{name}'s grab")

        entry = self.scan_to_the_end(name)
        chunks = [[t["startSec"], t["endSec"]] for t in entry["subtasks"]]
        self.assertEqual(len(chunks), 2, chunks)
        self.assertEqual(chunks[0], [0, 30])
        ranges = harness.korvane_call(self.home, "cmd_get_scan_coverage", {"id": self.pid})["videos"][name]["ranges"]
        self.assertEqual(len(ranges), 1, ranges)
        self.assertEqual(ranges[0][0], 0)
        self.assertAlmostEqual(ranges[0][1], RAW_SECONDS, delta=0.2)
        found = next(m for m in harness.korvane_call(self.home, "cmd_get_project", {"id": self.pid})["media"] if m["name"] == name)
        self.assertAlmostEqual(found["durationSec"], ranges[0][1], delta=0.001)
        # the timeline shows the length the scan found, not the player's
        shown = wait_for(s, f"""const t = document.querySelector('{testid('timeline-video-bar')}')?.textContent;
            return t === {json.dumps(f"{name} · {found['durationSec']:.1f} 秒")} ? t : null""", "the length found on the timeline", 30)
        self.click(testid("btn-ws-brand"), "the way back to the media")
        exported = self.export_separately(name)
        self.rows.append((name, way, f"{first_frame:.1f} s", f"{shown.split(' · ')[1]}（扫描得出）",
                          f"{ranges[0][0]:.1f}–{ranges[-1][1]:.1f} s in {len(chunks)} chunks", f"{exported:.1f} s clip"))

    def test_the_preview_of_a_video_nothing_decodes_is_blank_with_its_sentence(self):
        s = self.s
        broken = make_private()
        shown = next(p for p in self.paths if p.endswith("cam_h264.mp4"))
        have = {m["name"] for m in harness.korvane_call(self.home, "cmd_get_project", {"id": self.pid})["media"]}
        missing = [p for p in (shown, broken) if os.path.basename(p) not in have]
        if missing:
            self.assertIn("ok", invoke(s, "cmd_add_media_paths", {"id": self.pid, "paths": missing}))
        self.open_project()
        sentence = f"无法预览「{PRIVATE}」（AVI · 未知编码 HKVS）：这段视频解不出画面，检测与导出也无法进行，请转成 MP4 后重新导入"
        real = os.path.realpath(broken)

        def tries():
            log = self.app.output()
            return {"direct": log.count(f"preview of {real} (direct)"), "remux": log.count(f"preview remux of {real}"),
                    "transcode": log.count(f"preview transcode of {real} failed")}

        def choose_broken():
            self.pick(PRIVATE)
            return wait_for(s, f"""const e = document.querySelector('{testid('ws-preview-failed')}');
                return e && !e.hidden && e.textContent""", f"the sentence of {PRIVATE}", 120)

        def check_blank(what):
            # the player holds nothing, and the area shows no picture, least of all the other video's
            # (the close, sent as the sentence shows, lands a moment later)
            harness.wait_until(lambda: not invoke(s, "cmd_preview_status")["ok"].get("path"), 5, f"{what}: the player closed")
            shot = self.screen_picture()
            pixels = [shot[i:i + 3] for i in range(0, len(shot), 3)]
            ground = max(set(pixels), key=pixels.count)
            plain = sum(distance(p, ground) < 8 for p in pixels) / len(pixels)
            self.assertGreater(plain, 0.8, f"{what}: {plain:.2f} of the area is its ground")
            self.assertGreater(distance(shot, frame_of(shown, AT)), 40, what)

        self.check_preview(shown, os.path.basename(shown))
        self.assertEqual(choose_broken(), sentence)
        check_blank("the first choice")
        self.window_shot("workspace-preview-undecodable")
        self.assertEqual(tries(), {"direct": 1, "remux": 0, "transcode": 1})

        # chosen again, after another video, and in the project opened anew: told, not tried again
        self.check_preview(shown, os.path.basename(shown))
        self.assertEqual(choose_broken(), sentence)
        check_blank("the second choice")
        self.open_project()
        self.assertEqual(choose_broken(), sentence)
        check_blank("the choice in the project opened anew")
        self.assertEqual(tries(), {"direct": 1, "remux": 0, "transcode": 1})


if __name__ == "__main__":
    unittest.main()
