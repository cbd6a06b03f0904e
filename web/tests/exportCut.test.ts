// The cut's arithmetic: clip and join positions with their overlaps, where a time of the film
// falls, the track list, audio snapping and moving, clip and audio trims, waveforms.
import { describe, expect, it } from "vitest";
import {
  audioAnchors,
  audiosOn,
  coverBlock,
  coverFrameSpot,
  cutLabel,
  cutLength,
  filmOf,
  joinSpan,
  layoutCut,
  locateInCut,
  locateInFilm,
  mediaToCut,
  movedAudio,
  moveTrack,
  nextTransition,
  normalizeAudio,
  normalizeTracks,
  peaksOf,
  reorderedKeys,
  snapTime,
  trackContentCount,
  trimmedAudio,
  trimmedWindow,
  watermarkBlocks,
  waveformPoints,
  withTrackAdded,
  type AudioClip,
  type Track,
} from "../src/screens/workspace/export/cut";
import { normalizeCover } from "../src/screens/workspace/export/cover";
import type { ExportMode, PlanClip } from "../src/screens/workspace/export/plan";
import { normalizeWatermarks } from "../src/screens/workspace/export/watermark";

const clip = (key: string, start: number, end: number): PlanClip => ({
  key,
  video: "D09_a.mp4",
  start,
  end,
  t_sec: start + 1,
  goalT: start + 1,
  score: null,
  eventsFile: "events_D09_a.json",
  index: 0,
  trimmed: true,
});
const lengths = (...ls: number[]) => ls.map((l, i) => clip(`k${i}`, 100 * i, 100 * i + l));

