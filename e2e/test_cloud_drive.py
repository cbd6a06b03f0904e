"""The cloud drive in the real window against the fake cloud: the library's drive button leads to
the settings while no account is bound; binding opens the authorisation address in the system
browser (a stand-in registered as the profile's http handler, which visits the page as a user
would) and the panel picks the new account up; the browse dialog lists the application folder,
opens a sub-folder and creates an import the fake records; the library tab's button opens the
same dialog on the bound account; the settings' support and bug-report buttons work; unbinding
asks through the native box and revokes the account at the service."""

import os
import unittest

import harness
from cloud_service import SignedInTest
from harness import record_toasts, toasts_since, wait_for, wait_toast_seen

PARKED = "document.documentElement.getAttribute('data-native-preview-parked')"
IMPORTS = "/api/spa/video/library/imports"

BROWSER = """import sys, urllib.request
with open({log!r}, "a", encoding="utf-8") as f:
    f.write(sys.argv[1] + "\\n")
urllib.request.urlopen(sys.argv[1], timeout=30).read()
"""


def testid(name):
    return f'[data-testid="{name}"]'


def install_browser(home):
    """A stand-in for the system browser: the profile's handler of http(s) addresses, which
    writes down each address it is given and fetches it. Answers the file it writes to."""
    log = os.path.join(home, "browser-visits.txt")
    script = os.path.join(home, "fake-browser.py")
    with open(script, "w", encoding="utf-8") as f:
        f.write(BROWSER.format(log=log))
    apps = os.path.join(home, ".local", "share", "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "kv-test-browser.desktop"), "w", encoding="utf-8") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test Browser\nNoDisplay=true\n"
                f"Exec=/usr/bin/python3 {script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    config = os.path.join(home, ".config")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "mimeapps.list"), "w", encoding="utf-8") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=kv-test-browser.desktop\n"
                "x-scheme-handler/https=kv-test-browser.desktop\n")
    return log


def visits(log):
    if not os.path.exists(log):
        return []
    with open(log, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip()]


