"""Home's trash, kits and library tabs in the real window: a project deleted from home is listed
in the trash and restored with a click, then purged from disk; a global kit is listed in the kits
tab and deleted into the trash; signed in against the fake cloud, the library tab lists the
account's videos."""

import os
import unittest

import harness
from cloud_service import FakeCloud
from harness import wait_for

call = harness.korvane_call


def testid(name):
    return f'[data-testid="{name}"]'


def wait_toast(session, text):
    return wait_for(session, f"return [...document.querySelectorAll('{testid('toast')}')].some(t => t.textContent === '{text}')",
                    f"the toast {text}")


def confirm_native(session, button):
    """Clicks `button`; the shell's confirm is a native box answered with Return."""
    before = harness.visible_windows()
    session.click(button)
    harness.press_key(harness.new_window(before, "the confirm box"), "Return")


def data_root(home):
    return os.path.join(home, ".local", "share", "Korvane")


class LocalTabs(harness.AppTest):
    home_name = "home-tabs"

    @classmethod
    def setUpClass(cls):
        cls.home = harness.new_home(cls.home_name)
        cls.project = call(cls.home, "cmd_create_project", {"payload": {"name": "回收站测试", "cameraType": "fixed", "goalSides": "both", "media": []}})
        cls.kit = call(cls.home, "cmd_upsert_global_kit", {"payload": {
            "name": "东门 D09 <b>套件</b>", "cameraId": "D09", "roi": {"goals": [{"id": "near", "polygon": [[0, 0], [10, 0], [10, 10]]}]}}})
        cls.app = harness.launch(cls.home)
        cls.s = cls.app.session
        s = cls.s
        wait_for(s, f"return !!document.querySelector('{testid('btn-skip-login')}')", "the login screen")
        s.click(s.find(testid("btn-skip-login")))
        wait_for(s, f"return !!document.querySelector('{testid('screen-home')}')", "home")

    def tab(self, name):
        s = self.s
        s.click(s.find(testid(f"home-tab-{name}")))
        wait_for(s, f"return !document.querySelector('{testid(f'home-pane-{name}')}').hidden", f"the {name} pane")

    def test_trash_restore_then_purge(self):
        s, pid = self.s, self.project["id"]
        self.tab("projects")
        card = f'[data-testid="home-project-card"][data-project-id="{pid}"]'
        wait_for(s, f"return !!document.querySelector('{card}')", "the project's card")
        confirm_native(s, s.find(f'{card} {testid("btn-home-project-delete")}'))
        wait_toast(s, "已移到本机回收站")
        entry = next(e for e in call(self.home, "cmd_trash_list")["items"] if e["kind"] == "project")
        row = f'[data-testid="trash-row"][data-trash-id="{entry["id"]}"]'

        self.tab("trash")
        s.click(s.find(testid("btn-trash-refresh")))
        wait_for(s, f"return !!document.querySelector('{row}')", "the deleted project in the trash")
        self.assertEqual(s.execute(f"return document.querySelector('{row} {testid('trash-row-name')}').textContent"), "回收站测试")
        self.assertEqual(s.execute(f"return document.querySelector('{row} {testid('trash-row-days')}').textContent"), "剩余 29 天")
        s.click(s.find(f'{row} {testid("btn-trash-restore")}'))
        wait_toast(s, "已还原")
        wait_for(s, f"return !document.querySelector('{row}')", "the row gone")
        self.assertEqual([p["id"] for p in call(self.home, "cmd_list_projects")], [pid])
        self.assertNotIn(entry["id"], [e["id"] for e in call(self.home, "cmd_trash_list")["items"]])
        # home's own list took the project back
        self.tab("projects")
        wait_for(s, f"return !!document.querySelector('{card}')", "the restored project's card")

        # Deleted again and purged: its folder leaves the disk.
        confirm_native(s, s.find(f'{card} {testid("btn-home-project-delete")}'))
        wait_toast(s, "已移到本机回收站")
        entry = next(e for e in call(self.home, "cmd_trash_list")["items"] if e["kind"] == "project")
        bag = os.path.join(data_root(self.home), "trash", "bags", entry["id"])
        self.assertTrue(os.path.isfile(os.path.join(bag, "project.json")), bag)
        row = f'[data-testid="trash-row"][data-trash-id="{entry["id"]}"]'
        self.tab("trash")
        s.click(s.find(testid("btn-trash-refresh")))
        wait_for(s, f"return !!document.querySelector('{row}')", "the project in the trash again")
        confirm_native(s, s.find(f'{row} {testid("btn-trash-purge")}'))
        wait_toast(s, "已彻底删除")
        wait_for(s, f"return !document.querySelector('{row}')", "the purged row gone")
        self.assertFalse(os.path.exists(bag))
        self.assertFalse(os.path.exists(os.path.join(data_root(self.home), "projects", pid)))
        self.assertNotIn(entry["id"], [e["id"] for e in call(self.home, "cmd_trash_list")["items"]])
        self.assertEqual(call(self.home, "cmd_list_projects"), [])

    def test_kit_listed_then_deleted_to_trash(self):
        s, kid = self.s, self.kit["id"]
        self.tab("kits")
        card = f'[data-testid="kit-card"][data-kit-id="{kid}"]'
        wait_for(s, f"return !!document.querySelector('{card}')", "the global kit's card")
        # the kit's name is text, never markup
        self.assertEqual(s.execute(f"return document.querySelector('{card} {testid('kit-name')}').textContent"), "东门 D09 <b>套件</b>")
        self.assertEqual(s.execute(f"return document.querySelectorAll('{card} b').length"), 0)
        self.assertEqual(s.execute(f"return document.querySelector('{testid('kits-header')}').textContent"), "本机 1 个")
        confirm_native(s, s.find(f'{card} {testid("btn-kit-delete")}'))
        wait_toast(s, "已删除")
        wait_for(s, f"return !document.querySelector('{card}')", "the kit's card gone")
        self.assertEqual(call(self.home, "cmd_list_global_kits")["items"], [])
        kits = [e for e in call(self.home, "cmd_trash_list")["items"] if e["kind"] == "kit"]
        self.assertEqual([(e["name"], e["meta"]["kitId"]) for e in kits], [("东门 D09 <b>套件</b>", kid)])


