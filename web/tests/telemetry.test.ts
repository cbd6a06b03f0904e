// Telemetry queues against a fake page: its own event target, storage and fetch.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CRASHES_KEY, METRICS_KEY, createTelemetry, observeLongTasks, type TelemetryEnv } from "../src/telemetry/apm";
import { configuredHosts } from "../src/telemetry/hosts";
import { TOKEN_KEY, REFRESH_KEY } from "../src/session";

const HOSTS = ["https://t.test", "https://m1.test", "https://m2.test", "https://m3.test"];

interface Sent {
  url: string;
  items: Record<string, unknown>[];
}

function fakePage(answer: (url: string) => Promise<{ ok: boolean; status: number }> = () => Promise.resolve({ ok: true, status: 200 })) {
  const stored = new Map<string, string>();
  const sent: Sent[] = [];
  const target = new EventTarget();
  const env: TelemetryEnv = {
    target,
    storage: () => ({ getItem: (k) => stored.get(k) ?? null, setItem: (k, v) => void stored.set(k, v) }),
    fetch: (url, init) => {
      sent.push({ url, items: JSON.parse(String(init.body)).items });
      return answer(url);
    },
    telemetryHosts: () => HOSTS,
    accessKey: () => "0123456789abcdef0123456789abcdef",
    endpoint: "desktop",
    component: () => undefined,
    componentInitialised: () => false,
    dry: () => false,
    fallbackScreen: () => "",
    publishScreen: () => {},
  };
  const stash = (key: string) => JSON.parse(stored.get(key) ?? "[]") as Record<string, unknown>[];
  return { env, sent, stored, stash, target, apm: createTelemetry(env) };
}

const failing = () => Promise.resolve({ ok: false, status: 503 });

function scriptError(target: EventTarget, message: string, stack: string): void {
  const error = Object.assign(new Error(message), { stack });
  target.dispatchEvent(new ErrorEvent("error", { message, error }));
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("metrics queue", () => {
  const cases = [
    { spans: 12, sentAtOnce: 1, sentAfterDelay: 1 },
    { spans: 11, sentAtOnce: 0, sentAfterDelay: 1 },
  ];
  for (const c of cases) {
    it(`${c.spans} spans: ${c.sentAtOnce ? "flushed at once" : "wait 2.5 s"}`, async () => {
      const p = fakePage();
      for (let i = 0; i < c.spans; i++) p.apm.reportSpan(`step ${i}`, 10);
      await vi.advanceTimersByTimeAsync(0);
      expect(p.sent.length).toBe(c.sentAtOnce);
      await vi.advanceTimersByTimeAsync(2499);
      expect(p.sent.length).toBe(c.sentAtOnce);
      await vi.advanceTimersByTimeAsync(1);
      expect(p.sent.length).toBe(c.sentAfterDelay);
      expect(p.sent[0].url).toBe("https://t.test/api/bugs/report/metrics");
      expect(p.sent[0].items.length).toBe(c.spans);
      expect(p.stash(METRICS_KEY)).toEqual([]);
    });
  }

  it("records a span's fields, clamped and cut", async () => {
    const p = fakePage();
    p.apm.setApmScreen("workspace");
    p.apm.reportSpan(`  ${"x".repeat(300)}  `, 9_999_999, false, { traceId: "tr_1" });
    p.apm.reportSpan("   ", 5);
    await vi.advanceTimersByTimeAsync(2500);
    expect(p.sent[0].items).toEqual([
      { metric: "span", name: "x".repeat(180), ok: false, duration_ms: 3_600_000, status: 0, page: "workspace", at: expect.any(String), trace_id: "tr_1" },
    ]);
  });

  it("network records: telemetry addresses are left out, a status of 0 is a failure", async () => {
    const p = fakePage();
    p.apm.reportNetwork("https://t.test/api/bugs/report/metrics", 5, 200);
    p.apm.reportNetwork("https://m2.test/x?y=1", 5, 500);
    p.apm.reportNetwork("https://api.test/api/spa/video/projects?page=2", 12.4, 0);
    p.apm.reportNetwork("https://api.test/api/spa/auth/me", 3, 200);
    await vi.advanceTimersByTimeAsync(2500);
    const metrics = p.sent.find((s) => s.url.endsWith("/metrics"))!.items;
    expect(metrics.map((m) => [m.name, m.ok, m.status, m.duration_ms])).toEqual([
      ["https://api.test/api/spa/video/projects", false, 0, 12],
      ["https://api.test/api/spa/auth/me", true, 200, 3],
    ]);
    const crashes = p.sent.find((s) => s.url.endsWith("/crashes"))!.items;
    expect(crashes.map((c) => [c.kind, c.name, c.reason])).toEqual([["network", "网络失败", "https://api.test/api/spa/video/projects"]]);
  });
});

describe("crash queue", () => {
  const cases: { name: string; errors: [string, string][]; recorded: string[] }[] = [
    { name: "the same error twice records one crash", errors: [["boom", "at a"], ["boom", "at a"]], recorded: ["boom"] },
    { name: "the same error after another records again", errors: [["boom", "at a"], ["other", "at b"], ["boom", "at a"]], recorded: ["boom", "other", "boom"] },
    { name: "a different stack is another crash", errors: [["boom", "at a"], ["boom", "at c"]], recorded: ["boom", "boom"] },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const p = fakePage();
      p.apm.installApmCrashListeners();
      for (const [message, stack] of c.errors) scriptError(p.target, message, stack);
      await vi.advanceTimersByTimeAsync(200);
      expect(p.sent.length).toBe(1);
      expect(p.sent[0].url).toBe("https://t.test/api/bugs/report/crashes");
      expect(p.sent[0].items.map((r) => r.reason)).toEqual(c.recorded);
      expect(p.sent[0].items.every((r) => r.kind === "script" && r.name === "Error")).toBe(true);
    });
  }

  it("classifies out-of-memory errors and stands aside while the component catches errors", async () => {
    let initialised = false;
    const p = fakePage();
    p.env.componentInitialised = () => initialised;
    p.apm.installApmCrashListeners();
    scriptError(p.target, "Allocation failed - JavaScript heap", "at big");
    initialised = true;
    scriptError(p.target, "later", "at later");
    await vi.advanceTimersByTimeAsync(200);
    expect(p.sent[0].items.map((r) => [r.kind, r.name])).toEqual([["oom", "OutOfMemory"]]);
  });
});