describe("laying out the cut", () => {
  it.each([
    { name: "two 10 s clips, dissolve 1 s", clips: lengths(10, 10), tr: "dissolve", dur: 1, mode: "merge", overlaps: [1, 0], length: 19 },
    { name: "two 10 s clips, dissolve 1.5 s", clips: lengths(10, 10), tr: "dissolve", dur: 1.5, mode: "merge", overlaps: [1.5, 0], length: 18.5 },
    { name: "two 1 s clips: 45 % of a clip", clips: lengths(1, 1), tr: "fade", dur: 1, mode: "merge", overlaps: [0.45, 0], length: 1.55 },
    { name: "a 0.3 s clip leaves 0.2 s untouched", clips: lengths(10, 0.3), tr: "fade", dur: 1, mode: "merge", overlaps: [0.1, 0], length: 10.2 },
    { name: "a short nominal overlap is at least 0.15 s", clips: lengths(10, 10), tr: "wipeleft", dur: 0.05, mode: "merge", overlaps: [0.15, 0], length: 19.85 },
    { name: "a hard cut has no overlap", clips: lengths(15, 13), tr: "cut", dur: 1, mode: "merge", overlaps: [0, 0], length: 28 },
    { name: "separate files never overlap, whatever is held", clips: lengths(15, 13, 5), tr: "dissolve", dur: 1.5, mode: "separate", overlaps: [0, 0, 0], length: 33 },
    { name: "three clips, each join overlaps", clips: lengths(15, 13, 5), tr: "dissolve", dur: 1, mode: "merge", overlaps: [1, 1, 0], length: 31 },
  ])("$name", ({ clips, tr, dur, mode, overlaps, length }) => {
    const laid = layoutCut(clips, tr, dur, mode as ExportMode);
    expect(laid.map((c) => c.overlapAfter)).toEqual(overlaps.map((o) => expect.closeTo(o, 9)));
    expect(cutLength(laid)).toBeCloseTo(length, 9);
    // each clip starts where the previous one's join begins
    for (let i = 1; i < laid.length; i++) expect(laid[i].startMerged).toBeCloseTo(laid[i - 1].endMerged - laid[i - 1].overlapAfter, 9);
    for (const c of laid) {
      expect(c.endMerged - c.startMerged).toBeCloseTo(c.length, 9);
      if (c.overlapAfter > 0) expect([c.trStartMerged, c.trEndMerged]).toEqual([c.endMerged - c.overlapAfter, c.endMerged]);
      else expect([c.trStartMerged, c.trEndMerged]).toEqual([null, null]);
    }
  });

  it("no clips: an empty cut of length 0", () => {
    expect(cutLength(layoutCut([], "dissolve", 1))).toBe(0);
    expect(locateInCut([], 3)).toBeNull();
  });

  it.each([
    { t: 0, index: 0, local: 0, inTr: false },
    { t: 9.2, index: 0, local: 9.2, inTr: true },
    { t: 9.6, index: 1, local: 0.6, inTr: false },
    { t: 25, index: 1, local: 10, inTr: false },
  ])("the clip under $t s of a dissolved cut", ({ t, index, local, inTr }) => {
    const laid = layoutCut(lengths(10, 10), "dissolve", 1);
    const at = locateInCut(laid, t);
    expect(at?.clipIndex).toBe(index);
    expect(at?.localSec).toBeCloseTo(local, 9);
    expect(at?.mediaSec).toBeCloseTo(100 * index + local, 9);
    expect(at?.inTransition).toBe(inTr);
  });

  it.each([
    { tr: "cut", from: 10, to: 10.15 },
    { tr: "dissolve", from: 9, to: 10 },
  ])("the join after a clip with $tr is drawn from $from to $to", ({ tr, from, to }) => {
    const [first] = layoutCut(lengths(10, 10), tr, 1);
    const span = joinSpan(first, tr, 1);
    expect(span.from).toBeCloseTo(from, 9);
    expect(span.to).toBeCloseTo(to, 9);
  });

  it.each([
    ["cut", "fade"],
    ["fade", "dissolve"],
    ["slideright", "cut"],
    ["", "fade"],
    ["spin", "cut"],
  ])("a click on a join after %s chooses %s", (from, to) => {
    expect(nextTransition(from)).toBe(to);
  });

  it.each([
    { mode: "merge", tr: "dissolve", clips: lengths(15, 13), want: "成片 · 2 段 · 27.0s · 转场叠 1.0s×1" },
    { mode: "merge", tr: "cut", clips: lengths(15, 13), want: "成片 · 2 段 · 28.0s" },
    { mode: "separate", tr: "dissolve", clips: lengths(15), want: "片段 · 1 段 · 15.0s" },
    { mode: "merge", tr: "fade", clips: [], want: "成片时间轴 · 暂无时段" },
  ])("tool bar label in $mode with $tr", ({ mode, tr, clips, want }) => {
    const laid = layoutCut(clips, tr, 1, mode as ExportMode);
    expect(cutLabel(mode as ExportMode, laid, tr, 1, `${cutLength(laid).toFixed(1)}s`)).toBe(want);
  });
});