class LibraryTab(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cloud = FakeCloud()
        cls.items = [cls.cloud.control("library", {"name": n, "status": st})["item"]
                     for n, st in (("D09_20240501.mp4", "ready"), ("<i>北门</i>.mp4", "pending"))]
        cls.app = harness.launch(harness.new_home("home-tabs-library"), env=cls.cloud.env())
        cls.s = cls.app.session

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.cloud.close()

    def test_library_lists_the_accounts_media(self):
        s = self.s
        wait_for(s, f"return !!document.querySelector('{testid('login-account')}')", "the login screen")
        for field, text in (("login-account", "coach"), ("login-password", "goal2026")):
            el = s.find(testid(field))
            s.click(el)
            s.send_keys(el, text)
        s.click(s.find(testid("btn-login")))
        # signing in draws home anew; its tabs are the new frame's once the greeting shows
        wait_toast(s, "已登录 · 王教练")
        s.click(s.find(testid("home-tab-library")))
        wait_for(s, f"return !document.querySelector('{testid('home-pane-library')}').hidden", "the library pane")
        names = wait_for(s, f"""const cards = [...document.querySelectorAll('{testid('library-card')}')];
            return cards.length === 2 ? cards.map(c => [c.dataset.mediaKey, c.querySelector('{testid('library-name')}').textContent]) : null""",
                         "the library's two cards")
        self.assertEqual(sorted(names), sorted([[i["media_key"], i["name"]] for i in self.items]))
        self.assertEqual(s.execute("return document.querySelectorAll('[data-testid=\"library-card\"] i').length"), 0)
        self.assertEqual(s.execute(f"return document.querySelector('{testid('library-count')}').textContent"), "2 / 2 条")
        # the ready one offers its import, the pending one shows its status
        ready = f'[data-testid="library-card"][data-media-key="{self.items[0]["media_key"]}"]'
        self.assertTrue(s.execute(f"return !!document.querySelector('{ready} {testid('btn-library-import')}')"))
        # typing filters without asking the service again
        listed = len(self.cloud.requests("/api/spa/video/library", "GET"))
        self.assertGreaterEqual(listed, 1)
        field = s.find(testid("library-search"))
        s.click(field)
        s.send_keys(field, "d09")
        wait_for(s, f"return document.querySelectorAll('{testid('library-card')}').length === 1", "the search's one card")
        self.assertEqual(s.execute(f"return document.querySelector('{testid('library-count')}').textContent"), "1 / 2 条")
        self.assertEqual(len(self.cloud.requests("/api/spa/video/library", "GET")), listed)
        # a status chip asks the service for that status
        s.click(s.find(testid("library-chip-pending")))
        wait_for(s, f"return document.querySelector('{testid('library-count')}').textContent === '0 / 1 条'", "the pending list")
        self.assertEqual(self.cloud.requests("/api/spa/video/library", "GET")[-1]["target"], "/api/spa/video/library?status=pending")


if __name__ == "__main__":
    unittest.main()
