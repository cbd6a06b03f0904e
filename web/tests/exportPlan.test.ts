// The export plan's rules: choosing and ordering clips, the clips the cut takes, option rules
// and names.
import { describe, expect, it } from "vitest";
import {
  chooseClips,
  cleanName,
  defaultFileName,
  overlapOf,
  planClips,
  separateNames,
  withBlur,
  withDuration,
  withTransition,
  type TransitionChoice,
} from "../src/screens/workspace/export/plan";
import { A, B, K1, K2, K3, cands, win, windows } from "./exportFixtures";

const opts = (over: Partial<TransitionChoice> = {}): TransitionChoice => ({ transition: "cut", transitionDur: 1, transitionBlur: "mid", ...over });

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
    { name: "duration under a hard cut", run: (o: TransitionChoice) => withDuration(o, 0.5), refusal: "硬切无重叠；先选叠化/淡入淡出等转场" },
    { name: "blur under a hard cut", run: (o: TransitionChoice) => withBlur(o, "strong"), refusal: "硬切无模糊衔接；先选叠化/滑推等转场" },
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
    // 120 characters with the ".mp4", as the engine writes a name
    { raw: "x".repeat(300), out: `${"x".repeat(116)}.mp4` },
    { raw: `${"进".repeat(130)}.mkv`, out: `${"进".repeat(116)}.mp4` },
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
      out: [`${"y".repeat(116)}.mp4`, `${"y".repeat(114)}_2.mp4`, "002_studio_00-00-12.mp4"],
    },
  ])("$name", ({ typed, out }) => {
    expect(separateNames(three, typed)).toEqual(out);
  });
});
