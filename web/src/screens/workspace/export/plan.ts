// The export plan's rules: the packing modes, transitions and their choices, which confirmed
// clips are chosen and in which order, the clips as the cut takes them, and the output names.
// No DOM and no back end here.
import type { Json } from "../../../backend/records";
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

/** A merged film holds its cover frame this long before the cut. */
export const COVER_INTRO_SEC = 2;
/** A file name's length in characters, ".mp4" included, as the engine writes names. */
export const NAME_MAX = 120;
const STEM_MAX = NAME_MAX - ".mp4".length;
export const MERGED_DEFAULT_NAME = "goals_merged.mp4";

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** How long the film holds its cover frame before the cut: merged films only. */
export const introOf = (mode: ExportMode): number => (mode === "merge" ? COVER_INTRO_SEC : 0);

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

/** The transition fields the studio and the export's confirmation both hold. */
export interface TransitionChoice {
  transition: string;
  transitionDur: number;
  transitionBlur: Blur;
}

export function withTransition<T extends TransitionChoice>(o: T, id: string): T {
  const transition = id || "cut";
  let blur = o.transitionBlur;
  if (transition === "cut") blur = "off";
  else if (blur === "off") blur = "mid";
  return { ...o, transition, transitionBlur: blur };
}

/** A duration or blur change; refused (with the reason) while the transition is a hard cut. */
export function withDuration<T extends TransitionChoice>(o: T, sec: number): T | string {
  if (o.transition === "cut") return "硬切无重叠；先选叠化/淡入淡出等转场";
  return { ...o, transitionDur: durationOf(sec) };
}

export function withBlur<T extends TransitionChoice>(o: T, level: string): T | string {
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
 * file systems and shells trip over replaced by "_", blanks folded; ".mp4" on the end, the
 * whole at most 120 characters. Empty, "." and ".." give the fallback.
 */
export function cleanName(raw: string, fallback: string): string {
  let s = raw.trim().replace(/\\/g, "/");
  s = s.slice(s.lastIndexOf("/") + 1);
  s = s.replace(FORBIDDEN, "_").replace(/\s+/g, " ").trim();
  let stem = /\.mp4$/i.test(s) ? s.slice(0, -4) : s.replace(/\.[A-Za-z0-9]{1,8}$/, "");
  stem = stem.trim();
  if (stem === "" || stem === "." || stem === "..") stem = fallback.replace(/\.mp4$/i, "");
  return `${Array.from(stem).slice(0, STEM_MAX).join("")}.mp4`;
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
      out = `${Array.from(stem).slice(0, STEM_MAX - suffix.length).join("")}${suffix}.mp4`;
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
