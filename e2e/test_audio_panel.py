"""Speech recognition from the audio panel in the real window, with whisper.cpp's whisper-cli
played by the stand-in of tests/fixtures/whisper (named by the settings, as a user names an
installed one): a video with sound is added to the sample project, 识别字幕 + 关键词 runs, and
the panel lists the keyword hits the recogniser's cues hold; a press on a hit seeks there and the
subtitle line over the preview shows that cue with its keyword marked."""

import os
import subprocess
import unittest

import harness
from harness import testid, wait_for

call = harness.korvane_call
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
STAND_IN = os.path.join(ROOT, "tests", "fixtures", "whisper", "whisper-cli")
VIDEO = "解说 D14.mp4"


class AudioPanel(harness.AppTest):
    @classmethod
    def setUpClass(cls):
        cls.home = harness.new_home("audio-panel")
        cls.sample = call(cls.home, "cmd_create_sample_project")
        video = os.path.join(cls.home, VIDEO)
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=9",
                        "-f", "lavfi", "-i", "sine=f=440:sample_rate=44100:d=9", "-c:v", "libx264", "-preset",
                        "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video], check=True)
        call(cls.home, "cmd_add_media_paths", {"id": cls.sample["id"], "paths": [video]})
        model = os.path.join(cls.home, "ggml-small.bin")
        with open(model, "wb") as f:
            f.write(b"\0" * 64)
        cls.app = harness.launch(cls.home, {"KORVANE_PYTHON": os.environ.get("KORVANE_PYTHON", "/usr/bin/python3"),
                                            "KORVANE_WHISPER_COMMAND": STAND_IN, "KORVANE_WHISPER_MODEL": model})
        cls.s = s = cls.app.session
        harness.open_from_home(s, cls.sample["id"])
        wait_for(s, f"return !!document.querySelector('{testid('media-panel')}')", "the media panel", 40)

    def test_recognition_lists_the_hits_and_the_line_shows_the_cue(self):
        s = self.s
        s.click(s.find(f'[data-testid="media-row"][data-media-row="{VIDEO}"] {testid("btn-media-pick")}'))
        wait_for(s, f"return document.querySelector('{testid('ws-chip-media')}')?.textContent === '{VIDEO}'", "the video chosen")
        s.click(s.find(testid("btn-mode-audio")))
        wait_for(s, f"return !!document.querySelector('{testid('audio-panel')}')", "the audio panel")
        s.click(s.find(testid("btn-audio-recognize")))
        # 9 s of sound: phrases at 0, 2, 4 and 6 s; "好球！" at 2 s and "球进了" at 4 s are hits
        toast = wait_for(s, f"""return [...document.querySelectorAll('{testid('toast')}')].map(t => t.textContent)
            .find(t => t.startsWith('识别完成') || t.includes('失败') || t.includes('跳过'))""", "the recognition's toast", 120)
        self.assertEqual(toast, "识别完成 · 关键词命中 2")
        hits = s.execute(f"""return [...document.querySelectorAll('{testid('audio-hit')}')].map(h =>
            [h.dataset.t, h.querySelector('.ws-candidate-main').textContent, h.querySelector('.ws-candidate-reason').textContent])""")
        self.assertEqual([(float(t), main.split(" · ")[1], text) for t, main, text in hits],
                         [(2.0, "好球", "好球！"), (4.0, "球进了", "球进了")])
        self.assertEqual(s.execute(f"return document.querySelector('{testid('audio-subs-state')}').textContent"), "已有")
        self.assertIn("whisper-cli", s.execute(f"return document.querySelector('{testid('audio-note')}').textContent"))
        project = call(self.home, "cmd_get_project", {"id": self.sample["id"]})
        self.assertTrue(project["status"]["subtitles"] and project["status"]["audio"], project["status"])

        s.click(s.find(f"{testid('audio-hit')}:nth-of-type(2)"))
        line = testid("ws-subtitle-line")
        wait_for(s, f"return document.querySelector('{line}')?.textContent === '球进了'", "the cue at the hit", 20)
        self.assertEqual(s.execute(f"return [...document.querySelectorAll('{line} mark')].map(m => m.textContent)"), ["球进了"])
        harness.screenshot(s, "workspace-audio-recognised")


if __name__ == "__main__":
    unittest.main()
