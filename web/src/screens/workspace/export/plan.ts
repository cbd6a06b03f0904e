// The export plan as data: which confirmed clips, in which order, packed how, under which
// names and with which sound, and the two records it becomes for the store (the export draft
// and the confirmed-export settings the engine reads). No DOM and no back end here.
import type { Json, JsonObject } from "../../../backend/records";
import { eventKeyOf, type Candidate } from "../review/keys";
import { MIN_WINDOW_SEC, readWindow } from "../review/state";

export type ExportMode = "separate" | "merge";

export const TRANSITIONS: readonly { id: string; label: string; hint: string }[] = [
  { id: "cut", label: "硬切", hint: "直接拼接，衔接不占时长、无模糊" },
  { id: "fade", label: "淡入淡出", hint: "重叠经黑场；前后片轻柔模糊" },
  { id: "dissolve", label: "叠化", hint: "交叉溶解；前后片各向模糊" },
  { id: "wipeleft", label: "左擦除", hint: "右→左擦过；水平运动模糊" },
  { id: "wiperight", label: "右擦除", hint: "左→右擦过；水平运动模糊" },
  { id: "slideleft", label: "左滑推", hint: "后片右推入；水平运动模糊" },
  { id: "slideright", label: "右滑推", hint: "后片左推入；水平运动模糊" },
];

export const DURATIONS: readonly number[] = [0.3, 0.5, 0.8, 1, 1.5];

export type Blur = "off" | "soft" | "mid" | "strong";

export const BLURS: readonly { id: Blur; label: string; hint: string }[] = [
  { id: "off", label: "关", hint: "只做几何转场，不加模糊" },
  { id: "soft", label: "弱", hint: "轻柔衔接模糊" },
  { id: "mid", label: "中", hint: "常见剪辑软件的默认力度" },
  { id: "strong", label: "强", hint: "动感更明显的运动模糊" },
];

export const COVER_INTRO_SEC = 2;
export const NAME_MAX = 120;
export const MERGED_DEFAULT_NAME = "goals_merged.mp4";

/** The options the user sets; the draft keeps them between sessions. */
export interface ExportOptions {
  exportMode: ExportMode;
  /** Chosen keys, and the same keys in playing order. */
  selected: string[];
  order: string[];
  transition: string;
  transitionDur: number;
  transitionBlur: Blur;
  coverSec: number;
  videoMuted: boolean;
  videoVolume: number;
  /** The film's name as typed ("" = the default). */
  mergedName: string;
  /** Names typed for separate files, by key ("" or absent = the default). */
  fileNames: Record<string, string>;
  /** What later editors add (cover title, watermarks, audio, tracks ...), kept as the draft had it. */
  held: JsonObject;
}

