"""Support chat and venue binding in the real window against the fake cloud: the account menu
opens the support window on the fake's support page, a card there opens the linked project in
the main window and closes the chat, and the window's own close button (a window manager's
delete request) gives the parked preview back; the venue view shows the identity code as a QR
code for a bind offer and follows the fake's staff confirming it. The machine may be loaded: every
wait is on a condition with room to spare, and toasts (shown for 2.5 s) are read from the page's
record of them, not looked for on screen."""

import ctypes
import subprocess
import unittest

import harness
from cloud_service import SignedInTest
from harness import record_toasts, toasts_since, wait_for, wait_toast_seen

call = harness.korvane_call
PARKED = "return document.documentElement.getAttribute('data-native-preview-parked')"


def testid(name):
    return f'[data-testid="{name}"]'


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


def press_close_button(window_id):
    """What a window manager sends when its close button is pressed: WM_DELETE_WINDOW."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(harness.desktop().display.encode())
    assert display, "no X display"
    event = _ClientMessage(type=33, window=int(window_id), format=32,  # ClientMessage
                           message_type=x.XInternAtom(display, b"WM_PROTOCOLS", 0))
    event.l[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(display, int(window_id), 0, 0, ctypes.byref(event))
    x.XFlush(display)
    x.XCloseDisplay(display)


class SupportVenue(SignedInTest):
    home_name = "support-venue"

    @classmethod
    def prepare(cls):
        token = cls.cloud.service("/api/spa/auth/login", {"userName": "coach", "password": "goal2026"})["token"]
        cls.key = cls.cloud.service("/api/spa/video/projects", {"name": "周六联赛"}, token)["project"]["project_key"]
        cls.sample = call(cls.home, "cmd_create_sample_project")
        call(cls.home, "cmd_update_project", {"payload": {"id": cls.sample["id"], "patch": {"cloudProjectKey": cls.key}}})

    def menu_item(self, name):
        s = self.s
        wait_for(s, f"return !!document.querySelector('#pane-home:not([hidden]) {testid('btn-account-menu')}')", "the account menu",
                 timeout=60)
        s.click(s.find(f"#pane-home {testid('btn-account-menu')}"))
        wait_for(s, f"return !document.querySelector('#pane-home {testid('account-panel')}').hidden", "the menu open")
        s.click(s.find(f"#pane-home {testid(name)}"))

    def support_windows(self):
        try:
            return [w for w in harness.xdotool("search", "--onlyvisible", "--name", "^联系客服$").split()]
        except subprocess.CalledProcessError:  # none
            return []

    def open_chat(self):
        before = self.support_windows()
        self.menu_item("btn-account-support")
        return harness.wait_until(lambda: [w for w in self.support_windows() if w not in before], 60, "the support window")[-1]

    def test_1_support_chat_links_into_the_project_and_closes(self):
        s, cloud = self.s, self.cloud
        cloud.control("support-card", {"link": f"korvane://project/{self.key}"})
        mark = record_toasts(s)
        window = self.open_chat()
        wait_toast_seen(s, "已在客户端打开客服", mark)
        self.assertEqual(s.execute(PARKED), "1")
        tickets = cloud.requests("/api/spa/support/entry-ticket")
        self.assertEqual([t["json"] for t in tickets], [{"deep_link_client": "android"}])
        # the window loads the fake's support page with this client
        pages = lambda: [r for r in cloud.requests() if r["path"] == "/support/chat"]  # noqa: E731
        harness.wait_until(lambda: pages() or None, 60, "the support page requested")
        self.assertIn("deep_link_client=android", pages()[-1]["target"])

        # a real click on the page's card: the main window opens the linked local project
        geometry = dict(line.split("=", 1) for line in harness.xdotool("getwindowgeometry", "--shell", window).split())
        harness.xdotool("mousemove", "--sync", str(int(geometry["X"]) + 200), str(int(geometry["Y"]) + 300))
        harness.wait_until(lambda: self.click_until_gone(window), 90, "the chat closed by the card")
        wait_for(s, f"return !!document.querySelector('{testid('screen-workspace')}')", "the workspace", timeout=60)
        harness.wait_until(lambda: harness.invoke(s, "cmd_preview_status")["ok"]["open"] or None, 120, "the preview open")
        # the chat lets the preview go once the link's screen is drawn, which may be after the player opened
        wait_for(s, f"return {PARKED[7:]} === null", "the preview released", timeout=60)

    def click_until_gone(self, window):
        # the page may still be loading: click again until the card's link took the window away
        if window not in self.support_windows():
            return True
        harness.xdotool("click", "1")
        return None

    def test_2_the_close_button_gives_the_preview_back_and_reopening_works(self):
        s = self.s
        if not s.execute("return !!document.querySelector('[data-testid=\"screen-workspace\"]')"):
            self.skipTest("needs the workspace of the first test")
        s.click(s.find(testid("btn-ws-home")))
        wait_for(s, "return !document.getElementById('pane-home').hidden", "home again", timeout=60)
        window = self.open_chat()
        wait_for(s, f"return {PARKED[7:]} === '1'", "the preview parked", timeout=60)
        press_close_button(window)
        harness.wait_until(lambda: window not in self.support_windows() or None, 60, "the support window gone")
        wait_for(s, f"return {PARKED[7:]} === null", "the preview released", timeout=60)
        # opening again while one is open, and right after, gives one new window each time
        mark = record_toasts(s)
        window = self.open_chat()
        self.menu_item("btn-account-support")
        harness.wait_until(lambda: toasts_since(s, mark).count("已在客户端打开客服") >= 2 or None, 60, "both opened toasts")
        harness.wait_until(lambda: window not in self.support_windows() or None, 60, "the older window replaced")
        harness.wait_until(lambda: len(self.support_windows()) == 1 or None, 60, "one support window")
        self.assertEqual([t for t in toasts_since(s, mark) if "失败" in t or "exists" in t], [])
        self.assertEqual(harness.invoke(s, "close_support_chat_window"), {"ok": {"ok": True}})
        wait_for(s, f"return {PARKED[7:]} === null", "the preview released", timeout=60)

    def test_3_venue_view_shows_the_code_and_follows_the_confirmation(self):
        s, cloud = self.s, self.cloud
        if s.execute("return !!document.querySelector('[data-testid=\"screen-workspace\"]')"):
            s.click(s.find(testid("btn-ws-home")))
        wait_for(s, "return !document.getElementById('pane-home').hidden", "home", timeout=60)
        self.menu_item("btn-account-venues")
        # the fake's account has a venue already: it shows, and no code until asked
        wait_for(s, f"const b = document.querySelector('{testid('venue-bound')}'); return !!b && b.textContent.includes('星光球场')",
                 "the bound venue", timeout=60)
        self.assertIsNone(s.execute(f"return document.querySelector('{testid('venue-qr')}')"))
        self.assertEqual(cloud.requests("/api/spa/video/venue-grants/bind-offer", "POST"), [])
        s.click(s.find(testid("btn-venue-show")))
        code = wait_for(s, f"const c = document.querySelector('{testid('venue-code')}');"
                           f" return document.querySelector('{testid('venue-qr')} svg') && c ? c.textContent : null", "the QR code",
                    timeout=60)
        self.assertEqual(len(cloud.requests("/api/spa/video/venue-grants/bind-offer", "POST")), 1)
        self.assertRegex(code, r"^tm-veditor:b[0-9a-f]{3}…[0-9a-f]{4} · 一次性 · 约 10 分钟有效$")
        harness.screenshot(s, "venue-bind-code")
        # staff confirm on their side: the sheet follows within a few polls
        mark = record_toasts(s)
        cloud.control("answer-offers", {"venue_name": "东湖球场", "venue_complex_id": 12})
        wait_for(s, f"const c = document.querySelector('{testid('venue-confirmed')}'); return c ? c.textContent : null",
                 "the confirmation", timeout=60)
        self.assertEqual(s.execute(f"return document.querySelector('{testid('venue-confirmed')}').textContent"),
                         "馆方已确认这是编辑器身份码，并完成授权 · 「东湖球场」")
        self.assertIn("东湖球场", s.execute(f"return document.querySelector('{testid('venue-bound')}').textContent"))
        self.assertIsNone(s.execute(f"return document.querySelector('{testid('venue-qr')}')"))
        self.assertTrue([r for r in cloud.requests() if r["path"].startswith("/api/spa/video/venue-grants/bind-offer/")])
        wait_toast_seen(s, "馆方已确认编辑器身份并绑定「东湖球场」", mark)
        s.click(s.find(testid("btn-venue-close")))
        wait_for(s, f"return !document.querySelector('{testid('venue-manage')}')", "the sheet closed", timeout=60)


if __name__ == "__main__":
    unittest.main()
