// The export plan: choosing and ordering clips, option rules, names, sound, the draft and its
// restore against a review that changed after the draft was saved.
import { describe, expect, it } from "vitest";
import type { Json, JsonObject } from "../src/backend/records";
import type { Candidate } from "../src/screens/workspace/review/keys";
import {
  buildDraft,
  chooseClips,
  cleanName,
  confirmedExport,
  defaultFileName,
  defaultOptions,
  draftIsWorthTelling,
  draftOf,
  draftWindowsToAdd,
  optionsFromDraft,
  overlapOf,
  planClips,
  separateNames,
  withBlur,
  withDuration,
  withTransition,
  type ExportOptions,
  type PlanClip,
} from "../src/screens/workspace/export/plan";

const A = "events_D09_a.json";
const B = "events_D10_b.json";
const cands: Candidate[] = [
  { video: "D09_a.mp4", t_sec: 71.5, score: 0.9, _file: A, _i: 0 },
  { video: "D09_a.mp4", t_sec: 3725.4, _file: A, _i: 1 },
  { video: "D10_b.mp4", t_sec: 12, _file: B, _i: 3 },
];
const K1 = "D09_a.mp4|t:71.500";
const K2 = "D09_a.mp4|t:3725.400";
const K3 = "D10_b.mp4|t:12.000";
const win = (start: number, end: number, goalT: number, trimmed = true): JsonObject => ({ start, end, goalT, trimmed });
const windows = new Map<string, Json>([
  [K1, win(65, 80, 71.5)],
  [K2, win(3720, 3730, 3725.4)],
  [K3, win(2, 20, 12)],
]);
const opts = (over: Partial<ExportOptions> = {}): ExportOptions => ({ ...defaultOptions(), ...over });

describe("choosing the clips on entering", () => {
  const all = [K1, K2, K3];
  it.each([
    { name: "preferred keys, reduced to exportable ones", preferred: [K3, "gone|t:1.000"], draft: null, selected: [K3], order: [K3] },
    { name: "a draft's order wins over its selection", preferred: [], draft: { order: [K3, K1], selected: [K2] }, selected: [K3, K1], order: [K3, K1] },
    { name: "a draft's selection when its order is gone", preferred: [], draft: { order: ["gone|0"], selected: [K2, K1] }, selected: [K2, K1], order: [K2, K1] },
    { name: "neither: every exportable clip in list order", preferred: [], draft: null, selected: all, order: all },
    { name: "preferred keys keep the draft's order", preferred: [K1, K3], draft: { order: [K3, K2, K1], selected: [] }, selected: [K1, K3], order: [K3, K1] },
  ])("$name", ({ preferred, draft, selected, order }) => {
    expect(chooseClips(all, preferred, draft, [])).toEqual({ selected, order });
  });
});

describe("plan clips", () => {
  it("takes the order, the review's windows and each candidate's own events file; skips keys without candidate or window", () => {
    const w = new Map(windows);
    w.delete(K2);
    const clips = planClips([K3, "gone|t:1.000", K2, K1], cands, w);
    expect(clips.map((c) => [c.key, c.video, c.start, c.end, c.eventsFile, c.index])).toEqual([
      [K3, "D10_b.mp4", 2, 20, B, 3],
      [K1, "D09_a.mp4", 65, 80, A, 0],
    ]);
  });

  it("keeps a window at least 0.2 s long and never before 0", () => {
    const [c] = planClips([K1], cands, new Map([[K1, win(-3, -3, 71.5)]]));
    expect([c.start, c.end]).toEqual([0, 0.2]);
  });
});

describe("transition rules", () => {
  it.each([
    { name: "fade after cut sets the blur to mid", from: { transition: "cut", transitionBlur: "off" as const }, pick: "fade", blur: "mid" },
    { name: "cut sets the blur off", from: { transition: "fade", transitionBlur: "strong" as const }, pick: "cut", blur: "off" },
    { name: "another transition keeps a chosen blur", from: { transition: "fade", transitionBlur: "soft" as const }, pick: "dissolve", blur: "soft" },
  ])("$name", ({ from, pick, blur }) => {
    expect(withTransition(opts(from), pick)).toMatchObject({ transition: pick, transitionBlur: blur });
  });

  it.each([
    { name: "duration under a hard cut", run: (o: ExportOptions) => withDuration(o, 0.5), refusal: "硬切无重叠；先选叠化/淡入淡出等转场" },
    { name: "blur under a hard cut", run: (o: ExportOptions) => withBlur(o, "strong"), refusal: "硬切无模糊衔接；先选叠化/滑推等转场" },
  ])("refuses a $name", ({ run, refusal }) => {
    expect(run(opts({ transition: "cut" }))).toBe(refusal);
  });

  it.each([
    { sec: 0.5, dur: 0.5 },
    { sec: 0, dur: 1 },
    { sec: Number.NaN, dur: 1 },
  ])("duration $sec becomes $dur", ({ sec, dur }) => {
    expect(withDuration(opts({ transition: "fade" }), sec)).toMatchObject({ transitionDur: dur });
  });

  it.each([
    { t: "cut", d: 1.5, v: 0 },
    { t: "fade", d: 0.1, v: 0.15 },
    { t: "fade", d: Number.NaN, v: 1 },
    { t: "dissolve", d: 0.8, v: 0.8 },
  ])("overlap of $t at $d is $v", ({ t, d, v }) => {
    expect(overlapOf(t, d)).toBe(v);
  });
});

