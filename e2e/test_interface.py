"""The interface in the real window: boot reaches home, the log panel records the page's
command calls, and the theme chosen in the settings survives a restart."""

import unittest

import harness
from harness import wait_for


def boot_home(session):
    """Seeds the local-only choice and reloads, so boot goes straight to home."""
    session.execute("localStorage.setItem('kv_cloud_skip_login', '1')")
    session.refresh()
    wait_for(session, "return !!document.querySelector('[data-testid=\"screen-home\"]')", "the home screen")


def open_settings(session):
    """Home in a fresh profile, then the settings screen."""
    boot_home(session)
    session.execute("window.__KV_NAVIGATE__('settings')")
    wait_for(session, "return !!document.querySelector('[data-testid=\"set-theme-light\"]')", "the settings screen")



class SettingsScreen(harness.AppTest):
    """One launch for the log panel and the screenshots; each test boots home afresh."""

    home_name = "settings-screen"

    def test_log_panel_records_a_command_call(self):
        s = self.s
        open_settings(s)
        # Leaving a screen closes the native preview: a call the page makes through its bridge.
        # The floating button toggles on a real pointer press, so click through WebDriver.
        s.click(s.find('[data-testid="btn-log-panel"]'))
        wait_for(s, "return document.documentElement.getAttribute('data-log-panel-open') === '1'", "the open log panel")
        rows = wait_for(s, """
            const rows = [...document.querySelectorAll('[data-testid="log-row"]')].map(r => r.textContent);
            return rows.some(t => t.includes('cmd_preview_close')) ? rows : null;""", "a log row for the call")
        self.assertTrue(any("api/" in r for r in rows), rows)
        # Filtering by keyword narrows the list to that call.
        s.execute("""const q = document.querySelector('[data-testid="log-filter-q"]');
            q.value = 'cmd_preview_close'; q.dispatchEvent(new Event('input', {bubbles: true}));""")
        texts = s.execute("return [...document.querySelectorAll('[data-testid=\"log-row\"]')].map(r => r.textContent)")
        self.assertTrue(texts and all("cmd_preview_close" in t for t in texts), texts)

    def test_settings_screen_in_both_themes(self):
        s = self.s
        open_settings(s)
        for theme in ("dark", "light"):
            if theme == "light":  # the light-mode switch; the shared profile is still dark here
                s.click(s.find('[data-testid="set-theme-light"]'))
            # the switch's circular reveal clears its custom properties when it has finished
            wait_for(s, f"""const el = document.documentElement;
                return el.dataset.theme === '{theme}' && !el.style.getPropertyValue('--theme-r')""", f"the {theme} theme")
            # Chinese must come from a CJK face, not the fallback boxes.
            self.assertTrue(s.execute_async("""const done = arguments[0];
                document.fonts.ready.then(() => done(document.fonts.check('16px "Noto Sans CJK SC"', '设置')))"""))
            png = harness.screenshot(s, f"settings-{theme}")
            self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")


    def test_scopes_empty_after_leaving_settings(self):
        s = self.s
        boot_home(s)
        # the cold entry's start-up card holds its timers until the local list is in
        wait_for(s, "return !document.querySelector('[data-testid=\"home-start-card\"]')", "the start-up card gone")
        # the automation-only counter of what the screens' scopes hold live
        before = s.execute("return window.__KV_SCOPE_STATS__ ? window.__KV_SCOPE_STATS__() : null")
        self.assertIsNotNone(before, "the scope counter is published under automation")
        for _ in range(2):
            s.execute("window.__KV_NAVIGATE__('settings')")
            # the screen draws itself again once the downloads folder is known
            wait_for(s, "return !!document.querySelector('[data-testid=\"set-downloads-path\"]')", "the settings screen")
            s.click(s.find('[data-testid="btn-settings-back"]'))
            wait_for(s, "return !document.getElementById('pane-home').hidden", "home again")
        # the kept-alive home still answers its menu with a real click, and Escape closes it
        s.click(s.find('[data-testid="btn-account-menu"]'))
        wait_for(s, "return !document.querySelector('[data-testid=\"account-panel\"]').hidden", "the open account menu")
        s.click(s.find('[data-testid="btn-account-menu"]'))
        after = s.execute("return window.__KV_SCOPE_STATS__()")
        self.assertEqual(after, before)

    def test_toasts_stack_without_overlap(self):
        s = self.s
        open_settings(s)
        wait_for(s, "return !!document.querySelector('[data-testid=\"set-downloads-path\"]')", "the settings drawn")
        # each choice toasts; the last one puts back the default
        for n in (3, 4, 2, 1):
            s.click(s.find(f'[data-testid="set-scan-parallel-{n}"]'))
        rects = wait_for(s, """
            const r = [...document.querySelectorAll('[data-testid="toast"]')].map(t => t.getBoundingClientRect());
            return r.length >= 2 && r.every(x => x.height > 0) ? r.map(x => [x.top, x.bottom]) : null;""",
                         "several toasts on screen")
        spans = sorted(rects)
        for upper, lower in zip(spans, spans[1:]):
            self.assertLessEqual(upper[1], lower[0], spans)

class Restart(unittest.TestCase):
    def test_boot_and_theme_across_a_restart(self):
        home = harness.new_home("interface")
        first = harness.launch(home)
        try:
            s = first.session
            # The settings screen switches to the light theme.
            open_settings(s)
            s.execute("document.querySelector('[data-testid=\"set-theme-light\"]').click()")
            wait_for(s, "return (localStorage.getItem('korvane.editorSettings.v1') || '').includes('\"light\"')",
                     "the light theme stored")
            self.assertEqual(first.close_window_and_wait(), 0, first.output())
        finally:
            first.close()

        second = harness.launch(home)
        try:
            s = second.session
            wait_for(s, "return !!document.querySelector('[data-testid=\"screen-home\"]')", "home after the restart")
            stored = s.execute("return localStorage.getItem('korvane.editorSettings.v1')")
            self.assertIn('"light"', stored or "")
        finally:
            second.close()


if __name__ == "__main__":
    unittest.main()