describe("sending", () => {
  const firstFails: [string, (url: string) => Promise<{ ok: boolean; status: number }>][] = [
    ["answers 503", (url) => Promise.resolve(url.startsWith(HOSTS[0]) ? { ok: false, status: 503 } : { ok: true, status: 200 })],
    ["cannot be reached", (url) => (url.startsWith(HOSTS[0]) ? Promise.reject(new TypeError("Load failed")) : Promise.resolve({ ok: true, status: 200 }))],
  ];
  for (const [name, answer] of firstFails) {
    it(`falls back to the first mirror when the telemetry host ${name}`, async () => {
      const p = fakePage(answer);
      for (let i = 0; i < 3; i++) p.apm.reportSpan(`s${i}`, 1);
      await vi.advanceTimersByTimeAsync(2500);
      expect(p.sent.map((s) => s.url)).toEqual(["https://t.test/api/bugs/report/metrics", "https://m1.test/api/bugs/report/metrics"]);
      expect(p.stash(METRICS_KEY)).toEqual([]);
      await vi.advanceTimersByTimeAsync(60_000);
      expect(p.sent.length).toBe(2);
    });
  }

  it("with every host failing keeps the first 40 metrics", async () => {
    const p = fakePage(failing);
    for (let i = 0; i < 12; i++) p.apm.reportSpan(`a${i}`, 1);
    // the flush of the first twelve is under way; these wait for the next one
    for (let i = 0; i < 35; i++) p.apm.reportSpan(`b${i}`, 1);
    await vi.advanceTimersByTimeAsync(0);
    expect(p.sent.map((s) => s.url)).toEqual(HOSTS.map((h) => `${h}/api/bugs/report/metrics`));
    const kept = p.stash(METRICS_KEY).map((r) => r.name);
    expect(kept.length).toBe(40);
    expect(kept.slice(0, 12)).toEqual(Array.from({ length: 12 }, (_, i) => `a${i}`));
    expect(kept[39]).toBe("b27");
  });

  it("with every host failing keeps 20 crashes and retries after 30 s", async () => {
    const p = fakePage(failing);
    p.apm.installApmCrashListeners();
    for (let i = 0; i < 25; i++) p.apm.reportException(`E${i}`, "r", `at ${i}`);
    await vi.advanceTimersByTimeAsync(200);
    expect(p.sent.length).toBe(4);
    expect(p.sent[0].items.length).toBe(20);
    expect(p.stash(CRASHES_KEY).map((r) => r.name)).toEqual(Array.from({ length: 20 }, (_, i) => `E${i + 5}`));
    await vi.advanceTimersByTimeAsync(29_999);
    expect(p.sent.length).toBe(4);
    await vi.advanceTimersByTimeAsync(1);
    expect(p.sent.length).toBe(8);
  });

  it("sends the access key and the endpoint tag", async () => {
    const seen: RequestInit[] = [];
    const p = fakePage();
    const plain = p.env.fetch;
    p.env.fetch = (url, init) => (seen.push(init), plain(url, init));
    p.apm.reportSpan("s", 1);
    await vi.advanceTimersByTimeAsync(2500);
    expect(seen[0].headers).toEqual({
      Accept: "application/json",
      "Content-Type": "application/json",
      "X-Access-Key": "0123456789abcdef0123456789abcdef",
      "X-Bug-Endpoint": "desktop",
    });
  });
});