describe("file names", () => {
  it.each([
    { raw: "  my/clip<1>.MOV  ", out: "clip_1_.mp4" },
    { raw: ".", out: "goals_merged.mp4" },
    { raw: "..", out: "goals_merged.mp4" },
    { raw: "a\\b\\final cut.mp4", out: "final cut.mp4" },
    { raw: "tab\there  and\nthere", out: "tab_here and_there.mp4" },
    { raw: 'q?"*,:|.MP4', out: "q______.mp4" },
    { raw: "x".repeat(300), out: `${"x".repeat(120)}.mp4` },
    { raw: `${"进".repeat(130)}.mkv`, out: `${"进".repeat(120)}.mp4` },
  ])("$raw → $out", ({ raw, out }) => {
    expect(cleanName(raw, "goals_merged")).toBe(out);
  });

  it.each([
    { i: 0, clip: { t_sec: 3725.4, goalT: 0 }, out: "000_studio_01-02-05.mp4" },
    { i: 12, clip: { t_sec: Number.NaN, goalT: 59.9 }, out: "012_studio_00-00-59.mp4" },
    { i: 3, clip: { t_sec: -1, goalT: -1 }, out: "003_studio_003.mp4" },
  ])("default name of clip $i", ({ i, clip, out }) => {
    expect(defaultFileName(i, clip)).toBe(out);
  });

  const three = planClips([K1, K2, K3], cands, windows);
  it.each<{ name: string; typed: Record<string, string>; out: string[] }>([
    { name: "defaults from the goal instants", typed: {}, out: ["000_studio_00-01-11.mp4", "001_studio_01-02-05.mp4", "002_studio_00-00-12.mp4"] },
    { name: "the same typed name thrice", typed: { [K1]: "goal", [K2]: "goal.mp4", [K3]: "GOAL" }, out: ["goal.mp4", "goal_2.mp4", "GOAL_3.mp4"] },
    { name: "a typed name meeting a default one", typed: { [K2]: "000_studio_00-01-11" }, out: ["000_studio_00-01-11.mp4", "000_studio_00-01-11_2.mp4", "002_studio_00-00-12.mp4"] },
    { name: "a cleaned-away name falls back per clip", typed: { [K3]: " / " }, out: ["000_studio_00-01-11.mp4", "001_studio_01-02-05.mp4", "002_studio.mp4"] },
    {
      name: "long duplicates stay within 120 characters with their suffix",
      typed: { [K1]: "y".repeat(200), [K2]: "y".repeat(150) },
      out: [`${"y".repeat(120)}.mp4`, `${"y".repeat(118)}_2.mp4`, "002_studio_00-00-12.mp4"],
    },
  ])("$name", ({ typed, out }) => {
    expect(separateNames(three, typed)).toEqual(out);
  });
});

