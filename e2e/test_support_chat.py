"""The support-chat window end to end: a local test page in its own window; Escape and deep
links reach the main page as "support-bridge"; a page on another host cannot send deep links."""

import os
import unittest

import harness
from harness import invoke

PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")
CLOSE = {"href": "korvane-bridge://close"}


class SupportChat(harness.AppTest):
    home_name = "support"

    @classmethod
    def setUpClass(cls):
        cls.pages = harness.PageServer(PAGES)
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.pages.close()

    def setUp(self):
        self.s.execute("window.__kvBridge = []; if (!window.__kvListening) { window.__kvListening = true;"
                       " window.__KV_SHELL__.listen('support-bridge', e => {"
                       # an earlier test's window reporting its end is not this test's
                       " if (e.payload.href !== 'korvane-bridge://closed') window.__kvBridge.push(e.payload); }); }")

    def tearDown(self):
        self.assertEqual(invoke(self.s, "close_support_chat_window"), {"ok": {"ok": True}})

    def wait_for(self, count):
        return harness.wait_for(self.s, f"const e = window.__kvBridge; return e.length >= {count} ? e : null",
                                f"{count} support-bridge events")

    def open(self, act):
        url = f"http://127.0.0.1:{self.pages.port}/support.html?act={act}"
        answer = invoke(self.s, "open_support_chat_window", {"url": f"  {url}  "})
        self.assertEqual(answer, {"ok": {"label": "support-chat", "ok": True, "url": url}})

    def test_deep_links_and_escape_reach_the_main_page(self):
        self.open("deeplinks")
        self.assertEqual(self.wait_for(2), [
            {"href": "korvane-bridge://openDeepLink?u=korvane%3A%2F%2Fproject%2Fabc"},
            {"href": "korvane://kit/k42"},
        ])
        harness.press_key(harness.window_named("^联系客服$"), "Escape")
        self.assertEqual(self.wait_for(3)[2:], [CLOSE])

    def test_a_page_on_another_host_sends_no_deep_link(self):
        # The page moves to localhost, asks for a deep link, then presses Escape: only the close
        # comes through, and it comes after the refused deep link would have.
        self.open("goforeign")
        self.assertEqual(self.wait_for(1), [CLOSE])


if __name__ == "__main__":
    unittest.main()
