// Editor settings kept in local storage, with their defaults and the clamps that
// keep stored values in range.

export type Theme = "dark" | "light";
export type ScanTarget = "local" | "server" | "auto";

export interface EditorSettings {
  defaultScanMode: string;
  tryStartSec: number;
  tryDurationSec: number;
  confirmLargeTasks: boolean;
  autoGrabStill: boolean;
  frameStep: number;
  ballColor: string;
  exportDir: string;
  timelineHeightPx: number;
  jobPanelHeightPx: number;
  jobPanelWidthPx: number;
  scanChunkSec: number;
  scanParallel: number;
  uploadParallelParts: number;
  scanTarget: ScanTarget;
  uiTheme: Theme;
  [key: string]: unknown;
}

export const SETTINGS_KEY = "korvane.editorSettings.v1";

export const DEFAULT_SETTINGS: Readonly<EditorSettings> = Object.freeze({
  defaultScanMode: "full",
  tryStartSec: 0,
  tryDurationSec: 60,
  confirmLargeTasks: true,
  autoGrabStill: true,
  frameStep: 2,
  ballColor: "white",
  exportDir: "",
  timelineHeightPx: 200,
  jobPanelHeightPx: 0,
  jobPanelWidthPx: 0,
  scanChunkSec: 300,
  scanParallel: 1,
  uploadParallelParts: 3,
  scanTarget: "auto",
  uiTheme: "dark",
});

/** A number from a stored or typed value; blanks and non-numbers are NaN. */
function toNumber(v: unknown): number {
  if (typeof v === "number") return v;
  if (typeof v === "string" && v.trim() !== "") return Number(v);
  return NaN;
}

function clampInt(v: unknown, lo: number, hi: number, fallback: number): number {
  const n = toNumber(v);
  if (!Number.isFinite(n)) return fallback;
  return Math.min(hi, Math.max(lo, Math.round(n)));
}

function limitFrom(maxAvail: unknown, lo: number, hi: number): number {
  return typeof maxAvail === "number" && maxAvail > 0 ? Math.min(hi, Math.max(lo, Math.floor(maxAvail))) : hi;
}

export function clampTheme(value: unknown): Theme {
  return String(value ?? "").toLowerCase() === "light" ? "light" : "dark";
}

export function clampScanParallel(v: unknown): number {
  return clampInt(v, 1, 4, 1);
}

export function clampUploadParallelParts(v: unknown): number {
  return clampInt(v, 1, 4, 3);
}

export function clampScanTarget(v: unknown): ScanTarget {
  const s = String(v ?? "").toLowerCase();
  return s === "local" || s === "server" ? s : "auto";
}

export function clampScanChunkSec(v: unknown): number {
  return clampInt(v, 30, 1800, 300);
}

export function clampTimelineHeight(v: unknown, { maxAvail }: { maxAvail?: number } = {}): number {
  const limit = limitFrom(maxAvail, 120, 560);
  const n = toNumber(v);
  if (!Number.isFinite(n)) return Math.min(200, limit);
  return Math.min(limit, Math.max(120, Math.round(n)));
}

export function timelineMaxAvailFromWs(el?: Element | null): number {
  const height = el?.clientHeight || (typeof window !== "undefined" ? window.innerHeight : 0) || 800;
  return Math.max(120, Math.floor(height - 240));
}

function clampPanel(v: unknown, lo: number, hi: number, maxAvail: unknown): number {
  const n = Math.round(toNumber(v));
  if (!Number.isFinite(n) || n <= 0) return 0;
  return Math.min(limitFrom(maxAvail, lo, hi), Math.max(lo, n));
}

export function clampJobPanelHeight(v: unknown, { maxAvail }: { maxAvail?: number } = {}): number {
  return clampPanel(v, 160, 900, maxAvail);
}

export function clampJobPanelWidth(v: unknown, { maxAvail }: { maxAvail?: number } = {}): number {
  return clampPanel(v, 280, 720, maxAvail);
}

export function isLargeScan({ mode, durationSec }: { mode?: string; durationSec?: number }): boolean {
  if (typeof durationSec === "number" && durationSec > 0) return durationSec >= 120;
  return mode === "full";
}

export function resolveExportDir(settings: Pick<EditorSettings, "exportDir">, downloadsPath?: string): string {
  return String(settings.exportDir ?? "").trim() || downloadsPath || "";
}

export function exportDirLabel(settings: Pick<EditorSettings, "exportDir">, downloadsPath?: string): string {
  const dir = String(settings.exportDir ?? "").trim();
  if (dir) return dir;
  return downloadsPath ? `我的下载（${downloadsPath}）` : "我的下载";
}

function storage(): Storage {
  return window.localStorage;
}

export function loadSettings(): EditorSettings {
  try {
    const text = storage().getItem(SETTINGS_KEY);
    if (!text) return { ...DEFAULT_SETTINGS };
    const stored = JSON.parse(text);
    if (!stored || typeof stored !== "object" || Array.isArray(stored)) return { ...DEFAULT_SETTINGS };
    const s: EditorSettings = { ...DEFAULT_SETTINGS, ...stored };
    s.scanParallel = clampScanParallel(s.scanParallel);
    s.uploadParallelParts = clampUploadParallelParts(s.uploadParallelParts);
    s.scanTarget = clampScanTarget(s.scanTarget);
    s.uiTheme = clampTheme(s.uiTheme);
    // 128 was an old default that made the timeline too short
    if (s.timelineHeightPx === 128) s.timelineHeightPx = DEFAULT_SETTINGS.timelineHeightPx;
    s.timelineHeightPx = clampTimelineHeight(s.timelineHeightPx);
    s.jobPanelHeightPx = clampJobPanelHeight(s.jobPanelHeightPx);
    s.jobPanelWidthPx = clampJobPanelWidth(s.jobPanelWidthPx);
    return s;
  } catch {
    return { ...DEFAULT_SETTINGS };
  }
}

const SAVE_CLAMPS: Partial<Record<keyof EditorSettings, (v: unknown) => unknown>> = {
  scanParallel: clampScanParallel,
  uploadParallelParts: clampUploadParallelParts,
  scanTarget: clampScanTarget,
  uiTheme: clampTheme,
  scanChunkSec: clampScanChunkSec,
  jobPanelHeightPx: (v) => clampJobPanelHeight(v),
  jobPanelWidthPx: (v) => clampJobPanelWidth(v),
};

/** Merges the patch into the stored settings and writes them; a failing write throws. */
export function saveSettings(patch: Partial<EditorSettings>): EditorSettings {
  const next: EditorSettings = { ...loadSettings(), ...patch };
  for (const key of Object.keys(patch)) {
    const clamp = SAVE_CLAMPS[key];
    if (clamp) next[key] = clamp(next[key]);
  }
  storage().setItem(SETTINGS_KEY, JSON.stringify(next));
  return next;
}