describe("tracks", () => {
  const t = (id: string, kind: string, name = ""): Track => ({ id, kind, name }) as Track;
  it.each([
    { name: "defaults in a film", raw: undefined, merge: true, ids: ["trk_text", "trk_video", "trk_audio"] },
    { name: "defaults for separate files", raw: [], merge: false, ids: ["trk_video", "trk_audio"] },
    { name: "text tracks dropped for separate files", raw: [t("a", "text"), t("v", "video"), t("b", "audio")], merge: false, ids: ["v", "b"] },
    { name: "a deleted last audio track comes back empty", raw: [t("trk_text", "text"), t("v", "video")], merge: true, ids: ["trk_text", "v", "trk_audio"] },
    { name: "a missing text track is put first", raw: [t("v", "video"), t("b", "audio")], merge: true, ids: ["trk_text", "v", "b"] },
    { name: "a repeated id keeps the first; an unknown kind is audio", raw: [t("v", "video"), t("v", "audio"), t("x", "midi")], merge: false, ids: ["v", "x"] },
  ])("$name", ({ raw, merge, ids }) => {
    const out = normalizeTracks(raw, merge);
    expect(out.map((x) => x.id)).toEqual(ids);
    expect(out.every((x) => x.name)).toBe(true);
  });

  it("a new text track goes before the first video track, audio at the end; grips move tracks", () => {
    const base = normalizeTracks(undefined, true);
    expect(withTrackAdded(base, t("t2", "text", "文字")).map((x) => x.id)).toEqual(["trk_text", "t2", "trk_video", "trk_audio"]);
    expect(withTrackAdded(base, t("a2", "audio", "音频")).map((x) => x.id)).toEqual(["trk_text", "trk_video", "trk_audio", "a2"]);
    expect(moveTrack(base, 2, 0).map((x) => x.id)).toEqual(["trk_audio", "trk_text", "trk_video"]);
  });

  it("counts what a deleted track takes along", () => {
    const tracks = [t("trk_text", "text"), t("trk_video", "video"), t("a1", "audio"), t("a2", "audio")];
    const audio = (id: string, trackId: string) => normalizeAudio({ id, path: `/m/${id}.mp3`, trackId }) as AudioClip;
    const audios = [audio("x", ""), audio("y", "a2"), audio("z", "gone"), audio("w", "a1")];
    const contents = { clips: 2, coverEnabled: true, watermarks: 2, audios, tracks };
    expect(tracks.map((tr) => trackContentCount(tr, contents))).toEqual([3, 2, 3, 1]);
    expect(audiosOn(tracks[2], tracks, audios).map((a) => a.id)).toEqual(["x", "z", "w"]);
  });
});

describe("the text track", () => {
  it.each([
    { name: "disabled", cover: { enabled: false, elements: [] }, intro: 2, want: null },
    { name: "the title element's text", cover: { enabled: true, elements: [{ role: "bar" }, { role: "subtitle", text: "半决赛" }, { role: "title", text: "绝杀" }] }, intro: 2, want: { start: 0, end: 2, label: "绝杀" } },
    { name: "else the first text that is not a bar", cover: { enabled: true, elements: [{ role: "bar", text: "x" }, { role: "badge", text: "U12" }] }, intro: 2, want: { start: 0, end: 2, label: "U12" } },
    { name: "no text at all", cover: { enabled: true, elements: [] }, intro: 2, want: { start: 0, end: 2, label: "封面标题" } },
    { name: "no intro (separate files)", cover: { enabled: true, elements: [] }, intro: 0, want: null },
  ])("cover block over the intro: $name", ({ cover, intro, want }) => {
    expect(coverBlock(normalizeCover(cover), intro)).toEqual(want);
  });

  it("watermarks: throughout the film, or one interval; a record without a path is dropped", () => {
    const marks = normalizeWatermarks([
      { id: "w1", path: "/m/logo.png", mode: "full", name: "" },
      { id: "w2", path: "/m/x.png", name: "角标", mode: "random", randomSec: 4 },
      { id: "w3", path: "" },
    ]);
    expect(watermarkBlocks(marks, 29)).toEqual([
      { id: "w1", name: "/m/logo.png", end: 29 },
      { id: "w2", name: "角标", end: 4 },
    ]);
  });
});