describe("the confirmed-export settings", () => {
  const clips: PlanClip[] = planClips([K3, K1], cands, windows);
  const held: JsonObject = { watermarks: [{ id: "wm_1", path: "/w.png" }], coverTitle: { enabled: true, elements: [] }, audios: [{ id: "aud_1", path: "/m.mp3" }] };

  it("separate: a hard cut, no cover or watermarks, one distinct name per clip, the clips naming their own events files", () => {
    const o = opts({ exportMode: "separate", transition: "fade", transitionDur: 0.5, transitionBlur: "strong", coverSec: 3, held, fileNames: { [K3]: "a", [K1]: "a" } });
    const p = confirmedExport("p_1", o, clips);
    expect(p).toMatchObject({
      eventsFile: B,
      indices: [3, 0],
      exportMode: "separate",
      transition: "cut",
      transitionDur: 0,
      transitionBlur: "off",
      coverSec: 0,
      coverIntroSec: 0,
      watermarks: [],
      coverTitle: { enabled: false, templateId: "center-hero", elements: [] },
      outputNames: ["a.mp4", "a_2.mp4"],
    });
    expect(p).not.toHaveProperty("mergedOutputName");
    expect((p.clips as JsonObject[]).map((c) => c.eventsFile)).toEqual([B, A]);
  });

  it.each([
    { name: "merge with a transition", o: { transition: "fade", transitionDur: 0.8, transitionBlur: "soft" as const }, want: { transition: "fade", transitionDur: 0.8, transitionBlur: "soft" } },
    { name: "merge with a hard cut", o: { transition: "cut", transitionDur: 0.8, transitionBlur: "soft" as const }, want: { transition: "cut", transitionDur: 0, transitionBlur: "off" } },
  ])("$name", ({ o, want }) => {
    const p = confirmedExport("p_1", opts({ exportMode: "merge", mergedName: "final/决赛.mov", coverSec: 4, held, ...o }), clips);
    expect(p).toMatchObject({ ...want, coverSec: 4, coverIntroSec: 2, mergedOutputName: "决赛.mp4", watermarks: held.watermarks, coverTitle: held.coverTitle });
    expect(p).not.toHaveProperty("outputNames");
  });

  it.each([
    { name: "defaults", o: {}, mute: false, vol: 1 },
    { name: "muted at half volume", o: { videoMuted: true, videoVolume: 0.5 }, mute: true, vol: 0.5 },
    { name: "a volume above 1", o: { videoVolume: 3 }, mute: false, vol: 1 },
    { name: "a volume that is no number", o: { videoVolume: Number.NaN }, mute: false, vol: 1 },
  ])("sound: $name", ({ o, mute, vol }) => {
    const p = confirmedExport("p_1", opts({ held, ...o }), clips);
    expect([p.muteOriginalAudio, p.originalAudioVolume, p.audios]).toEqual([mute, vol, held.audios]);
  });

  it("without clips names the shared events file", () => {
    expect(confirmedExport("p_1", opts(), [])).toMatchObject({ eventsFile: "events_all.json", indices: [], clips: [] });
  });
});

describe("the draft", () => {
  it("round-trips the options and keeps what later editors stored", () => {
    const held: JsonObject = { tracks: [{ id: "v1" }], sourceLocks: { [K1]: { sourceStart: 1, sourceEnd: 9 } }, overlayGuidesVisible: false };
    const o = opts({ exportMode: "merge", selected: [K1, K3], order: [K3, K1], transition: "dissolve", transitionDur: 1.5, transitionBlur: "strong", videoMuted: true, videoVolume: 0.3, mergedName: "决赛", fileNames: { [K1]: "x" }, held });
    const d = buildDraft(o, windows, 7);
    expect(d).toMatchObject({ version: 1, mergedSec: 7, clipWindows: Object.fromEntries(windows), overlayGuidesVisible: false });
    expect(optionsFromDraft(JSON.parse(JSON.stringify(d)) as JsonObject)).toEqual({ ...o, held: { ...held, coverTitle: null, watermarks: [], audios: [], overlayGuides: [] } });
  });

  it.each([
    { name: "the draft itself", answer: { order: [K1] }, draft: true },
    { name: "a draft under `draft`", answer: { ok: true, draft: { exportMode: "merge" } }, draft: true },
    { name: "null", answer: null, draft: false },
    { name: "an object without any plan field", answer: { updatedAt: "x" }, draft: false },
    { name: "a list", answer: [1], draft: false },
  ])("reads $name", ({ answer, draft }) => {
    expect(draftOf(answer) !== null).toBe(draft);
  });

  it.each<{ name: string; d: JsonObject; tell: boolean }>([
    { name: "defaults", d: { exportMode: "separate", order: [K1], transition: "fade" }, tell: false },
    { name: "merge with a transition", d: { exportMode: "merge", transition: "fade" }, tell: true },
    { name: "two clips in order", d: { order: [K1, K2] }, tell: true },
    { name: "a volume off 1", d: { videoVolume: 0.5 }, tell: true },
    { name: "more than three tracks", d: { tracks: [1, 2, 3, 4] }, tell: true },
  ])("tells of a draft with $name: $tell", ({ d, tell }) => {
    expect(draftIsWorthTelling(d)).toBe(tell);
  });

  it("restoring never overwrites the review's newer windows or trimmed flags; it fills only what the review lacks", () => {
    const review = new Map<string, Json>([
      [K1, win(60, 90, 71.5, true)],
      [K2, win(3700, 3740, 3725.4, false)],
    ]);
    const draft = buildDraft(opts(), new Map<string, Json>([[K1, win(65, 80, 71.5, false)], [K2, win(3720, 3730, 3725.4, true)], [K3, win(2, 20, 12)], ["bad", "x"]]), 0);
    const add = draftWindowsToAdd(review, draft);
    expect([...add]).toEqual([[K3, win(2, 20, 12)]]);
  });
});
