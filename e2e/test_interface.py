"""The interface in the real window: boot reaches home, and the theme chosen in the settings
survives a restart."""

import unittest

import harness


def wait_for(session, script, what, timeout=20):
    return harness.wait_until(lambda: session.execute(script), timeout, what)


def boot_home(session):
    """Seeds the local-only choice and reloads, so boot goes straight to home."""
    session.execute("localStorage.setItem('kv_cloud_skip_login', '1')")
    session.refresh()
    wait_for(session, "return !!document.querySelector('[data-testid=\"screen-home\"]')", "the home screen")


class Interface(unittest.TestCase):
    def test_boot_and_theme_across_a_restart(self):
        home = harness.new_home("interface")
        first = harness.launch(home)
        try:
            s = first.session
            boot_home(s)
            # The settings screen switches to the light theme.
            s.execute("window.__KV_NAVIGATE__('settings')")
            wait_for(s, "return !!document.querySelector('[data-testid=\"set-theme-light\"]')", "the settings screen")
            s.execute("document.querySelector('[data-testid=\"set-theme-light\"]').click()")
            wait_for(s, "return (localStorage.getItem('korvane.editorSettings.v1') || '').includes('\"light\"')",
                     "the light theme stored")
            s.close_window()
            self.assertEqual(first.wait_exit(), 0, first.output())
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
