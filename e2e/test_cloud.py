"""The cloud account in the real window against the fake cloud service: signing in with real
key and pointer input, the account menu, a silent token refresh, signing out."""

import unittest

import harness
from cloud_service import CloudTest, sign_in
from harness import wait_for

ME = "/api/spa/auth/me"
PROJECTS = "/api/spa/video/projects"
REFRESH = "/api/spa/auth/refreshToken"


def service_requests(cloud):
    """What reached the service itself: telemetry and bug reports go to /api/bugs/ on their own
    schedule (a page's start-up report among them) and are left out."""
    return [r for r in cloud.requests() if not r["path"].startswith("/api/bugs/")]


def testid(name):
    return f'[data-testid="{name}"]'


def card(key):
    return f'[data-testid="home-cloud-card"][data-cloud-key="{key}"]'


def visible(session, name):
    return wait_for(session, f"const el = document.querySelector('{testid(name)}');"
                             " return !!el && !el.hidden && el.getClientRects().length > 0", name)


def wait_toast(session, text):
    return wait_for(session, f"return [...document.querySelectorAll('{testid('toast')}')].some(t => t.textContent === '{text}')",
                    f"the toast {text}")


class CloudAccount(CloudTest):
    home_name = "cloud-account"

    def type_login(self, account_name, password):
        """Clicks into each field and types, as a user would."""
        s = self.s
        for field, text in (("login-account", account_name), ("login-password", password)):
            el = s.find(testid(field))
            s.click(el)
            s.send_keys(el, text)

    def open_menu(self):
        s = self.s
        s.click(s.find(testid("btn-account-menu")))
        visible(s, "account-panel")
        return s.execute(f"return document.querySelector('{testid('account-label')}').textContent")

    def test_sign_in_refresh_and_sign_out(self):
        s, cloud = self.s, self.cloud
        # A fresh profile starts on the login screen.
        visible(s, "screen-login")
        self.type_login("coach", "goal2026")
        s.click(s.find(testid("btn-login")))
        visible(s, "screen-home")
        wait_toast(s, "已登录 · 王教练")

        logins = cloud.requests("/api/spa/auth/login", "POST")
        self.assertEqual([r["json"] for r in logins], [{"userName": "coach", "password": "goal2026"}])
        self.assertEqual([r["listener"] for r in logins], ["main"])
        me = cloud.requests(ME)
        self.assertEqual(len(me), 1)
        token = s.execute("return localStorage.getItem('kv_cloud_token')")
        self.assertTrue(token.startswith("at_"), token)
        self.assertEqual(me[0]["auth"], f"Bearer {token}")
        self.assertIsNone(logins[0]["auth"])
        stored = s.execute("return JSON.stringify({...localStorage})")
        self.assertNotIn("goal2026", stored)
        self.assertIn('"kv_cloud_remember":"{\\"userName\\":\\"coach\\",\\"remember\\":true}"', stored)

        # The account menu names the user.
        self.assertEqual(self.open_menu(), "王教练")
        s.click(s.find(testid("btn-account-menu")))

        # The access token expires: three calls at once meet a 401 and share one refresh; the
        # service spends each refresh token once, so a second refresh would end the session.
        cloud.control("expire")
        answers = s.execute_async("""const done = arguments[arguments.length - 1];
            const c = window.__KV_CLOUD__;
            Promise.all([c.fetchMe(), c.request('/api/spa/video/kits'), c.request('/api/spa/video/catalog')])
              .then(v => done({ok: v}), e => done({err: String(e)}));""")
        self.assertIn("ok", answers, answers)
        self.assertEqual(answers["ok"][0]["nickname"], "王教练")
        refreshes = cloud.requests(REFRESH, "POST")
        self.assertEqual(len(refreshes), 1)
        self.assertIsNone(refreshes[0]["auth"])
        fresh = s.execute("return localStorage.getItem('kv_cloud_token')")
        self.assertNotEqual(fresh, token)
        recorded = service_requests(cloud)
        after = recorded[[r["path"] for r in recorded].index(REFRESH) + 1:]
        self.assertEqual(sorted(r["path"] for r in after), [ME, "/api/spa/video/catalog", "/api/spa/video/kits"])
        self.assertEqual({r["auth"] for r in after}, {f"Bearer {fresh}"})
        self.assertTrue(s.execute("return !!document.querySelector('[data-testid=\"btn-account-logout\"]')"))

        # Signing out returns to local-only: no session, and the next start opens home.
        self.open_menu()
        s.click(s.find(testid("btn-account-logout")))
        wait_toast(s, "已退出云端账号")
        self.assertEqual(self.open_menu(), "未登录")
        visible(s, "btn-account-login")
        self.assertEqual(s.execute("return [localStorage.getItem('kv_cloud_token'), localStorage.getItem('kv_cloud_user'),"
                                   " localStorage.getItem('kv_cloud_skip_login')]"), [None, None, "1"])
        calls = len(service_requests(cloud))
        s.refresh()
        visible(s, "screen-home")
        # signing out told the service nothing (the start-up telemetry of the new page aside)
        self.assertEqual(len(service_requests(cloud)), calls)

    def test_service_failures_reach_the_caller(self):
        s, cloud = self.s, self.cloud
        wait_for(s, "return !!window.__KV_CLOUD__", "the cloud client")
        cloud.control("inject", {"path": "/api/spa/video/library/oss/init", "status": 404})
        cloud.control("inject", {"path": "/api/spa/video/kits", "status": 500, "body": "", "delay_ms": 300})
        got = s.execute_async("""const done = arguments[arguments.length - 1];
            const c = window.__KV_CLOUD__, text = p => p.then(() => 'ok', e => String(e.message || e));
            Promise.all([text(c.request('/api/spa/video/library/oss/init', {method: 'POST', body: {}})),
                         text(c.request('/api/spa/video/kits'))]).then(done);""")
        self.assertEqual(got, ["云端尚未开通 OSS 直传（oss/init 404），将改走素材库分片上传", "请求失败 500"])
        self.assertEqual([r["listener"] for r in cloud.requests("/api/spa/video/kits")], ["main"])

    def test_wrong_password_keeps_the_form(self):
        s, cloud = self.s, self.cloud
        s.execute("localStorage.clear()")
        s.refresh()
        visible(s, "screen-login")
        self.type_login("coach", "wrong\ue007")  # Enter submits the form
        visible(s, "login-error-password")
        self.assertEqual(s.execute(f"return document.querySelector('{testid('login-error-password')}').textContent"),
                         "账号或密码错误")
        self.assertEqual(s.execute(f"return document.querySelector('{testid('login-account')}').value"), "coach")
        self.assertIsNone(s.execute("return localStorage.getItem('kv_cloud_token')"))
        self.assertEqual(cloud.requests("/api/spa/auth/login")[-1]["json"], {"userName": "coach", "password": "wrong"})


