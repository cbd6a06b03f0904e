"""The home screen in the real window: a fresh profile that skips the login lists the sample
project with its cover, and deleting it from home moves it to the trash on disk."""

import os
import unittest

import harness
from harness import wait_for


call = harness.korvane_call


class Home(harness.AppTest):
    home_name = "home-screen"

    @classmethod
    def setUpClass(cls):
        cls.home = harness.new_home(cls.home_name)
        cls.sample = call(cls.home, "cmd_create_sample_project")
        # the engine grabs the covers, with the interpreter that has its modules
        cls.app = harness.launch(cls.home, {"KORVANE_PYTHON": os.environ.get("KORVANE_PYTHON", "/usr/bin/python3")})
        cls.s = cls.app.session

    def test_sample_listed_then_deleted_to_trash(self):
        s = self.s
        pid = self.sample["id"]
        card = f'[data-testid="home-project-card"][data-project-id="{pid}"]'
        # A fresh profile opens on the login screen; skipping it reaches home.
        wait_for(s, "return !!document.querySelector('[data-testid=\"btn-skip-login\"]')", "the login screen")
        s.click(s.find('[data-testid="btn-skip-login"]'))
        wait_for(s, f"return !!document.querySelector('{card}')", "the sample project's card")
        name = s.execute(f"return document.querySelector('{card} [data-testid=\"home-project-name\"]').textContent")
        self.assertEqual(name, self.sample["name"])
        # The cover is a frame the engine grabbed from the sample video.
        cover = wait_for(s, f"""const t = document.querySelector('{card} .project-thumb');
            return t && t.dataset.hasCover === '1' ? t.style.backgroundImage : null""", "the sample's cover", timeout=90)
        self.assertIn("data:image/jpeg;base64,", cover)

        for theme in ("dark", "light"):
            if theme == "light":
                s.click(s.find('[data-testid="btn-theme-toggle"]'))
            wait_for(s, f"""const el = document.documentElement;
                return el.dataset.theme === '{theme}' && !el.style.getPropertyValue('--theme-r')""", f"the {theme} theme")
            png = harness.screenshot(s, f"home-{theme}")
            self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")

        # Delete with real clicks; the shell's confirm is a native box answered with Return.
        before = harness.visible_windows()
        s.click(s.find(f'{card} [data-testid="btn-home-project-delete"]'))
        harness.press_key(harness.new_window(before, "the confirm box"), "Return")
        wait_for(s, f"return !document.querySelector('{card}') && [...document.querySelectorAll('[data-testid=\"toast\"]')]"
                 ".some(t => t.textContent === '已移到本机回收站')", "the card gone and the toast")
        # the list is read again after the delete: its count says "加载中…" until the answer is in
        wait_for(s, "return document.querySelector('[data-testid=\"home-local-count\"]').textContent === '0 个'", "the count 0 个")
        trash = call(self.home, "cmd_trash_list")
        entries = [e for e in trash["items"] if e["kind"] == "project" and (e.get("meta") or {}).get("projectId") == pid]
        self.assertEqual(len(entries), 1, trash)
        self.assertEqual(call(self.home, "cmd_list_projects"), [])


if __name__ == "__main__":
    unittest.main()
