"""window.alert and window.confirm as native message boxes that answer asynchronously."""

import unittest

import harness


class Dialogs(harness.AppTest):
    home_name = "dialogs"

    def answer(self, script, *keys):
        before = harness.visible_windows()
        self.s.execute("window.__kvBox = null;"
                       f"Promise.resolve({script}).then(v => window.__kvBox = {{ok: v === undefined ? null : v}},"
                       " e => window.__kvBox = {err: String(e)});")
        harness.press_key(harness.new_window(before, "the box"), *keys)
        return harness.wait_until(lambda: self.s.execute("return window.__kvBox"), 10, "the answer")

    def test_confirm_and_alert(self):
        self.assertEqual(self.answer("window.confirm('删除？')", "Escape"), {"ok": False})
        self.assertEqual(self.answer("window.confirm('删除？')", "Return"), {"ok": True})
        self.assertEqual(self.answer("window.alert('完成')", "Return"), {"ok": None})


if __name__ == "__main__":
    unittest.main()
