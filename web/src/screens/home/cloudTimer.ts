// The cloud counter's "· 已用 <s> 秒" while a first cloud list is on its way: ticks on the home
// frame's scope, only while home is shown, and stops once the rail leaves that state.
import type { Scope } from "../../core/scope";
import { isLoggedIn } from "../../session";
import type { HomeFields } from "./homeStore";

export const CLOUD_TICK_MS = 200;

export function syncingWithoutList(f: HomeFields, loggedIn: boolean): boolean {
  return loggedIn && !f.cloudProjects && f.cloudStatus === "loading";
}

export function elapsedSuffix(ms: number): string {
  return ` · 已用 ${(Math.max(0, ms) / 1000).toFixed(1)} 秒`;
}

/** Answers the painter's hook: call it with the fields after each cloud counter repaint. */
export function cloudSyncTimer(container: HTMLElement, frame: Scope): (f: HomeFields) => void {
  let ticker: Scope | null = null;
  let since = 0;
  const counter = () => container.querySelector<HTMLElement>(".kv-home-cloud-count");
  const stop = () => {
    ticker?.dispose();
    ticker = null;
  };
  return (f) => {
    if (!syncingWithoutList(f, isLoggedIn())) {
      stop();
      since = 0;
      return;
    }
    if (!since) since = Date.now();
    const tick = () => {
      const el = counter();
      if (container.hidden || !el) return stop();
      el.textContent = `同步中${elapsedSuffix(Date.now() - since)}`;
    };
    tick();
    if (ticker || container.hidden) return;
    ticker = frame.child("home/cloud-timer");
    ticker.interval(tick, CLOUD_TICK_MS);
  };
}