class CloudDrive(SignedInTest):
    home_name = "cloud-drive"

    @classmethod
    def prepare(cls):
        cls.browser_log = install_browser(cls.home)

    def text(self, name):
        return self.s.execute(f"const e = document.querySelector('{testid(name)}'); return e ? e.textContent : null")

    def wait_text(self, name, want):
        return harness.wait_until(lambda: self.text(name) == want, 60, f"{name} reading {want}")

    def click(self, css):
        # the home tabs draw their tool bars again as their lists come in
        harness.click_when_ready(self.s, css)

    def library_drive_button(self):
        s = self.s
        if s.execute(f"return !!document.querySelector('{testid('screen-settings')}')"):
            self.click(testid("btn-settings-back"))
        wait_for(s, "return !document.getElementById('pane-home').hidden", "home", timeout=60)
        self.click(f"#pane-home {testid('home-tab-library')}")
        wait_for(s, f"return !!document.querySelector('#pane-home {testid('btn-library-baidu')}')", "the library tool bar", timeout=60)
        self.click(f"#pane-home {testid('btn-library-baidu')}")

    def browser_entry(self, name):
        """The import or open button of the listed entry called `name`, once listed."""
        script = f"""const row = [...document.querySelectorAll('{testid("drive-entry")}')]
            .find(r => r.querySelector('.drive-entry-name').textContent === arguments[0]);
            return row ? row.dataset.index : null"""
        return harness.wait_until(lambda: self.s.execute(script, name), 60, f"the entry {name}")

    def click_entry(self, name, button):
        index = self.browser_entry(name)
        self.click(f'{testid("drive-entry")}[data-index="{index}"] {testid(button)}')

    def test_1_binding_through_the_browser(self):
        s, cloud = self.s, self.cloud
        mark = record_toasts(s)
        # nothing bound yet: the library's button sends the user to the settings
        self.library_drive_button()
        wait_toast_seen(s, "请先到「设置 → 百度网盘」完成绑定", mark)
        wait_for(s, f"return !!document.querySelector('{testid('screen-settings')}')", "the settings screen", timeout=60)
        self.wait_text("drive-status", "已开通")
        self.assertEqual(self.text("drive-none"), "尚未绑定。点下方「绑定百度网盘」在浏览器完成授权。")
        self.assertTrue(s.execute(f"return document.querySelector('{testid('btn-drive-browse')}').disabled"))
        wait_for(s, f"return !document.querySelector('{testid('btn-drive-bind')}').disabled", "bind enabled", timeout=60)

        self.click(testid("btn-drive-bind"))
        wait_toast_seen(s, "已打开浏览器，请完成百度授权", mark)
        authorize = cloud.requests("/api/spa/video/baidu-pan/authorize")
        self.assertEqual(len(authorize), 1)
        # the system browser was handed the service's address and visited it
        opened = harness.wait_until(lambda: visits(self.browser_log) or None, 60, "the browser opened")
        self.assertRegex(opened[0], rf"^{cloud.origin}/oauth/baidu\?state=[0-9a-f]+$")
        harness.wait_until(lambda: cloud.requests("/oauth/baidu") or None, 60, "the authorisation page visited")
        # the panel's watch finds the new account
        wait_toast_seen(s, "已绑定「网盘用户1」", mark)
        self.wait_text("btn-drive-bind", "绑定百度网盘")
        rows = s.execute(f"return [...document.querySelectorAll('{testid('drive-account')}')].map(r => [r.dataset.accountKey, r.querySelector('.drive-account-name').textContent])")
        self.assertEqual(rows, [["bd1", "网盘用户1"]])
        self.assertFalse(s.execute(f"return document.querySelector('{testid('btn-drive-browse')}').disabled"))
        self.assertEqual([t for t in toasts_since(s, mark) if "失败" in t or "无法" in t], [])

    def test_2_browse_a_folder_and_import(self):
        s, cloud = self.s, self.cloud
        if not s.execute(f"return !!document.querySelector('{testid('drive-account')}')"):
            self.skipTest("needs the account bound by the first test")
        mark = record_toasts(s)
        self.click(testid("btn-drive-browse"))
        wait_for(s, f"return !!document.querySelector('{testid('drive-browser')}')", "the browse dialog", timeout=60)
        self.assertEqual(s.execute(f"return {PARKED}"), "1")
        self.browser_entry("周日联赛.mp4")
        self.assertEqual(self.text("drive-browser-folder"), "/apps/青帆")
        self.assertTrue(s.execute(f"return document.querySelector('{testid('btn-drive-browser-up')}').disabled"))
        rows = s.execute(f"""return [...document.querySelectorAll('{testid("drive-entry")}')].map(r =>
            [r.querySelector('.drive-entry-name').textContent, r.querySelector('.drive-entry-text .muted').textContent,
             r.querySelector('button, [data-testid="drive-entry-blocked"]').textContent])""")
        self.assertEqual(rows, [["2024", "文件夹", "打开"], ["周日联赛.mp4", "视频 · 700.0 MB", "导入"], ["说明.txt", "文件 · 2.0 KB", "不可导入"]])
        listed = cloud.requests("/api/spa/video/library/baidu/files")
        self.assertEqual(listed[-1]["target"], "/api/spa/video/library/baidu/files?account_id=bd1")

        self.click_entry("2024", "btn-drive-open")
        self.wait_text("drive-browser-folder", "/apps/青帆/2024")
        self.click_entry("决赛.mp4", "btn-drive-import")
        wait_toast_seen(s, "已加入导入队列：决赛.mp4", mark)
        wait_toast_seen(s, "导入任务已提交，可到首页「素材库」查看", mark)
        index = self.browser_entry("决赛.mp4")
        button = f'{testid("drive-entry")}[data-index="{index}"] {testid("btn-drive-import")}'
        wait_for(s, f"const b = document.querySelector('{button}'); return b.textContent === '已提交' && b.disabled", "the import submitted",
                 timeout=60)
        harness.screenshot(s, "cloud-drive")
        sent = cloud.requests(IMPORTS, "POST")
        self.assertEqual([r["json"] for r in sent], [{"source": "baidu_pan", "account_id": "bd1", "fs_id": "9004",
                                                      "path": "/apps/青帆/2024/决赛.mp4", "name": "决赛.mp4"}])
        self.assertEqual(cloud.requests("/api/spa/video/library/baidu/files")[-1]["target"],
                         "/api/spa/video/library/baidu/files?account_id=bd1&dir=%2Fapps%2F%E9%9D%92%E5%B8%86%2F2024")

        self.click(testid("btn-drive-browser-up"))
        self.wait_text("drive-browser-folder", "/apps/青帆")
        self.browser_entry("周日联赛.mp4")
        self.click(testid("btn-drive-browser-close"))
        wait_for(s, f"return !document.querySelector('{testid('drive-browser')}') && {PARKED} === null", "the dialog closed", timeout=60)

    def test_3_the_library_opens_the_dialog_on_the_bound_account(self):
        s, cloud = self.s, self.cloud
        if not cloud.control("drive")["accounts"]:
            self.skipTest("needs the account bound by the first test")
        mark = record_toasts(s)
        self.library_drive_button()
        wait_for(s, f"return !!document.querySelector('{testid('drive-browser')}')", "the browse dialog", timeout=60)
        before = len(cloud.requests(IMPORTS, "POST"))
        self.click_entry("周日联赛.mp4", "btn-drive-import")
        wait_toast_seen(s, "已加入导入队列：周日联赛.mp4", mark)
        self.assertEqual(cloud.requests(IMPORTS, "POST")[before]["json"]["path"], "/apps/青帆/周日联赛.mp4")
        self.click(testid("btn-drive-browser-close"))
        # the library reloaded after the import and shows the video on its way in
        wait_for(s, f"""return [...document.querySelectorAll('#pane-home {testid("library-name")}')]
            .some(n => n.textContent === '周日联赛.mp4')""", "the imported video in the library", timeout=60)

    def open_settings(self):
        s = self.s
        if not s.execute(f"return !!document.querySelector('{testid('screen-settings')}')"):
            s.execute("window.__KV_NAVIGATE__('settings')")
        wait_for(s, f"return !!document.querySelector('{testid('screen-settings')}')", "the settings screen", timeout=60)

    def test_4_support_and_bug_report_from_the_settings(self):
        s, cloud = self.s, self.cloud
        self.open_settings()
        mark = record_toasts(s)
        before = len(cloud.requests("/api/spa/support/entry-ticket"))
        self.click(testid("btn-settings-support"))
        wait_toast_seen(s, "已在客户端打开客服", mark)
        self.assertEqual(len(cloud.requests("/api/spa/support/entry-ticket")), before + 1)
        self.assertEqual(harness.invoke(s, "close_support_chat_window"), {"ok": {"ok": True}})
        wait_for(s, f"return {PARKED} === null", "the chat closed", timeout=60)

        self.click(testid("btn-settings-bug-report"))
        wait_for(s, "const img = document.querySelector('#br-bug-shot-editor img'); return !!img && img.complete && img.naturalWidth > 0",
                 "the bug-report editor with its screenshot", timeout=60)
        self.assertEqual(s.execute(f"return {PARKED}"), "1")
        self.click(testid("btn-bug-report-cancel"))
        wait_for(s, f"return !document.querySelector('#br-bug-shot-editor') && {PARKED} === null", "the editor closed", timeout=60)

    def test_5_unbinding_asks_and_revokes(self):
        s, cloud = self.s, self.cloud
        self.open_settings()
        wait_for(s, f"return !!document.querySelector('{testid('btn-drive-unbind')}')", "the bound account", timeout=60)
        mark = record_toasts(s)
        before = harness.visible_windows()
        self.click(testid("btn-drive-unbind"))
        harness.press_key(harness.new_window(before, "the confirmation box"), "Return")
        wait_toast_seen(s, "已解绑", mark)
        self.wait_text("drive-none", "尚未绑定。点下方「绑定百度网盘」在浏览器完成授权。")
        self.assertEqual(len(cloud.requests("/api/spa/video/library/accounts/bd1/revoke", "POST")), 1)
        self.assertEqual([a["status"] for a in cloud.control("drive")["accounts"]], ["revoked"])


if __name__ == "__main__":
    unittest.main()
