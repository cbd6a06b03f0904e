// Screen scopes: whatever a screen starts is gone once its scope is disposed, and the router
// disposes a screen's scope on every way out.
import { afterEach, describe, expect, it, vi } from "vitest";
import { Emitter } from "../src/core/event";
import { createScope, scopeStats, type Scope } from "../src/core/scope";

afterEach(() => {
  for (const stop of stopHomeLoads.splice(0)) stop();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const idle = () => Object.values(scopeStats()).every((n) => n === 0);

class FakeObserver {
  disconnect = vi.fn();
}

const news = new Emitter<number>();

// Each case starts one kind of thing on the scope and fires its trigger after dispose.
type Case = { name: string; start: (s: Scope, hit: () => void) => void; fire: () => void };
const cases: Case[] = [
  { name: "window listener", start: (s, hit) => s.listen(window, "keydown", hit), fire: () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" })) },
  { name: "document capture listener", start: (s, hit) => s.listen(document, "click", hit, true), fire: () => document.body.click() },
  { name: "listener with options object", start: (s, hit) => s.listen(window, "resize", hit, { capture: true, passive: true }), fire: () => window.dispatchEvent(new Event("resize")) },
  { name: "interval", start: (s, hit) => s.interval(hit, 100), fire: () => vi.advanceTimersByTime(1000) },
  { name: "timeout", start: (s, hit) => s.timeout(hit, 100), fire: () => vi.advanceTimersByTime(1000) },
  { name: "animation frame", start: (s, hit) => s.frame(hit), fire: () => vi.advanceTimersByTime(100) },
  {
    name: "mutation observer",
    start: (s, hit) => s.observe(new MutationObserver(hit)).observe(document.body, { childList: true }),
    fire: () => document.body.appendChild(document.createElement("i")),
  },
  { name: "child scope's interval", start: (s, hit) => s.child("inner").interval(hit, 50), fire: () => vi.advanceTimersByTime(1000) },
  { name: "subscription", start: (s, hit) => s.subscribe(news, hit), fire: () => news.emit(1) },
  { name: "grandchild's listener", start: (s, hit) => s.child().child().listen(window, "keyup", hit), fire: () => window.dispatchEvent(new KeyboardEvent("keyup")) },
];

describe("scope", () => {
  for (const c of cases) {
    it(`${c.name}: nothing left after dispose`, async () => {
      vi.useFakeTimers();
      const scope = createScope("t");
      const hit = vi.fn();
      c.start(scope, hit);
      expect(idle()).toBe(false);
      scope.dispose();
      c.fire();
      await Promise.resolve(); // mutation records are delivered as a microtask
      expect(hit).not.toHaveBeenCalled();
      expect(idle()).toBe(true);
    });
  }

  it("disconnects resize and intersection observers and runs clean-ups once, newest first", () => {
    const scope = createScope();
    const order: string[] = [];
    const resize = scope.observe(new FakeObserver() as unknown as ResizeObserver);
    const seen = scope.observe(new FakeObserver() as unknown as IntersectionObserver);
    scope.onDispose(() => order.push("first"));
    scope.onDispose(() => order.push("second"));
    scope.dispose();
    scope.dispose();
    expect(resize.disconnect).toHaveBeenCalledTimes(1);
    expect(seen.disconnect).toHaveBeenCalledTimes(1);
    expect(order).toEqual(["second", "first"]);
    expect(scope.disposed).toBe(true);
  });

  it("undoes at once what is registered after dispose (a render that finished late)", () => {
    vi.useFakeTimers();
    const scope = createScope();
    scope.dispose();
    const hit = vi.fn();
    const late = vi.fn();
    scope.listen(window, "keydown", hit);
    scope.interval(hit, 10);
    scope.timeout(hit, 10);
    scope.onDispose(late);
    const child = scope.child();
    window.dispatchEvent(new KeyboardEvent("keydown"));
    vi.advanceTimersByTime(100);
    expect(hit).not.toHaveBeenCalled();
    expect(late).toHaveBeenCalledTimes(1);
    expect(child.disposed).toBe(true);
    expect(idle()).toBe(true);
  });

  it("forgets a fired timeout and an early-removed listener; a child disposed alone leaves its parent", () => {
    vi.useFakeTimers();
    const scope = createScope();
    const hit = vi.fn();
    scope.timeout(hit, 10);
    const off = scope.listen(window, "keydown", hit);
    const child = scope.child();
    child.interval(hit, 10);
    vi.advanceTimersByTime(10);
    expect(hit).toHaveBeenCalledTimes(2); // the timeout and one tick
    expect(scopeStats().timeouts).toBe(0);
    off();
    off();
    window.dispatchEvent(new KeyboardEvent("keydown"));
    expect(hit).toHaveBeenCalledTimes(2);
    child.dispose();
    vi.advanceTimersByTime(100);
    expect(hit).toHaveBeenCalledTimes(2);
    expect(idle()).toBe(true);
    scope.dispose();
  });

  it("an emitter tells every listener, a failing one too, and a subscription on a disposed scope hears nothing", () => {
    const emitter = new Emitter<string>(() => {});
    const scope = createScope();
    const heard: string[] = [];
    scope.subscribe(emitter, () => {
      throw new Error("boom");
    });
    scope.subscribe(emitter, (v) => heard.push(v));
    emitter.emit("a");
    scope.dispose();
    scope.subscribe(emitter, (v) => heard.push(`late ${v}`));
    emitter.emit("b");
    expect([heard, emitter.size]).toEqual([["a"], 0]);
    expect(idle()).toBe(true);
  });

  it("a failing clean-up does not stop the others", () => {
    const scope = createScope();
    const after = vi.fn();
    scope.onDispose(after);
    scope.onDispose(() => {
      throw new Error("boom");
    });
    scope.dispose();
    expect(after).toHaveBeenCalledTimes(1);
    expect(idle()).toBe(true);
  });
});

// --- through the router ---

type Modules = { app: typeof import("../src/app"); scope: typeof import("../src/core/scope") };

async function boot(storage: Record<string, string> = { kv_cloud_skip_login: "1" }): Promise<Modules> {
  vi.resetModules();
  localStorage.clear();
  for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
  document.body.innerHTML = '<div id="boot-splash"><div id="boot-hint"></div></div><div id="app"></div>';
  const scope = await import("../src/core/scope");
  const app = await import("../src/app");
  // each boot has its own home store: its idle loads must not outlive the test
  const homeStore = await import("../src/screens/home/homeStore");
  stopHomeLoads.push(() => homeStore.pauseHomeSync("test-end"));
  return { app, scope };
}

const stopHomeLoads: (() => void)[] = [];

// A settings screen that starts one of everything and then does what `end` says.
function mockScreen(hit: () => void, end: "ok" | "throw" | "disposer", disposer = vi.fn()) {
  vi.doMock("../src/screens/settings", () => ({
    renderSettings: (el: HTMLElement, _nav: unknown, _params: unknown, scope: Scope) => {
      el.innerHTML = '<div data-testid="screen-settings"></div>';
      scope.listen(window, "keydown", hit);
      scope.listen(document, "pointerdown", hit, true);
      scope.interval(hit, 50);
      scope.timeout(hit, 5000);
      scope.observe(new MutationObserver(hit)).observe(document.body, { childList: true, subtree: true });
      if (end === "throw") throw new Error("draw failed");
      return end === "disposer" ? disposer : undefined;
    },
  }));
  return disposer;
}

async function expectNothingRuns(m: Modules, hit: ReturnType<typeof vi.fn>, baseline: ReturnType<typeof scopeStats>) {
  expect(m.scope.scopeStats()).toEqual(baseline);
  hit.mockClear();
  window.dispatchEvent(new KeyboardEvent("keydown", { key: "x" }));
  document.dispatchEvent(new Event("pointerdown"));
  document.body.appendChild(document.createElement("b"));
  await Promise.resolve();
  vi.advanceTimersByTime(10_000);
  expect(hit).not.toHaveBeenCalled();
}

describe("router disposes the screen's scope", () => {
  afterEach(() => {
    vi.doUnmock("../src/screens/settings");
    vi.doUnmock("../src/screens/workspace/load");
  });

  // `kept`: listeners the next screen itself adds (the placeholder's back button)
  const ways: { name: string; end: "ok" | "throw" | "disposer"; leave: (m: Modules) => Promise<unknown>; kept?: number }[] = [
    { name: "navigating home", end: "ok", leave: (m) => m.app.navigate("home") },
    { name: "navigating to another screen", end: "ok", leave: (m) => m.app.navigate("workspace"), kept: 1 },
    { name: "a render that fails", end: "throw", leave: async () => {} },
    { name: "a disposer answered by the render, on leaving", end: "disposer", leave: (m) => m.app.navigate("home") },
  ];
  for (const way of ways) {
    it(way.name, async () => {
      const m = await boot();
      // home's start-up card ticks until the local list is in: let it go before counting
      await vi.waitFor(() => expect(document.querySelector('[data-testid="home-start-card"]')).toBeNull(), { timeout: 5000 });
      vi.useFakeTimers();
      const baseline = m.scope.scopeStats();
      const hit = vi.fn();
      const disposer = mockScreen(hit, way.end);
      // the next screen adds one listener of its own
      vi.doMock("../src/screens/workspace/load", () => ({
        renderWorkspace: (el: HTMLElement, _nav: unknown, _params: unknown, scope: Scope) => {
          el.innerHTML = '<div data-testid="screen-workspace"></div>';
          scope.listen(window, "resize", () => {});
        },
      }));
      const entered = m.app.navigate("settings");
      if (way.end === "throw") await expect(entered).rejects.toThrow("draw failed");
      else {
        await entered;
        expect(m.scope.scopeStats().intervals).toBe(baseline.intervals + 1);
      }
      await way.leave(m);
      await expectNothingRuns(m, hit, { ...baseline, listeners: baseline.listeners + (way.kept ?? 0) });
      if (way.end === "disposer") expect(disposer).toHaveBeenCalledTimes(1);
    });
  }

  it("drawing the same screen again leaves only the new drawing's things", async () => {
    const m = await boot();
    // home's start-up card ticks until the local list is in: let it go before counting
    await vi.waitFor(() => expect(document.querySelector('[data-testid="home-start-card"]')).toBeNull(), { timeout: 5000 });
    vi.useFakeTimers();
    const baseline = m.scope.scopeStats();
    const hit = vi.fn();
    mockScreen(hit, "ok");
    await m.app.navigate("settings");
    const once = m.scope.scopeStats();
    await m.app.navigate("settings");
    expect(m.scope.scopeStats()).toEqual(once);
    hit.mockClear();
    vi.advanceTimersByTime(50);
    expect(hit).toHaveBeenCalledTimes(1); // one interval, not two
    await m.app.navigate("home");
    await expectNothingRuns(m, hit, baseline);
  });

  it("a screen left while its module still loads starts nothing", async () => {
    const m = await boot();
    // home's start-up card ticks until the local list is in: let it go before counting
    await vi.waitFor(() => expect(document.querySelector('[data-testid="home-start-card"]')).toBeNull(), { timeout: 5000 });
    const baseline = m.scope.scopeStats();
    const hit = vi.fn();
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    vi.doMock("../src/screens/settings", async () => {
      await gate;
      return {
        renderSettings: (_el: HTMLElement, _n: unknown, _p: unknown, scope: Scope) => {
          scope.interval(hit, 10);
        },
      };
    });
    const slow = m.app.navigate("settings");
    await m.app.navigate("home");
    release();
    await slow;
    expect(m.scope.scopeStats()).toEqual(baseline);
  });

  it("a sign-out repaint of home leaves one set of listeners", async () => {
    const m = await boot({ kv_cloud_token: "t", kv_cloud_user: JSON.stringify({ nickname: "阿斌" }) });
    // the cold entry's start-up card keeps its own timers until the local list is in
    await vi.waitFor(() => expect(document.querySelector('[data-testid="home-start-card"]')).toBeNull(), { timeout: 5000 });
    const before = m.scope.scopeStats();
    (document.querySelector('[data-testid="btn-account-menu"]') as HTMLElement).click();
    (document.querySelector('[data-testid="btn-account-logout"]') as HTMLElement).click();
    await vi.waitFor(() => expect(document.querySelector('[data-testid="btn-account-login"]')).not.toBeNull());
    expect(m.scope.scopeStats()).toEqual(before);
  });

  it("the kept-alive home keeps its menu across a visit", async () => {
    const m = await boot();
    const menu = () => document.querySelector('[data-testid="account-panel"]') as HTMLElement;
    const open = () => (document.querySelector('[data-testid="btn-account-menu"]') as HTMLElement).click();
    await vi.waitFor(() => expect(document.querySelector('[data-testid="home-start-card"]')).toBeNull(), { timeout: 5000 });
    const homeLive = m.scope.scopeStats();
    expect(homeLive.listeners).toBeGreaterThan(0);
    await m.app.navigate("settings");
    await m.app.navigate("home");
    expect(m.scope.scopeStats()).toEqual(homeLive);
    open();
    expect(menu().hidden).toBe(false);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(menu().hidden).toBe(true);
  });

  it("the kept-alive home's closed menu takes no write from a click on another screen", async () => {
    const m = await boot();
    await vi.waitFor(() => expect(document.querySelector('[data-testid="home-start-card"]')).toBeNull(), { timeout: 5000 });
    const menu = document.querySelector<HTMLElement>("[data-account-menu]")!;
    const writes: string[] = [];
    const watch = new MutationObserver((ms) => ms.forEach((x) => writes.push(`${(x.target as HTMLElement).dataset.testid}:${x.attributeName}`)));
    watch.observe(menu, { attributes: true, subtree: true });
    await m.app.navigate("settings");
    const elsewhere = document.getElementById("pane-stage")!;
    for (let i = 0; i < 3; i++) elsewhere.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    await Promise.resolve();
    expect(writes).toEqual([]);
    // open, a click elsewhere still closes it
    menu.querySelector<HTMLElement>('[data-testid="btn-account-menu"]')!.click();
    elsewhere.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    await Promise.resolve();
    watch.disconnect();
    expect(menu.querySelector<HTMLElement>('[data-testid="account-panel"]')!.hidden).toBe(true);
    expect(writes).toEqual(["account-panel:hidden", "btn-account-menu:aria-expanded", "account-panel:hidden", "btn-account-menu:aria-expanded"]);
  });
});
