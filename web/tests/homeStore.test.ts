// The home store: what it loads at once, what waits for an idle page, what a pause cancels,
// and how the cloud list is held.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const calls = vi.hoisted(() => ({
  checkEnv: vi.fn(),
  listProjects: vi.fn(),
  cloudListProjects: vi.fn(),
  cloudFetchMe: vi.fn(),
}));

vi.mock("../src/backend/bridge", () => ({
  api: { checkEnv: calls.checkEnv, listProjects: calls.listProjects },
}));
vi.mock("../src/cloud/services", () => ({
  cloudListProjects: calls.cloudListProjects,
  cloudFetchMe: calls.cloudFetchMe,
}));

type Store = typeof import("../src/screens/home/homeStore");
const GOOD_ENV = { ok: true, blockers: 0, checks: [] };
const HOUR = 3_600_000;

async function freshStore({ envCacheAgeMs, loggedIn = true }: { envCacheAgeMs?: number; loggedIn?: boolean } = {}): Promise<Store> {
  vi.resetModules();
  localStorage.clear();
  if (loggedIn) localStorage.setItem("kv_cloud_token", "tok");
  if (envCacheAgeMs !== undefined) localStorage.setItem("kv_env_cache_v1", JSON.stringify({ at: Date.now() - envCacheAgeMs, env: GOOD_ENV }));
  return import("../src/screens/home/homeStore");
}

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = '<div id="pane-home"></div>';
  calls.checkEnv.mockReset().mockResolvedValue({ ok: false, blockers: 1, checks: [] });
  calls.listProjects.mockReset().mockResolvedValue([{ id: "p1" }]);
  calls.cloudListProjects.mockReset().mockResolvedValue([{ project_key: "c1" }]);
  calls.cloudFetchMe.mockReset().mockResolvedValue({ name: "u" });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("start-up loads", () => {
  const cases: { name: string; cacheAgeMs?: number; openAtMs?: number; env: number; cloud: number; me: number; envAtOnce: boolean }[] = [
    { name: "a check cached 23 h ago answers without checkEnv", cacheAgeMs: 23 * HOUR, env: 0, cloud: 1, me: 1, envAtOnce: true },
    { name: "a check cached 25 h ago is run again", cacheAgeMs: 25 * HOUR, env: 1, cloud: 1, me: 1, envAtOnce: false },
    { name: "no cache: the check runs when idle", env: 1, cloud: 1, me: 1, envAtOnce: false },
    { name: "opening a project within a second cancels the idle loads", openAtMs: 800, env: 0, cloud: 0, me: 0, envAtOnce: false },
  ];
  it.each(cases)("$name", async ({ cacheAgeMs, openAtMs, env, cloud, me, envAtOnce }) => {
    const store = await freshStore({ envCacheAgeMs: cacheAgeMs });
    expect(store.homeSnapshot().envStatus === "ok").toBe(envAtOnce);
    store.bootstrap();
    expect(calls.listProjects).toHaveBeenCalledTimes(1);
    if (openAtMs !== undefined) {
      await vi.advanceTimersByTimeAsync(openAtMs);
      store.pauseHomeSync("open-local");
    }
    await vi.advanceTimersByTimeAsync(20_000);
    expect(calls.checkEnv).toHaveBeenCalledTimes(env);
    expect(calls.cloudListProjects).toHaveBeenCalledTimes(cloud);
    expect(calls.cloudFetchMe).toHaveBeenCalledTimes(me);
    expect(store.homeSnapshot().localStatus).toBe("ok");
  });

  it("a hidden home pane starts no background load", async () => {
    const store = await freshStore();
    store.bootstrap();
    (document.getElementById("pane-home") as HTMLElement).hidden = true;
    await vi.advanceTimersByTimeAsync(20_000);
    expect([calls.checkEnv, calls.cloudListProjects, calls.cloudFetchMe].map((f) => f.mock.calls.length)).toEqual([0, 0, 0]);
  });

  it("a successful check is cached on disk for the next page", async () => {
    calls.checkEnv.mockResolvedValue(GOOD_ENV);
    const store = await freshStore();
    await store.ensureEnv();
    const rec = JSON.parse(localStorage.getItem("kv_env_cache_v1") ?? "null") as { at: number; env: unknown };
    expect(rec.env).toEqual(GOOD_ENV);
    expect(Date.now() - rec.at).toBeLessThan(1000);
  });

  it("a failed check with no earlier answer becomes one blocking check", async () => {
    calls.checkEnv.mockRejectedValue(new Error("python 缺失"));
    const store = await freshStore();
    await store.ensureEnv();
    const s = store.homeSnapshot();
    expect(s.envStatus).toBe("error");
    expect(s.env).toEqual({ ok: false, blockers: 1, checks: [{ id: "env", ok: false, level: "block", label: "环境检测", detail: "python 缺失" }] });
  });
});

