// The cloud session in local storage: what each change keeps, and the remembered login.
import { beforeEach, describe, expect, it, vi } from "vitest";
import * as session from "../src/session";

const stored = () => ({ ...localStorage });

beforeEach(() => localStorage.clear());

describe("session store", () => {
  it("a user alone keeps the token and the local-only choice; a token ends local-only", () => {
    const events = vi.fn();
    const off = session.sessionChanges.on(events);
    session.setSession({ token: "at0", refreshToken: "rt0" });
    session.setSkipLogin(true);
    session.setSession({ user: { nickname: "阿斌" } });
    expect(stored()).toEqual({ kv_cloud_token: "at0", kv_cloud_refresh: "rt0", kv_cloud_user: '{"nickname":"阿斌"}', kv_cloud_skip_login: "1" });
    session.setSession({ token: "at1" });
    expect(session.didSkipLogin()).toBe(false);
    expect(events).toHaveBeenCalledTimes(3);
    off();
  });

  it("every change of session is a kv:session event on window; the local-only choice and the remembered login are not", () => {
    const seen: unknown[] = [];
    const hear = (e: Event) => seen.push(e instanceof CustomEvent ? e.detail : "not a custom event");
    window.addEventListener("kv:session", hear);
    session.setSession({ token: "at0" });
    session.setSession({ user: { userName: "coach" } });
    session.setSkipLogin(true);
    session.saveRememberedLogin({ userName: "coach", remember: true });
    session.clearSession();
    window.removeEventListener("kv:session", hear);
    expect(seen).toEqual([null, null, null]);
  });

  it("clearing keeps the local-only choice and the remembered account name", () => {
    session.setSession({ token: "at0", refreshToken: "rt0", user: { userName: "coach" } });
    session.setSkipLogin(true);
    session.saveRememberedLogin({ userName: "coach", remember: true });
    session.clearSession();
    expect(stored()).toEqual({ kv_cloud_skip_login: "1", kv_cloud_remember: '{"userName":"coach","remember":true}' });
    expect([session.isLoggedIn(), session.needsLoginGate(), session.accountLabel()]).toEqual([false, false, ""]);
  });

  it("reads the remembered login and the account label", () => {
    const cases: [string | null, unknown][] = [
      ['{"userName":"coach","remember":true}', { userName: "coach", remember: true }],
      ['{"userName":"coach","remember":"yes"}', null],
      ["{not json", null],
      [null, null],
    ];
    for (const [text, want] of cases) {
      if (text === null) localStorage.removeItem("kv_cloud_remember");
      else localStorage.setItem("kv_cloud_remember", text);
      expect(session.loadRememberedLogin()).toEqual(want);
    }
    session.saveRememberedLogin({ userName: "coach", remember: false });
    expect(localStorage.getItem("kv_cloud_remember")).toBeNull();
    expect(session.accountLabel({ displayName: " ", phone: "138", email: "e" })).toBe("138");
    expect(session.accountLabel({ id: 1 })).toBe("已登录");
    localStorage.setItem("kv_cloud_user", "[broken");
    expect(session.getUser()).toBeNull();
  });
});