describe("the film: the held intro, then the cut", () => {
  // two clips of one video, 15 s and 13 s, dissolving for 1 s: a 27 s cut after a 2 s intro
  const clips = [clip("a", 5, 20), clip("b", 25.5, 38.5)];
  const film = filmOf(clips, "merge", "dissolve", 1);

  it("lasts the intro plus the cut in a merged film, the cut alone in separate files", () => {
    expect([film.intro, film.cut, film.length]).toEqual([2, 27, 29]);
    const apart = filmOf(clips, "separate", "dissolve", 1);
    expect([apart.intro, apart.cut, apart.length]).toEqual([0, 28, 28]);
    expect(filmOf([], "merge", "cut", 1).length).toBe(0);
  });

  it.each([
    // inside the intro the film shows its cover frame (here at 3 s of the cut)
    { at: 0, key: "a", media: 8, intro: true },
    { at: 1.99, key: "a", media: 8, intro: true },
    { at: 2, key: "a", media: 5, intro: false },
    { at: 2 + 14.4, key: "a", media: 19.4, intro: false },
    // past half the dissolve the later clip
    { at: 2 + 14.6, key: "b", media: 26.1, intro: false },
    { at: 29, key: "b", media: 38.5, intro: false },
    { at: 50, key: "b", media: 38.5, intro: false },
  ])("at $at s: clip $key at $media s of its video", ({ at, key, media, intro }) => {
    const spot = locateInFilm(film, at, 3)!;
    expect([spot.key, spot.inIntro]).toEqual([key, intro]);
    expect(spot.mediaSec).toBeCloseTo(media, 9);
  });

  it.each([
    { name: "inside a clip", cover: 3, key: "a", media: 8 },
    { name: "past half a dissolve, as the engine takes it", cover: 14.6, key: "b", media: 26.1 },
    { name: "kept inside the cut's end", cover: 99, key: "b", media: 38.5 - 0.05 },
    { name: "never before the start", cover: -2, key: "a", media: 5 },
  ])("the cover frame $name", ({ cover, key, media }) => {
    const spot = coverFrameSpot(film, cover)!;
    expect(spot.key).toBe(key);
    expect(spot.mediaSec).toBeCloseTo(media, 9);
  });

  it.each([
    { name: "a second inside the first clip", x: 12, pref: "", video: "D09_a.mp4", key: "a", merged: 7 },
    { name: "the first where two windows hold it", x: 17, pref: "", video: "D09_a.mp4", key: "a", merged: 12, twice: true },
    { name: "the preferred clip where two windows hold it", x: 17, pref: "b", video: "D09_a.mp4", key: "b", merged: 17, twice: true },
    { name: "a second between the windows, without a preferred clip", x: 22, pref: "", video: "D09_a.mp4", key: null, merged: 0 },
    { name: "the preferred clip takes a second outside its window at its edge", x: 40, pref: "b", video: "D09_a.mp4", key: "b", merged: 27 },
    { name: "another video's second", x: 12, pref: "", video: "D10_b.mp4", key: null, merged: 0 },
    { name: "a path ending in the clip's video", x: 12, pref: "", video: "/srv/D09_a.mp4", key: "a", merged: 7 },
  ])("a second of the video back in the cut: $name", ({ x, pref, video, key, merged, twice }) => {
    // two windows of one video that share seconds 15-20, cut hard
    const laid = twice ? layoutCut([clip("a", 5, 20), clip("b", 15, 30)], "cut", 1) : film.laid;
    const m = mediaToCut(laid, x, pref, video);
    expect(m?.key ?? null).toBe(key);
    if (m) expect(m.mergedSec).toBeCloseTo(merged, 9);
  });
});