describe("restoring", () => {
  it("restores 5 stored metrics once, however often the listeners are installed", async () => {
    const p = fakePage();
    const five = Array.from({ length: 5 }, (_, i) => ({ metric: "span", name: `old${i}`, ok: true, duration_ms: 1, status: 0, page: "home", at: "2026-01-01T00:00:00.000Z" }));
    p.stored.set(METRICS_KEY, JSON.stringify(five));
    p.apm.installApmCrashListeners();
    p.apm.installApmCrashListeners();
    p.apm.installApmCrashListeners();
    expect(p.stash(METRICS_KEY).length).toBe(5);
    await vi.advanceTimersByTimeAsync(2500);
    expect(p.sent.length).toBe(1);
    expect(p.sent[0].items.map((r) => r.name)).toEqual(["old0", "old1", "old2", "old3", "old4"]);
  });

  it("ignores unreadable stored queues", async () => {
    const p = fakePage();
    p.stored.set(METRICS_KEY, "{not json");
    p.stored.set(CRASHES_KEY, JSON.stringify({ items: 1 }));
    p.apm.installApmCrashListeners();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(p.sent).toEqual([]);
  });
});

describe("secrets in records", () => {
  const ACCESS = "eyJhbGciOiJIUzI1NiJ9.access-token-body.signature1234";
  const REFRESH = "rt_9f8e7d6c5b4a39281706f5e4d3c2b1a0";
  const cases: [string, (p: ReturnType<typeof fakePage>) => void][] = [
    ["a script error naming the token", (p) => scriptError(p.target, `request failed: Authorization: Bearer ${ACCESS}`, `at fetch (${ACCESS})`)],
    ["an exception with a login body", (p) => p.apm.reportException("LoginError", `{"userName":"li","password":"hunter22","refreshToken":"${REFRESH}"}`, "")],
    ["a request failing with the token in its path", (p) => p.apm.reportNetwork(`https://api.test/api/spa/x/${REFRESH}/y`, 5, 401, { reason: `token=${ACCESS}` })],
    ["a span named after the token", (p) => p.apm.reportSpan(`refresh ${REFRESH}`, 5)],
  ];
  for (const [name, act] of cases) {
    it(`${name}: no token whole, no password`, async () => {
      localStorage.setItem(TOKEN_KEY, ACCESS);
      localStorage.setItem(REFRESH_KEY, REFRESH);
      const p = fakePage();
      p.apm.installApmCrashListeners();
      act(p);
      const storedText = [...p.stored.values()].join("\n");
      await vi.advanceTimersByTimeAsync(2500);
      const sentText = JSON.stringify(p.sent);
      expect(p.sent.length).toBeGreaterThan(0);
      for (const text of [storedText, sentText]) {
        expect(text).not.toContain(ACCESS);
        expect(text).not.toContain(REFRESH);
        expect(text).not.toContain("hunter22");
        expect(text).toMatch(/eyJhbG…1234|rt_9f8…b1a0/);
      }
    });
  }
});

