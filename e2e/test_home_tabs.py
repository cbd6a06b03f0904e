"""Home's trash, kits and library tabs in the real window: a project deleted from home is listed
in the trash, kept there with the reason when its restore fails, restored with a click, then
purged from disk; a global kit is listed in the kits
tab and deleted into the trash; signed in against the fake cloud, the library tab lists the
account's videos, and a kit uploaded to the cloud and kept back here never replaces the local one."""

import os
import unittest

import harness
from cloud_service import FakeCloud, sign_in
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


def open_tab(session, name):
    session.click(session.find(testid(f"home-tab-{name}")))
    wait_for(session, f"return !document.querySelector('{testid(f'home-pane-{name}')}').hidden", f"the {name} pane")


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
        wait_for(s, f"return !!document.querySelector('{testid('screen-home')}') && !document.getElementById('pane-home').hidden", "home")
        # the start-up card leaves once the local list is in, moving the tabs up
        wait_for(s, f"return !document.querySelector('{testid('home-start-card')}')", "the start-up card gone")

    def test_trash_restore_then_purge(self):
        s, pid = self.s, self.project["id"]
        open_tab(self.s, "projects")
        card = f'[data-testid="home-project-card"][data-project-id="{pid}"]'
        wait_for(s, f"return !!document.querySelector('{card}')", "the project's card")
        confirm_native(s, s.find(f'{card} {testid("btn-home-project-delete")}'))
        wait_toast(s, "已移到本机回收站")
        entry = next(e for e in call(self.home, "cmd_trash_list")["items"] if e["kind"] == "project")
        row = f'[data-testid="trash-row"][data-trash-id="{entry["id"]}"]'

        open_tab(self.s, "trash")
        s.click(s.find(testid("btn-trash-refresh")))
        wait_for(s, f"return !!document.querySelector('{row}')", "the deleted project in the trash")
        self.assertEqual(s.execute(f"return document.querySelector('{row} {testid('trash-row-name')}').textContent"), "回收站测试")
        self.assertEqual(s.execute(f"return document.querySelector('{row} {testid('trash-row-days')}').textContent"), "剩余 29 天")
        # A folder in the project's place makes the restore fail: the entry stays, and says why.
        blocker = os.path.join(data_root(self.home), "projects", pid)
        os.makedirs(blocker)
        s.click(s.find(f'{row} {testid("btn-trash-restore")}'))
        error = wait_for(s, f"const e = document.querySelector('{row} {testid('trash-row-error')}'); return e && e.textContent",
                         "the failed restore's reason on its row")
        self.assertEqual(error, "还原失败：同名项目已存在，无法还原")
        self.assertIn(entry["id"], [e["id"] for e in call(self.home, "cmd_trash_list")["items"]])
        self.assertEqual(call(self.home, "cmd_list_projects"), [])
        os.rmdir(blocker)
        s.click(s.find(f'{row} {testid("btn-trash-restore")}'))
        wait_toast(s, "已还原")
        wait_for(s, f"return !document.querySelector('{row}')", "the row gone")
        self.assertEqual([p["id"] for p in call(self.home, "cmd_list_projects")], [pid])
        self.assertNotIn(entry["id"], [e["id"] for e in call(self.home, "cmd_trash_list")["items"]])
        # home's own list took the project back
        open_tab(self.s, "projects")
        wait_for(s, f"return !!document.querySelector('{card}')", "the restored project's card")

        # Deleted again and purged: its folder leaves the disk.
        confirm_native(s, s.find(f'{card} {testid("btn-home-project-delete")}'))
        wait_toast(s, "已移到本机回收站")
        entry = next(e for e in call(self.home, "cmd_trash_list")["items"] if e["kind"] == "project")
        bag = os.path.join(data_root(self.home), "trash", "bags", entry["id"])
        self.assertTrue(os.path.isfile(os.path.join(bag, "project.json")), bag)
        row = f'[data-testid="trash-row"][data-trash-id="{entry["id"]}"]'
        open_tab(self.s, "trash")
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
        open_tab(self.s, "kits")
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


class CloudTabs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cloud = FakeCloud()
        cls.items = [cls.cloud.control("library", {"name": n, "status": st})["item"]
                     for n, st in (("D09_20240501.mp4", "ready"), ("<i>北门</i>.mp4", "pending"))]
        cls.home = harness.new_home("home-tabs-cloud")
        cls.kit = call(cls.home, "cmd_upsert_global_kit", {"payload": {"name": "南门 C01", "cameraId": "C01"}})
        cls.app = harness.launch(cls.home, env=cls.cloud.env())
        cls.s = cls.app.session
        cls.signed_in(cls.s)

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.cloud.close()

    @staticmethod
    def signed_in(s):
        sign_in(s)
        wait_toast(s, "已登录 · 王教练")
        # signing in draws home anew: the tab is clicked once the new frame shows it
        wait_for(s, f"""const el = document.querySelector('{testid('home-tab-library')}');
            return !document.getElementById('pane-home').hidden && !!el && el.getClientRects().length > 0
                && !document.querySelector('{testid('home-start-card')}')""", "home's tabs")

    def test_library_lists_the_accounts_media(self):
        s = self.s
        open_tab(self.s, "library")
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


    def test_kit_uploaded_and_its_cloud_copy_never_replaces_the_local_one(self):
        s, kid = self.s, self.kit["id"]
        open_tab(self.s, "kits")
        local = f'[data-testid="kit-card"][data-kit-source="local"][data-kit-id="{kid}"]'
        wait_for(s, f"return !!document.querySelector('{local}')", "the local kit's card")
        s.click(s.find(f'{local} {testid("btn-kit-upload")}'))
        wait_toast(s, "已上传到云端套件库")
        sent = [r["json"] for r in self.cloud.requests("/api/spa/video/kits", "POST")]
        self.assertEqual([(k["id"], k["name"], k["scope"], k["cameraId"]) for k in sent], [(kid, "南门 C01", "cloud", "C01")])
        # the view moved to the cloud rail, where the kit is marked as held here too
        remote = f'[data-testid="kit-card"][data-kit-source="cloud"][data-kit-id="{kid}"]'
        note = wait_for(s, f"const n = document.querySelector('{remote} {testid('kit-note')}'); return n && n.textContent", "the cloud card")
        self.assertEqual(note, "本机已有这一套件")
        # Keeping it here asks first; declining keeps the local kit as it is.
        before = harness.visible_windows()
        s.click(s.find(f'{remote} {testid("btn-kit-keep")}'))
        harness.press_key(harness.new_window(before, "the question"), "Escape")
        wait_toast(s, "已保留本机套件「南门 C01」，未覆盖")
        kits = call(self.home, "cmd_list_global_kits")["items"]
        self.assertEqual([(k["id"], k["updatedAt"]) for k in kits], [(kid, self.kit["updatedAt"])])


if __name__ == "__main__":
    unittest.main()