describe("audio clips", () => {
  const laid = layoutCut(lengths(10, 10), "dissolve", 1);
  const a = (over: Partial<AudioClip> = {}): AudioClip => ({ ...(normalizeAudio({ id: "a", path: "/m/a.mp3", duration: 4, sourceDuration: 8 }) as AudioClip), ...over });

  it("anchors: the cut's ends, clip and join ends, other audio", () => {
    const anchors = audioAnchors(laid, [a(), a({ id: "b", start: 12, duration: 3 })], "a");
    expect([...new Set(anchors)].sort((x, y) => x - y)).toEqual([0, 9, 10, 12, 15, 19]);
  });

  it.each([
    { t: 9.1, want: 9 },
    { t: 9.5, want: null },
    { t: 10.05, want: 10 },
    // equally near both: the later anchor in the list wins
    { t: 10, anchors: [9.9375, 10.0625], want: 10.0625 },
    { t: 10, anchors: [10.0625, 9.9375], want: 9.9375 },
  ])("snaps $t", ({ t, anchors, want }) => {
    expect(snapTime(t, anchors ?? [0, 9, 10, 19])).toBe(want);
  });

  it.each([
    { name: "free", press: 0, delta: 3, want: 3, snapped: false },
    { name: "its start onto a join", press: 0, delta: 8.95, want: 9, snapped: true },
    { name: "its end onto the next clip's end", press: 0, delta: 5.93, want: 6, snapped: true },
    { name: "past the end stops with the cut", press: 10, delta: 50, want: 15, snapped: true },
    { name: "before 0 stops at 0", press: 3, delta: -10, want: 0, snapped: true },
  ])("moving: $name", ({ press, delta, want, snapped }) => {
    const clipA = a({ start: press });
    const r = movedAudio(clipA, press, delta, 19, [0, 9, 10, 19]);
    expect(r.start).toBeCloseTo(want, 9);
    expect(r.snapped).toBe(snapped);
  });

  it.each([
    { edge: "out", delta: 10, want: { trimIn: 0, start: 0, duration: 8 } },
    { edge: "out", delta: -10, want: { trimIn: 0, start: 0, duration: 0.2 } },
    { edge: "in", delta: 1.5, want: { trimIn: 1.5, start: 1.5, duration: 2.5 } },
    { edge: "in", delta: -2, want: { trimIn: 0, start: 0, duration: 4 } },
  ])("trimming the $edge edge by $delta", ({ edge, delta, want }) => {
    const r = trimmedAudio(a(), edge as "in" | "out", delta);
    expect({ trimIn: r.trimIn, start: r.start, duration: r.duration }).toEqual({
      trimIn: expect.closeTo(want.trimIn, 9),
      start: expect.closeTo(want.start, 9),
      duration: expect.closeTo(want.duration, 9),
    });
  });

  it("reading a record keeps trimIn + duration within the source", () => {
    const r = normalizeAudio({ path: "/m/a.mp3", duration: 20, sourceDuration: 10, trimIn: 4, volume: 3 });
    expect(r && [r.trimIn, r.duration, r.volume, r.name]).toEqual([4, 6, 1, "/m/a.mp3"]);
    expect(normalizeAudio({ name: "无路径" })).toBeNull();
  });
});

describe("clip trims and order", () => {
  const lock = { sourceStart: 5, sourceEnd: 20 };
  it.each([
    { name: "shortened at the out edge", w: { start: 5, end: 20 }, edge: "out", delta: -4, want: { start: 5, end: 16 } },
    { name: "lengthened back up to the lock", w: { start: 5, end: 16 }, edge: "out", delta: 9, want: { start: 5, end: 20 } },
    { name: "never before the lock's start", w: { start: 8, end: 16 }, edge: "in", delta: -9, want: { start: 5, end: 16 } },
    { name: "never shorter than 0.2 s", w: { start: 8, end: 16 }, edge: "in", delta: 30, want: { start: 15.8, end: 16 } },
  ])("$name", ({ w, edge, delta, want }) => {
    const r = trimmedWindow(w, lock, edge as "in" | "out", delta);
    expect(r.start).toBeCloseTo(want.start, 9);
    expect(r.end).toBeCloseTo(want.end, 9);
  });

  it.each([
    { dragged: "a", target: "c", want: ["b", "c", "a"] },
    { dragged: "c", target: "a", want: ["c", "a", "b"] },
    { dragged: "a", target: "zz", want: ["a", "b", "c"] },
  ])("dragging $dragged onto $target", ({ dragged, target, want }) => {
    expect(reorderedKeys(["a", "b", "c"], dragged, target)).toEqual(want);
  });
});

describe("waveforms", () => {
  it("56 runs, each its largest absolute value, the largest 1", () => {
    const samples = Array.from({ length: 112 }, (_, i) => (i === 5 ? -0.5 : i === 100 ? 0.25 : 0.05));
    const peaks = peaksOf(samples);
    expect(peaks).toHaveLength(56);
    expect([peaks[2], peaks[50], peaks[10]]).toEqual([1, 0.5, expect.closeTo(0.1, 9)]);
  });

  it("no samples: a flat 0.15; the outline is mirrored in a 100 × 28 box", () => {
    expect(new Set(peaksOf([]))).toEqual(new Set([0.15]));
    expect(waveformPoints([0, 1])).toBe("0,13 100,2 100,26 0,15");
  });
});
