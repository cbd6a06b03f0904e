// How the log panel shows records: colours, row and detail texts, the copy text,
// and where the floating button may stand. No DOM here.
import type { LogRecord } from "../core/applog";
import { clampPosition, isDrag, type Point, type Size } from "./panel";

const MODULE_HUES: Record<string, number> = {
  boot: 215,
  nav: 270,
  home: 100,
  homestore: 165,
  cloud: 195,
  shell: 38,
  workspace: 22,
  wizard: 320,
  settings: 205,
  app: 0,
};

export function moduleColor(module: string): { hue: number; sat: number } {
  const m = String(module ?? "").toLowerCase();
  if (m in MODULE_HUES) return { hue: MODULE_HUES[m], sat: m === "app" ? 0 : 42 };
  let h = 0;
  for (let i = 0; i < m.length; i++) h = (Math.imul(h, 31) + m.charCodeAt(i)) >>> 0;
  return { hue: h % 360, sat: 40 };
}

export function moduleSlug(module: string): string {
  return String(module ?? "")
    .toLowerCase()
    .replace(/[^a-z0-9_-]+/g, "-");
}

const pad = (n: number, w = 2) => String(n).padStart(w, "0");

export function rowTime(ts: number): string {
  const d = new Date(ts);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}.${pad(d.getMilliseconds(), 3)}`;
}

export function rowSummary(r: LogRecord): string {
  const phase = r.phase ? `@${r.phase}` : "";
  const dur = r.durationMs !== undefined ? ` · ${r.durationMs}ms` : "";
  return `${r.event}${phase}${dur} — ${r.message}`;
}

export function detailText(r: LogRecord): string {
  const lines = [
    `${r.iso}  [${r.level}]  ${r.kind}/${r.module}  ${r.event}${r.phase ? `@${r.phase}` : ""}`,
    r.message,
    r.durationMs !== undefined ? `durationMs: ${r.durationMs}` : "",
  ].filter((l) => l !== "");
  if (r.curl) lines.push("", "# curl", r.curl);
  if (r.data) lines.push("", "# data", JSON.stringify(r.data, null, 2));
  return lines.join("\n");
}

/** The visible rows, oldest first, one tab-joined line each. */
export function copyText(rows: LogRecord[]): string {
  return rows
    .map((r) =>
      [r.iso, r.level, `${r.kind}/${r.module}`, r.event, r.phase ?? "", r.durationMs !== undefined ? `${r.durationMs}ms` : "", r.message, r.curl ?? ""]
        .filter((f) => f !== "")
        .join("\t"),
    )
    .join("\n");
}

export const FAB_DEFAULT_SIZE = { width: 56, height: 36 };

/** Where the floating button may stand: inside the window, 8 px from its edges. */
export function clampFab(pos: Point, win: Size, btn: Size): Point {
  return clampPosition(pos, win, { width: btn.width || FAB_DEFAULT_SIZE.width, height: btn.height || FAB_DEFAULT_SIZE.height });
}

export { isDrag };