export function defaultOptions(): ExportOptions {
  return {
    exportMode: "separate",
    selected: [],
    order: [],
    transition: "cut",
    transitionDur: 1,
    transitionBlur: "mid",
    coverSec: 0,
    videoMuted: false,
    videoVolume: 1,
    mergedName: "",
    fileNames: {},
    held: {},
  };
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isObject = (v: unknown): v is JsonObject => !!v && typeof v === "object" && !Array.isArray(v);

export const modeOf = (v: unknown): ExportMode => (v === "merge" ? "merge" : "separate");
export const blurOf = (v: unknown): Blur => (v === "off" || v === "soft" || v === "strong" ? v : "mid");
export const durationOf = (v: unknown): number => (finite(v) && v !== 0 ? v : 1);
export const volumeOf = (v: unknown): number => (finite(v) ? Math.min(1, Math.max(0, v)) : 1);

export function transitionLabel(id: string): string {
  if (!id) return "硬切";
  return TRANSITIONS.find((t) => t.id === id)?.label ?? id;
}

export function blurLabel(id: string): string {
  return BLURS.find((b) => b.id === blurOf(id))?.label ?? "中";
}

// --- option rules (merge only; separate always cuts) ---

export function withTransition(o: ExportOptions, id: string): ExportOptions {
  const transition = id || "cut";
  let blur = o.transitionBlur;
  if (transition === "cut") blur = "off";
  else if (blur === "off") blur = "mid";
  return { ...o, transition, transitionBlur: blur };
}

/** A duration or blur change; refused (with the reason) while the transition is a hard cut. */
export function withDuration(o: ExportOptions, sec: number): ExportOptions | string {
  if (o.transition === "cut") return "硬切无重叠；先选叠化/淡入淡出等转场";
  return { ...o, transitionDur: durationOf(sec) };
}

export function withBlur(o: ExportOptions, level: string): ExportOptions | string {
  if (o.transition === "cut") return "硬切无模糊衔接；先选叠化/滑推等转场";
  return { ...o, transitionBlur: blurOf(level) };
}

/** Nominal overlap of the transition in seconds. */
export function overlapOf(transition: string, dur: unknown): number {
  return transition === "cut" || !transition ? 0 : Math.max(0.15, finite(dur) ? dur : 1);
}

// --- selection ---

/**
 * Who is chosen on entering: the preferred exportable keys; else the draft's order, else its
 * selection, reduced to exportable keys; else every exportable key. The order keeps the draft's
 * (or the current) order of the chosen keys, the rest of the selection after it.
 */
export function chooseClips(exportable: readonly string[], preferred: readonly string[], draft: { order: string[]; selected: string[] } | null, current: readonly string[]): { selected: string[]; order: string[] } {
  const can = new Set(exportable);
  const reduce = (list: readonly string[]) => [...new Set(list.filter((k) => can.has(k)))];
  let selected = reduce(preferred);
  if (selected.length === 0 && draft) {
    selected = reduce(draft.order);
    if (selected.length === 0) selected = reduce(draft.selected);
  }
  if (selected.length === 0) selected = [...exportable];
  const chosen = new Set(selected);
  const order = reduce(draft ? draft.order : current).filter((k) => chosen.has(k));
  for (const k of selected) if (!order.includes(k)) order.push(k);
  return { selected, order };
}

// --- clips ---

export interface PlanClip {
  key: string;
  video: string;
  /** Seconds of the clip's own video. */
  start: number;
  end: number;
  t_sec: number;
  goalT: number;
  score: number | null;
  /** The events file that holds the clip's candidate and its index there. */
  eventsFile: string;
  index: number | null;
  trimmed: boolean;
}

/** The clips of the order whose candidate exists and has a window; others are skipped. */
export function planClips(order: readonly string[], candidates: readonly Candidate[], windows: ReadonlyMap<string, Json>): PlanClip[] {
  const byKey = new Map<string, Candidate>();
  for (const c of candidates) if (!byKey.has(eventKeyOf(c))) byKey.set(eventKeyOf(c), c);
  const out: PlanClip[] = [];
  for (const key of order) {
    const c = byKey.get(key);
    const w = readWindow(windows.get(key));
    if (!c || !w) continue;
    const start = Math.max(0, w.start);
    const end = Math.max(start + MIN_WINDOW_SEC, w.end);
    const t = finite(c.t_sec) ? c.t_sec : w.goalT || start;
    const index = finite(c._i) ? c._i : finite(c.index) ? c.index : null;
    out.push({
      key,
      video: typeof c.video === "string" ? c.video : "",
      start,
      end,
      t_sec: t,
      goalT: w.goalT || (finite(c.t_sec) ? c.t_sec : start),
      score: finite(c.score) ? c.score : null,
      eventsFile: typeof c._file === "string" ? c._file : typeof c.eventsFile === "string" ? c.eventsFile : "",
      index,
      trimmed: w.trimmed,
    });
  }
  return out;
}

// --- names ---

const FORBIDDEN = /[<>:|?*,"\u0000-\u001f\u007f]/g;

/**
 * One path component fit for a file name: only what follows the last slash, the characters
 * file systems and shells trip over replaced by "_", blanks folded; ".mp4" on the end, after
 * the stem is cut to 120 characters. Empty, "." and ".." give the fallback.
 */
export function cleanName(raw: string, fallback: string): string {
  let s = raw.trim().replace(/\\/g, "/");
  s = s.slice(s.lastIndexOf("/") + 1);
  s = s.replace(FORBIDDEN, "_").replace(/\s+/g, " ").trim();
  let stem = /\.mp4$/i.test(s) ? s.slice(0, -4) : s.replace(/\.[A-Za-z0-9]{1,8}$/, "");
  stem = stem.trim();
  if (stem === "" || stem === "." || stem === "..") stem = fallback.replace(/\.mp4$/i, "");
  return `${Array.from(stem).slice(0, NAME_MAX).join("")}.mp4`;
}

const pad3 = (i: number) => String(i).padStart(3, "0");
const pad2 = (n: number) => String(n).padStart(2, "0");

/** "{iii}_studio_{HH}-{MM}-{SS}.mp4" from the goal instant, else "{iii}_studio_{iii}.mp4". */
export function defaultFileName(i: number, clip: Pick<PlanClip, "t_sec" | "goalT">): string {
  const t = finite(clip.t_sec) && clip.t_sec >= 0 ? clip.t_sec : finite(clip.goalT) && clip.goalT >= 0 ? clip.goalT : null;
  const tail = t === null ? pad3(i) : `${pad2(Math.floor(t / 3600))}-${pad2(Math.floor(t / 60) % 60)}-${pad2(Math.floor(t) % 60)}`;
  return cleanName(`${pad3(i)}_studio_${tail}.mp4`, `${pad3(i)}_studio.mp4`);
}

/** Names made distinct within one export ("_2", "_3" ... before ".mp4"), letter case ignored. */
export function uniqueNames(names: readonly string[]): string[] {
  const taken = new Set<string>();
  return names.map((name) => {
    const stem = name.slice(0, -4);
    let out = name;
    for (let n = 2; taken.has(out.toLowerCase()); n++) {
      const suffix = `_${n}`;
      out = `${Array.from(stem).slice(0, NAME_MAX - suffix.length).join("")}${suffix}.mp4`;
    }
    taken.add(out.toLowerCase());
    return out;
  });
}

/** One file name per clip, in order: the typed one cleaned, else the default; all distinct. */
export function separateNames(clips: readonly PlanClip[], typed: Readonly<Record<string, string>>): string[] {
  return uniqueNames(
    clips.map((c, i) => {
      const own = (typed[c.key] ?? "").trim();
      return own ? cleanName(own, `${pad3(i)}_studio`) : defaultFileName(i, c);
    }),
  );
}

export function mergedName(typed: string): string {
  return typed.trim() ? cleanName(typed, "goals_merged") : MERGED_DEFAULT_NAME;
}

// --- packing texts ---

export function modeText(mode: ExportMode, n: number): string {
  if (mode === "merge") return "合并成片";
  return n <= 1 ? "单个文件" : `多个文件 · ${n}`;
}

export function outputSummary(mode: ExportMode, n: number): string {
  if (mode === "merge") return "1 个 MP4 · 可转场/封面";
  return n <= 1 ? "1 个 MP4 · 无特效" : `${n} 个 MP4 · 无特效`;
}

export function runLabel(mode: ExportMode, n: number): string {
  if (mode === "merge") return "导出成片";
  return n <= 1 ? "导出单个文件" : `导出 ${n} 个文件`;
}

// --- the draft ---

/** What the later editors own; the plan keeps their draft entries untouched. */
const HELD_KEYS = ["coverTitle", "watermarks", "audios", "tracks", "sourceLocks", "overlayGuides", "overlayGuidesVisible"] as const;

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.map((x) => String(x)) : []);

/** The draft object of the store's answer (the draft itself or `{draft}`), or null when it is none. */
export function draftOf(answer: unknown): JsonObject | null {
  const d = isObject(answer) && isObject(answer.draft) ? answer.draft : answer;
  if (!isObject(d)) return null;
  const marks = ["order", "selected", "coverTitle", "audios", "transition", "tracks", "exportMode"];
  return marks.some((k) => k in d) ? d : null;
}

/** The draft as stored: the options, every clip window of the review, the held entries. */
export function buildDraft(o: ExportOptions, windows: ReadonlyMap<string, Json>, mergedSec: number): JsonObject {
  const held = o.held;
  const list = (k: string): Json => (Array.isArray(held[k]) ? held[k] : []);
  return {
    version: 1,
    exportMode: o.exportMode,
    mergedSec: Math.max(0, finite(mergedSec) ? mergedSec : 0),
    coverTitle: isObject(held.coverTitle) ? held.coverTitle : null,
    watermarks: list("watermarks"),
    audios: list("audios"),
    order: [...o.order],
    selected: [...o.selected],
    transition: o.transition || "cut",
    transitionDur: durationOf(o.transitionDur),
    transitionBlur: blurOf(o.transitionBlur),
    coverSec: Math.max(0, finite(o.coverSec) ? o.coverSec : 0),
    videoMuted: o.videoMuted,
    videoVolume: volumeOf(o.videoVolume),
    tracks: list("tracks"),
    sourceLocks: isObject(held.sourceLocks) ? held.sourceLocks : {},
    clipWindows: Object.fromEntries(windows),
    overlayGuides: list("overlayGuides"),
    overlayGuidesVisible: held.overlayGuidesVisible !== false,
    mergedOutputName: o.mergedName,
    outputNames: { ...o.fileNames },
  };
}

/** The options a stored draft gives back. */
export function optionsFromDraft(d: JsonObject): ExportOptions {
  const selected = strings(d.selected);
  const order = strings(d.order);
  const base = selected.length ? selected : order;
  const ordered = order.filter((k) => base.includes(k));
  for (const k of base) if (!ordered.includes(k)) ordered.push(k);
  const held: JsonObject = {};
  for (const k of HELD_KEYS) if (k in d) held[k] = d[k] as Json;
  const names: Record<string, string> = {};
  if (isObject(d.outputNames)) for (const [k, v] of Object.entries(d.outputNames)) if (typeof v === "string") names[k] = v;
  return {
    exportMode: modeOf(d.exportMode),
    selected: [...base],
    order: ordered,
    transition: typeof d.transition === "string" && d.transition ? d.transition : "cut",
    transitionDur: durationOf(d.transitionDur),
    transitionBlur: blurOf(d.transitionBlur),
    coverSec: finite(d.coverSec) ? Math.max(0, d.coverSec) : 0,
    videoMuted: d.videoMuted === true,
    videoVolume: volumeOf(d.videoVolume),
    mergedName: typeof d.mergedOutputName === "string" ? d.mergedOutputName : "",
    fileNames: names,
    held,
  };
}

/**
 * The draft's windows the review does not have. The review is the newer record: a window it
 * holds (trimmed or not) stays as it is, the draft only fills keys the review lacks.
 */
export function draftWindowsToAdd(review: ReadonlyMap<string, Json>, draft: JsonObject): Map<string, Json> {
  const add = new Map<string, Json>();
  if (!isObject(draft.clipWindows)) return add;
  for (const [key, w] of Object.entries(draft.clipWindows)) if (!review.has(key) && readWindow(w)) add.set(key, w);
  return add;
}

/** Whether a draft holds more than defaults, which is worth telling the user on entering. */
export function draftIsWorthTelling(d: JsonObject): boolean {
  const o = optionsFromDraft(d);
  const cover = isObject(d.coverTitle) && d.coverTitle.enabled === true;
  const count = (k: string) => (Array.isArray(d[k]) ? (d[k] as Json[]).length : 0);
  return (
    (o.exportMode === "merge" && o.transition !== "cut") ||
    o.coverSec > 0 ||
    o.videoMuted ||
    Math.abs(o.videoVolume - 1) > 0.001 ||
    count("audios") > 0 ||
    count("watermarks") > 0 ||
    cover ||
    count("tracks") > 3 ||
    strings(d.order).length > 1
  );
}

// --- what the engine reads ---

const DISABLED_COVER: JsonObject = { enabled: false, templateId: "center-hero", elements: [] };

/**
 * The confirmed-export settings (`cmd_save_confirmed`). `eventsFile` and `indices` are kept for
 * older readers; the engine itself cuts from the `clips` list, each record naming its own events
 * file, so clips of several videos export together.
 */
export function confirmedExport(projectId: string, o: ExportOptions, clips: readonly PlanClip[], coverTitlePng = ""): JsonObject {
  const merge = o.exportMode === "merge";
  const fancy = merge && o.transition !== "cut";
  const first = clips[0];
  const held = o.held;
  const payload: JsonObject = {
    id: projectId,
    eventsFile: first?.eventsFile || "events_all.json",
    indices: clips.map((c) => c.index).filter(finite),
    clips: clips.map((c) => ({ key: c.key, video: c.video, index: c.index, start: c.start, end: c.end, t_sec: c.t_sec, goalT: c.goalT, eventsFile: c.eventsFile })),
    exportMode: o.exportMode,
    transition: merge ? o.transition || "cut" : "cut",
    transitionDur: fancy ? durationOf(o.transitionDur) : 0,
    transitionBlur: fancy ? blurOf(o.transitionBlur) : "off",
    coverSec: merge ? Math.max(0, o.coverSec) : 0,
    coverIntroSec: merge ? COVER_INTRO_SEC : 0,
    watermarks: merge && Array.isArray(held.watermarks) ? held.watermarks : [],
    coverTitle: merge && isObject(held.coverTitle) ? held.coverTitle : DISABLED_COVER,
    coverTitlePng: merge ? coverTitlePng : "",
    audios: Array.isArray(held.audios) ? held.audios : [],
    muteOriginalAudio: o.videoMuted,
    originalAudioVolume: volumeOf(o.videoVolume),
  };
  if (merge) payload.mergedOutputName = mergedName(o.mergedName);
  else payload.outputNames = separateNames(clips, o.fileNames);
  return payload;
}