describe("stalls", () => {
  afterEach(() => vi.unstubAllGlobals());
  const cases: [string, string[], number][] = [
    ["an engine without long-task entries observes nothing", ["mark", "measure", "navigation"], 0],
    ["an engine with them observes long tasks", ["longtask", "navigation"], 1],
  ];
  for (const [name, supportedEntryTypes, observed] of cases) {
    it(name, () => {
      const observe = vi.fn();
      vi.stubGlobal("PerformanceObserver", Object.assign(vi.fn(() => ({ observe })), { supportedEntryTypes }));
      observeLongTasks(() => {});
      expect(observe).toHaveBeenCalledTimes(observed);
      if (observed) expect(observe).toHaveBeenCalledWith({ type: "longtask", buffered: true });
    });
  }

  it("records a task of 2 s or more as a stall", async () => {
    const p = fakePage();
    let deliver: (list: { getEntries(): { duration: number }[] }) => void = () => {};
    p.env.observeLongTasks = (onList) => (deliver = onList);
    p.apm.installApmCrashListeners();
    deliver({ getEntries: () => [{ duration: 1999 }, { duration: 2400.4 }] });
    await vi.advanceTimersByTimeAsync(200);
    expect(p.sent[0].items.map((r) => [r.kind, r.name, r.reason])).toEqual([["stall", "卡顿", "主线程阻塞 2400 ms"]]);
  });
});

describe("hosts", () => {
  afterEach(() => {
    delete (window as { __KV_SHELL__?: unknown }).__KV_SHELL__;
  });
  const cases: [string, unknown, { telemetry: string[]; bugReport: string }][] = [
    ["built-in without a shell", undefined, { telemetry: ["https://t.korvane.app", "https://t1.korvane.app", "https://t2.korvane.app", "https://t3.korvane.app"], bugReport: "https://bugs.korvane.app" }],
    [
      "the shell's own, in order",
      { hosts: { bugReport: "http://127.0.0.1:9001/", telemetry: "https://t.test", telemetryMirrors: ["https://m1.test", "m2.test"] } },
      { telemetry: ["https://t.test", "https://m1.test", "https://m2.test"], bugReport: "http://127.0.0.1:9001" },
    ],
  ];
  for (const [name, shell, want] of cases) {
    it(name, () => {
      if (shell) (window as { __KV_SHELL__?: unknown }).__KV_SHELL__ = shell;
      expect(configuredHosts()).toMatchObject(want);
    });
  }
});

describe("spans around a step", () => {
  const cases: { name: string; step: () => Promise<string>; ok: boolean; reason?: string }[] = [
    { name: "a step that succeeds ends its span ok", step: async () => "done", ok: true },
    { name: "a step that fails ends its span with the error and rethrows", step: async () => Promise.reject(new Error("登录失败")), ok: false, reason: "登录失败" },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const { getLogs, clearLogs } = await import("../src/core/applog");
      clearLogs();
      const p = fakePage();
      const run = p.apm.withApmSpan("登录云端", c.step);
      if (c.ok) await expect(run).resolves.toBe("done");
      else await expect(run).rejects.toThrow(c.reason);
      await vi.advanceTimersByTimeAsync(2500);
      expect(p.sent[0].items).toEqual([expect.objectContaining({ metric: "span", name: "登录云端", ok: c.ok, trace_id: expect.stringMatching(/^span_/) })]);
      const done = getLogs().filter((r) => r.module === "apm" && r.event === "span").map((r) => [r.phase, r.data?.ok, r.data?.reason]);
      expect(done).toEqual([["start", undefined, undefined], [c.ok ? "done" : "error", c.ok, c.reason]]);
    });
  }
});
