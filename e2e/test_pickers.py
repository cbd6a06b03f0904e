"""The native open-file dialog end to end: shown without blocking the page, cancelled with
Escape it answers [], a file chosen in it comes back as its path."""

import os
import unittest

import harness
from harness import invoke


class Pickers(harness.AppTest):
    home_name = "pickers"

    def pick(self, then):
        before = harness.visible_windows()

        def act():
            # The page is not blocked while the dialog is open.
            self.assertEqual(invoke(self.s, "cmd_camera_types")["ok"][0]["id"], "fixed")
            then(harness.file_dialog(before))

        return harness.page_outcome(self.s, "window.__KV_SHELL__.invoke('cmd_pick_media')", act)

    def test_cancel_answers_an_empty_list(self):
        self.assertEqual(self.pick(lambda w: harness.press_key(w, "Escape")), {"ok": []})

    def test_a_chosen_file_comes_back(self):
        path = os.path.join(self.home, "match one.mp4")
        with open(path, "w") as f:
            f.write("x")

        self.assertEqual(self.pick(lambda w: harness.choose_in_file_dialog(w, path)), {"ok": [path]})


if __name__ == "__main__":
    unittest.main()
