// The export document: everything the studio plans for one export, typed. It is read once from
// the stored draft (old drafts included), changed only through the store, and written once to
// the draft and once to the plan the engine reads. No DOM and no back end here.
import type { Json, JsonObject } from "../../../backend/records";
import { readWindow, type ClipWindow } from "../review/state";
import { coverExportForm, normalizeCover, type CoverTitle } from "./cover";
import { lockOf, normalizeAudios, normalizeTracks, type AudioClip, type SourceLock, type Track } from "./cut";
import { normalizeGuides, type Guide } from "./overlay";
import {
  blurOf,
  introOf,
  durationOf,
  mergedName,
  modeOf,
  separateNames,
  volumeOf,
  type Blur,
  type ExportMode,
  type PlanClip,
} from "./plan";
import { normalizeWatermarks, watermarkRecord, type Watermark } from "./watermark";

export interface ExportDoc {
  exportMode: ExportMode;
  /** The chosen keys, and the same keys in playing order. */
  selected: string[];
  order: string[];
  transition: string;
  transitionDur: number;
  transitionBlur: Blur;
  /** The cover frame: seconds of the cut whose picture the film opens on. */
  coverSec: number;
  coverTitle: CoverTitle;
  watermarks: Watermark[];
  audios: AudioClip[];
  videoMuted: boolean;
  videoVolume: number;
  tracks: Track[];
  /** Per key, the window the studio first saw the clip with; trims stay inside it. */
  sourceLocks: Record<string, SourceLock>;
  guides: Guide[];
  guidesVisible: boolean;
  /** The film's name as typed ("" = the default). */
  mergedName: string;
  /** Names typed for separate files, by key ("" or absent = the default). */
  fileNames: Record<string, string>;
}

export function defaultDoc(): ExportDoc {
  return {
    exportMode: "separate",
    selected: [],
    order: [],
    transition: "cut",
    transitionDur: 1,
    transitionBlur: "mid",
    coverSec: 0,
    coverTitle: normalizeCover(undefined),
    watermarks: [],
    audios: [],
    videoMuted: false,
    videoVolume: 1,
    tracks: normalizeTracks([], false),
    sourceLocks: {},
    guides: [],
    guidesVisible: true,
    mergedName: "",
    fileNames: {},
  };
}