class SessionFollows(CloudTest):
    """Local-only first, then signed in from the account menu, signed out, and in as another
    account: the menu, the cloud rail and the library follow whoever is signed in, and nothing of
    the last account's is left to press."""

    home_name = "cloud-session"

    @classmethod
    def prepare(cls):
        cls.cloud.control("users", {"userName": "keeper", "password": "save2026",
                                    "user": {"id": "u2", "userName": "keeper", "nickname": "李门将"}})
        keys = {}
        for user, password in (("coach", "goal2026"), ("keeper", "save2026")):
            token = cls.cloud.service("/api/spa/auth/login", {"userName": user, "password": password})["token"]
            keys[user] = cls.cloud.service(PROJECTS, {"name": f"{user} 的工程"}, token)["project"]["project_key"]
            cls.cloud.control("library", {"name": f"{user}_clip.mp4", "owner": user})
        cls.keys = keys

    def menu(self):
        """The account menu as shown: its label and its items; closed again after reading."""
        s = self.s
        s.click(s.find(testid("btn-account-menu")))
        visible(s, "account-panel")
        seen = s.execute(f"const p = document.querySelector('{testid('account-panel')}');"
                         f" return [p.querySelector('{testid('account-label')}').textContent,"
                         " ...[...p.querySelectorAll('.account-item')].map(b => b.textContent)]")
        s.click(s.find(testid("btn-account-menu")))
        return seen

    def shown(self):
        """The cloud cards' keys and the library's names on the page right now."""
        return self.s.execute(f"return [[...document.querySelectorAll('{testid('home-cloud-card')}')].map(c => c.dataset.cloudKey),"
                              f" [...document.querySelectorAll('{testid('library-name')}')].map(e => e.textContent)]")

    def sign_in_from_menu(self, user, password):
        s = self.s
        s.click(s.find(testid("btn-account-menu")))
        visible(s, "btn-account-login")
        s.click(s.find(testid("btn-account-login")))
        sign_in(s, user, password)
        wait_for(s, "return !document.getElementById('pane-home').hidden", "home after signing in", timeout=60)

    def test_menu_rail_and_library_follow_the_account(self):
        s, keys = self.s, self.keys
        visible(s, "btn-skip-login")
        s.click(s.find(testid("btn-skip-login")))
        visible(s, "screen-home")
        self.assertEqual(self.menu(), ["未登录", "联系客服", "上报问题", "登录云端"])

        self.sign_in_from_menu("coach", "goal2026")
        self.assertEqual(self.menu(), ["王教练", "联系客服", "上报问题", "场地管理", "退出登录"])
        wait_for(s, f"return !!document.querySelector('{card(keys['coach'])}')", "coach's cloud project", timeout=30)
        s.click(s.find(testid("home-tab-library")))
        wait_for(s, f"return [...document.querySelectorAll('{testid('library-name')}')].map(e => e.textContent).join() === 'coach_clip.mp4'",
                 "coach's library", timeout=30)

        s.click(s.find(testid("btn-account-menu")))
        visible(s, "btn-account-logout")
        s.click(s.find(testid("btn-account-logout")))
        wait_toast(s, "已退出云端账号")
        self.assertEqual(self.shown(), [[], []])
        self.assertEqual(self.menu(), ["未登录", "联系客服", "上报问题", "登录云端"])

        self.sign_in_from_menu("keeper", "save2026")
        # the moment home shows again, nothing of coach's is on it
        self.assertNotIn(keys["coach"], self.shown()[0])
        self.assertNotIn("coach_clip.mp4", self.shown()[1])
        self.assertEqual(self.menu(), ["李门将", "联系客服", "上报问题", "场地管理", "退出登录"])
        wait_for(s, f"return [...document.querySelectorAll('{testid('library-name')}')].map(e => e.textContent).join() === 'keeper_clip.mp4'",
                 "keeper's library", timeout=30)
        s.click(s.find(testid("home-tab-projects")))
        wait_for(s, f"return !!document.querySelector('{card(keys['keeper'])}')", "keeper's cloud project", timeout=30)
        self.assertEqual(self.shown()[0], [keys["keeper"]])
        token = s.execute("return localStorage.getItem('kv_cloud_token')")
        lists = self.cloud.requests(PROJECTS, "GET")
        self.assertEqual(lists[-1]["auth"], f"Bearer {token}")
        harness.screenshot(s, "home-session-keeper")


if __name__ == "__main__":
    unittest.main()
