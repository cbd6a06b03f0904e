"""window.alert and window.confirm as native message boxes that answer asynchronously."""

import unittest

import harness


class Dialogs(harness.AppTest):
    home_name = "dialogs"

    def answer(self, script, *keys):
        before = harness.visible_windows()
        return harness.page_outcome(self.s, script, lambda: harness.press_key(harness.new_window(before, "the box"), *keys))

    def test_confirm_and_alert(self):
        self.assertEqual(self.answer("window.confirm('删除？')", "Escape"), {"ok": False})
        self.assertEqual(self.answer("window.confirm('删除？')", "Return"), {"ok": True})
        self.assertEqual(self.answer("window.alert('完成')", "Return"), {"ok": None})


if __name__ == "__main__":
    unittest.main()