/** A copy that shares nothing with `d`, for the undo history. */
export function cloneDoc(d: ExportDoc): ExportDoc {
  return structuredClone(d);
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isObject = (v: unknown): v is JsonObject => !!v && typeof v === "object" && !Array.isArray(v);
const strings = (v: unknown): string[] => (Array.isArray(v) ? v.map((x) => String(x)) : []);

// --- reading a stored draft ---

/** Keys of which at least one makes a stored object a draft. */
const DRAFT_MARKS = ["order", "selected", "coverTitle", "audios", "transition", "tracks", "exportMode"];

export interface StoredDraft {
  doc: ExportDoc;
  /** The export play head it was saved at, seconds of the film. */
  playhead: number;
  /** Every clip window it carries, by key. */
  windows: Map<string, ClipWindow>;
  /** It holds more than defaults, which is worth telling the user on entering. */
  worthTelling: boolean;
  /** Its order and selection as stored: on entering its order wins over its selection. */
  stored: { order: string[]; selected: string[] };
}

/**
 * The draft in the store's answer (the draft itself or `{draft}`), or null when there is none.
 * Drafts of every earlier version read: a missing or ill-typed field takes its default.
 */
export function readDraft(answer: unknown): StoredDraft | null {
  const d = isObject(answer) && isObject(answer.draft) ? answer.draft : answer;
  if (!isObject(d) || !DRAFT_MARKS.some((k) => k in d)) return null;
  const selected = strings(d.selected);
  const order = strings(d.order);
  const base = [...new Set(selected.length ? selected : order)];
  const ordered = [...new Set(order.filter((k) => base.includes(k)))];
  for (const k of base) if (!ordered.includes(k)) ordered.push(k);
  const exportMode = modeOf(d.exportMode);
  const sourceLocks: Record<string, SourceLock> = {};
  if (isObject(d.sourceLocks))
    for (const [k, v] of Object.entries(d.sourceLocks)) {
      const lock = lockOf(v);
      if (lock) sourceLocks[k] = lock;
    }
  const fileNames: Record<string, string> = {};
  if (isObject(d.outputNames)) {
    for (const [k, v] of Object.entries(d.outputNames)) if (typeof v === "string" && v.trim()) fileNames[k] = v;
  } else if (Array.isArray(d.outputNames)) {
    // a list of names in playing order, as the plan carries them
    d.outputNames.forEach((v, i) => {
      if (typeof v === "string" && v.trim() && ordered[i]) fileNames[ordered[i]] = v;
    });
  }
  const doc: ExportDoc = {
    exportMode,
    selected: base,
    order: ordered,
    transition: typeof d.transition === "string" && d.transition ? d.transition : "cut",
    transitionDur: durationOf(d.transitionDur),
    transitionBlur: blurOf(d.transitionBlur),
    coverSec: finite(d.coverSec) ? Math.max(0, d.coverSec) : 0,
    coverTitle: normalizeCover(d.coverTitle),
    watermarks: normalizeWatermarks(d.watermarks),
    audios: normalizeAudios(d.audios),
    videoMuted: d.videoMuted === true,
    videoVolume: volumeOf(d.videoVolume),
    tracks: normalizeTracks(d.tracks, exportMode === "merge"),
    sourceLocks,
    guides: normalizeGuides(d.overlayGuides),
    guidesVisible: d.overlayGuidesVisible !== false,
    mergedName: typeof d.mergedOutputName === "string" ? d.mergedOutputName : "",
    fileNames,
  };
  const windows = new Map<string, ClipWindow>();
  if (isObject(d.clipWindows))
    for (const [k, v] of Object.entries(d.clipWindows)) {
      const w = readWindow(v);
      if (w) windows.set(k, w);
    }
  const head = finite(d.mergedSec) ? d.mergedSec : doc.coverSec;
  return { doc, playhead: Math.max(0, finite(head) ? head : 0), windows, worthTelling: worthTelling(d, doc), stored: { order, selected } };
}

function worthTelling(raw: JsonObject, d: ExportDoc): boolean {
  const cover = isObject(raw.coverTitle) && raw.coverTitle.enabled === true;
  return (
    (d.exportMode === "merge" && d.transition !== "cut") ||
    d.coverSec > 0 ||
    d.videoMuted ||
    Math.abs(d.videoVolume - 1) > 0.001 ||
    d.audios.length > 0 ||
    d.watermarks.length > 0 ||
    cover ||
    (Array.isArray(raw.tracks) ? raw.tracks.length : 0) > 3 ||
    strings(raw.order).length > 1
  );
}

/**
 * The draft's windows the review does not hold. The review is the newer record: a window it
 * holds (trimmed or not) stays as it is, the draft only fills keys the review lacks.
 */
export function windowsToAdd(review: ReadonlyMap<string, Json>, draft: ReadonlyMap<string, ClipWindow>): Map<string, ClipWindow> {
  const add = new Map<string, ClipWindow>();
  for (const [key, w] of draft) if (!review.has(key)) add.set(key, w);
  return add;
}

// --- writing ---

export const audioRecord = (a: AudioClip, peaks = false): JsonObject => ({
  id: a.id,
  path: a.path,
  name: a.name,
  start: a.start,
  duration: a.duration,
  volume: a.volume,
  sourceDuration: a.sourceDuration,
  trimIn: a.trimIn,
  trackId: a.trackId,
  peaks: peaks && a.peaks ? [...a.peaks] : null,
});

const trackRecord = (t: Track): JsonObject => ({ id: t.id, kind: t.kind, name: t.name });

/** The draft as stored: the document, every clip window of the review, the play head. */
export function draftRecord(d: ExportDoc, windows: ReadonlyMap<string, Json>, playhead: number): JsonObject {
  return {
    version: 1,
    exportMode: d.exportMode,
    mergedSec: Math.max(0, finite(playhead) ? playhead : 0),
    coverTitle: d.coverTitle as unknown as JsonObject,
    watermarks: d.watermarks.map(watermarkRecord),
    audios: d.audios.map((a) => audioRecord(a)),
    order: [...d.order],
    selected: [...d.selected],
    transition: d.transition || "cut",
    transitionDur: durationOf(d.transitionDur),
    transitionBlur: blurOf(d.transitionBlur),
    coverSec: Math.max(0, finite(d.coverSec) ? d.coverSec : 0),
    videoMuted: d.videoMuted,
    videoVolume: volumeOf(d.videoVolume),
    tracks: normalizeTracks(d.tracks.map(trackRecord), d.exportMode === "merge").map(trackRecord),
    sourceLocks: Object.fromEntries(Object.entries(d.sourceLocks).map(([k, l]) => [k, { ...l }])),
    clipWindows: Object.fromEntries(windows),
    overlayGuides: d.guides.map((g) => ({ ...g })),
    overlayGuidesVisible: d.guidesVisible,
    mergedOutputName: d.mergedName,
    outputNames: { ...d.fileNames },
  };
}

const DISABLED_COVER: JsonObject = { enabled: false, templateId: "center-hero", elements: [] };

/**
 * The confirmed-export settings (`cmd_save_confirmed`). `eventsFile` and `indices` are kept for
 * older readers; the engine itself cuts from the `clips` list, each record naming its own events
 * file, so clips of several videos export together.
 */
export function confirmedPayload(projectId: string, d: ExportDoc, clips: readonly PlanClip[], coverTitlePng = ""): JsonObject {
  const merge = d.exportMode === "merge";
  const fancy = merge && d.transition !== "cut";
  const payload: JsonObject = {
    id: projectId,
    eventsFile: clips[0]?.eventsFile || "events_all.json",
    indices: clips.map((c) => c.index).filter(finite),
    clips: clips.map((c) => ({ key: c.key, video: c.video, index: c.index, start: c.start, end: c.end, t_sec: c.t_sec, goalT: c.goalT, eventsFile: c.eventsFile })),
    exportMode: d.exportMode,
    transition: merge ? d.transition || "cut" : "cut",
    transitionDur: fancy ? durationOf(d.transitionDur) : 0,
    transitionBlur: fancy ? blurOf(d.transitionBlur) : "off",
    coverSec: merge ? Math.max(0, d.coverSec) : 0,
    coverIntroSec: introOf(d.exportMode),
    watermarks: merge ? d.watermarks.map(watermarkRecord) : [],
    coverTitle: merge ? coverExportForm(d.coverTitle) : DISABLED_COVER,
    coverTitlePng: merge ? coverTitlePng : "",
    audios: d.audios.map((a) => audioRecord(a, true)),
    muteOriginalAudio: d.videoMuted,
    originalAudioVolume: volumeOf(d.videoVolume),
  };
  if (merge) payload.mergedOutputName = mergedName(d.mergedName);
  else payload.outputNames = separateNames(clips, d.fileNames);
  return payload;
}