describe("the held cloud list", () => {
  it("a second syncCloud while one runs answers the same promise", async () => {
    const store = await freshStore();
    const first = store.syncCloud();
    expect(store.syncCloud()).toBe(first);
    await first;
    expect(calls.cloudListProjects).toHaveBeenCalledTimes(1);
  });

  const later: { name: string; afterMs: number; opts: { force?: boolean; silent?: boolean }; fetched: number }[] = [
    { name: "within 5 minutes, cache", afterMs: 60_000, opts: {}, fetched: 1 },
    { name: "10 minutes later, not silent, cache", afterMs: 600_000, opts: {}, fetched: 1 },
    { name: "10 minutes later, silent, refresh", afterMs: 600_000, opts: { silent: true }, fetched: 2 },
    { name: "forced, refresh", afterMs: 1_000, opts: { force: true }, fetched: 2 },
  ];
  it.each(later)("$name", async ({ afterMs, opts, fetched }) => {
    const store = await freshStore();
    await store.syncCloud();
    vi.setSystemTime(Date.now() + afterMs);
    await store.syncCloud(opts);
    expect(calls.cloudListProjects).toHaveBeenCalledTimes(fetched);
  });

  it("a failed refresh keeps the list and reads as a failed refresh", async () => {
    const store = await freshStore();
    const { cloudCounterText } = await import("../src/screens/home/rails");
    await store.syncCloud();
    calls.cloudListProjects.mockRejectedValueOnce(new Error("502"));
    const seen: string[] = [];
    store.subscribe((_f, reason) => seen.push(reason));
    await store.syncCloud({ force: true });
    const s = store.homeSnapshot();
    expect(s.cloudProjects).toEqual([{ project_key: "c1" }]);
    expect(s.cloudError).toBe("502");
    expect(cloudCounterText(s, true)).toBe("1 个 · 刷新失败");
    expect(seen).toEqual(["cloud:loading", "cloud:ok"]);
  });

  it("coming back home loads nothing once the user and a cloud list are held", async () => {
    const store = await freshStore();
    store.pauseHomeSync();
    store.softSync();
    await vi.advanceTimersByTimeAsync(0);
    expect([calls.cloudFetchMe.mock.calls.length, calls.cloudListProjects.mock.calls.length]).toEqual([1, 1]);
    store.pauseHomeSync();
    store.softSync();
    await vi.advanceTimersByTimeAsync(0);
    expect([calls.cloudFetchMe.mock.calls.length, calls.cloudListProjects.mock.calls.length]).toEqual([1, 1]);
    expect(store.isHomeSyncPaused()).toBe(false);
  });

  it("coming back home reads the local list again without showing it loading, so the cards follow the projects", async () => {
    const store = await freshStore();
    await store.ensureLocal();
    calls.listProjects.mockResolvedValueOnce([{ id: "p1", media: [{ name: "a.mp4" }, { name: "b.mp4" }] }]);
    const seen: string[] = [];
    store.subscribe((_f, reason) => seen.push(reason));
    store.pauseHomeSync();
    store.softSync();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.listProjects).toHaveBeenCalledTimes(2);
    expect(seen.filter((r) => r.startsWith("local:"))).toEqual(["local:ok"]);
    expect(store.homeSnapshot().localProjects).toEqual([{ id: "p1", media: [{ name: "a.mp4" }, { name: "b.mp4" }] }]);
  });

  it("a change of user drops the list, and an answer still out for the last one, and reloads on home", async () => {
    const store = await freshStore();
    const session = await import("../src/session");
    session.setSession({ user: { userName: "coach" } });
    await store.syncCloud();
    let answerLate: (list: unknown[]) => void = () => {};
    calls.cloudListProjects.mockImplementationOnce(() => new Promise((r) => (answerLate = r)));
    const late = store.syncCloud({ force: true });
    // a token refresh is the same account: the list stays
    session.setSession({ token: "tok2" });
    expect(store.homeSnapshot().cloudProjects).toEqual([{ project_key: "c1" }]);

    session.clearSession();
    expect(store.homeSnapshot()).toMatchObject({ cloudProjects: null, cloudStatus: "skipped", meSyncedAt: 0 });
    answerLate([{ project_key: "coach-late" }]);
    await late;
    expect(store.homeSnapshot().cloudProjects).toBeNull();

    // signing in as another: the token comes first, then its user; home loads at once
    session.setSession({ token: "tok-keeper" });
    session.setSession({ user: { userName: "keeper" } });
    calls.cloudListProjects.mockResolvedValueOnce([{ project_key: "k1" }]);
    store.bootstrap();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.homeSnapshot().cloudProjects).toEqual([{ project_key: "k1" }]);
    expect(calls.cloudListProjects).toHaveBeenCalledTimes(3);
  });

  it("signed out, the cloud is skipped without a call", async () => {
    const store = await freshStore({ loggedIn: false });
    expect(await store.syncCloud({ force: true })).toBeNull();
    expect(store.homeSnapshot().cloudStatus).toBe("skipped");
    expect(calls.cloudListProjects).not.toHaveBeenCalled();
  });
});
