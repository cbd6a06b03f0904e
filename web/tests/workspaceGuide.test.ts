// The workspace's next-step guide, its health tips and the splitter's clamps.
import { describe, expect, it } from "vitest";
import type { MediaItem, Project, ProjectCheck, ProjectIssue, ProjectStatus } from "../src/backend/records";
import type { Mode } from "../src/screens/workspace/context";
import { allExported, goalCalibrated, initialMedia, isSampleMedia, nextStep, stepButtonText, tipsFor, visibleHealth } from "../src/screens/workspace/guide";
import { timelineMaxAvailFromWs } from "../src/core/settingsStore";
import { splitterHeight } from "../src/screens/workspace/shell";

const status = (on: Partial<ProjectStatus> = {}): ProjectStatus => ({ roi: false, mask: false, audio: false, subtitles: false, tested: false, ...on });
const ALL: Partial<ProjectStatus> = { roi: true, tested: true, audio: true };
const counts = (detected: number, confirmed: number, readyForExport: number, pending = 0) => ({ detected, confirmed, readyForExport, pending });

describe("next step", () => {
  const cases: { name: string; st: Partial<ProjectStatus>; sum: ReturnType<typeof counts>; noAudio?: boolean; id: string; label: string; hint: string }[] = [
    { name: "nothing done", st: {}, sum: counts(5, 3, 3), id: "roi", label: "下一步：标定球门", hint: "沿近端门框点一圈并保存" },
    { name: "calibrated", st: { roi: true }, sum: counts(0, 0, 0), id: "minute", label: "下一步：1 分钟测试", hint: "默认从约 01:10 起跑 60 秒（样例易出候选）" },
    { name: "tested", st: { roi: true, tested: true }, sum: counts(0, 0, 0), id: "audio", label: "下一步：抽音轨 / 识别", hint: "监控样例常无音轨，点一下会自动跳过并继续" },
    { name: "no audio track moves on", st: { roi: true, tested: true }, sum: counts(0, 0, 0), noAudio: true, id: "detect", label: "下一步：扫描", hint: "默认全片；也可试扫 0–60 秒" },
    { name: "audio done, nothing found", st: ALL, sum: counts(0, 0, 0), id: "detect", label: "下一步：扫描", hint: "默认全片；也可试扫 0–60 秒" },
    { name: "found, none confirmed", st: ALL, sum: counts(4, 0, 0), id: "review", label: "下一步：复核候选", hint: "确认进球后再标定时段" },
    { name: "three confirmed, one window", st: ALL, sum: counts(4, 3, 1), id: "trim", label: "下一步：确认进球时段", hint: "默认 T-10s～T+10s，可拖动微调；还剩 2 段未确认" },
    { name: "one confirmed, no window", st: ALL, sum: counts(4, 1, 0), id: "trim", label: "下一步：确认进球时段", hint: "默认 T-10s～T+10s，可拖动微调；还剩 1 段未确认" },
    { name: "every window confirmed", st: ALL, sum: counts(4, 3, 3), id: "export", label: "下一步：导出", hint: "多选时段 → 分开多个文件，或合并成片（转场/封面/水印）" },
    // the confirmed goals' windows all set, but candidates still wait for a decision
    { name: "every window confirmed, two candidates pending", st: ALL, sum: counts(3, 1, 1, 2), id: "review", label: "下一步：复核候选", hint: "还有 2 条候选待复核；已就绪的 1 段也可先导出" },
    { name: "windows open and candidates pending: the windows first", st: ALL, sum: counts(4, 2, 1, 2), id: "trim", label: "下一步：确认进球时段", hint: "默认 T-10s～T+10s，可拖动微调；还剩 1 段未确认" },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(nextStep(status(c.st), c.sum, { noAudioTrack: c.noAudio, sample: true })).toEqual({ id: c.id, label: c.label, hint: c.hint });
    });
  }

  const follows: { name: string; st: Partial<ProjectStatus>; sum: ReturnType<typeof counts>; facts?: Parameters<typeof nextStep>[2]; want: string | null }[] = [
    { name: "a full scan that found candidates leaves the test and the audio behind", st: { roi: true }, sum: counts(4, 0, 0), want: "review" },
    { name: "so does it with the test done and no audio", st: { roi: true, tested: true }, sum: counts(4, 2, 0), want: "trim" },
    { name: "after the export of every ready window nothing is asked", st: ALL, sum: counts(4, 3, 3), facts: { exported: true }, want: null },
    { name: "an export that went out does not hold back a window still open", st: ALL, sum: counts(4, 3, 2), facts: { exported: true }, want: "trim" },
  ];
  it.each(follows)("$name", (c) => expect(nextStep(status(c.st), c.sum, c.facts)?.id ?? null).toBe(c.want));

  it("in a project of the user's own videos the hints do not speak of the sample", () => {
    const own = [nextStep(status({ roi: true }), counts(0, 0, 0)), nextStep(status({ roi: true, tested: true }), counts(0, 0, 0))];
    expect(own.map((s) => s?.id)).toEqual(["minute", "audio"]);
    for (const s of own) expect(s?.hint).not.toContain("样例");
  });

  it("the sample is told by its files, and an export by its windows", () => {
    const sample = ["/s/D09_a.mp4", "/s/D14_b.mp4"];
    expect(isSampleMedia([from("D09_a.mp4", "/s/D09_a.mp4")], sample)).toBe(true);
    expect(isSampleMedia([from("D09_a.mp4", "/s/D09_a.mp4"), item("mine.mp4")], sample)).toBe(false);
    expect(isSampleMedia([], sample)).toBe(false);
    expect(allExported(["a", "b"], new Set(["a", "b", "c"]))).toBe(true);
    expect(allExported(["a", "d"], new Set(["a", "b"]))).toBe(false);
    expect(allExported([], new Set(["a"]))).toBe(false);
  });

  it("标定球门 follows the current video's camera", () => {
    const p = project(["D09_a.mp4", "D14_b.mp4"], { roi: true });
    const rois = { D09: { goals: [{ id: "near", polygon: [[1, 1], [5, 1], [5, 5]] }] } };
    expect(["D09_a.mp4", "D14_b.mp4"].map((m) => goalCalibrated(p, rois, m))).toEqual([true, false]);
    expect(goalCalibrated(p, rois, null)).toBe(true);
  });

  it("the guide button drops the lead", () => {
    expect(stepButtonText({ id: "roi", label: "下一步：标定球门", hint: "" })).toBe("标定球门");
    expect(stepButtonText({ id: "roi", label: "下一步：", hint: "" })).toBe("继续");
  });
});

const item = (name: string): MediaItem => ({ name, path: `/v/${name}`, source: `/v/${name}` });
const from = (name: string, source: string): MediaItem => ({ ...item(name), source });

function project(media: string[], st: Partial<ProjectStatus> = {}): Project {
  return {
    id: "p1",
    name: "P",
    cameraType: "fixed",
    goalSides: "both",
    media: media.map(item),
    ballColor: "white",
    frameStep: 2,
    createdAt: "",
    updatedAt: "",
    status: status(st),
  };
}

const issue = (id: string, level: string, extra: Partial<ProjectIssue> = {}): ProjectIssue => ({ id, level, title: `t-${id}`, detail: `d-${id}`, ...extra });
const check = (...issues: ProjectIssue[]): ProjectCheck => ({ ok: false, blockers: issues.filter((i) => i.level === "block").length, issues });

describe("current media at opening", () => {
  const cases: [string, string[], string | null][] = [
    ["a lower-case d09_ second item wins over the first", ["D14_a.mp4", "cam_d09_b.mp4"], "cam_d09_b.mp4"],
    ["no D09_: the first", ["x.mp4", "y.mp4"], "x.mp4"],
    ["no media: none", [], null],
  ];
  for (const [name, media, want] of cases) it(name, () => expect(initialMedia(media.map(item))).toBe(want));
});

describe("health tips", () => {
  const tips = (p: Project, health: ProjectCheck | null, opts: { dismissed?: string[]; mode?: Mode; guideDismissed?: boolean } = {}) =>
    tipsFor({
      project: p,
      health,
      dismissed: new Set(opts.dismissed ?? []),
      guideDismissed: opts.guideDismissed ?? false,
      mode: opts.mode ?? "edit",
      step: nextStep(p.status, counts(0, 0, 0)),
    }).map((t) => `${t.id}:${t.level}:${t.actions.map((a) => a.label).join("/")}`);

  const cases: { name: string; p: Project; health: ProjectCheck | null; opts?: Parameters<typeof tips>[2]; want: string[] }[] = [
    {
      name: "no media: neither the guide tip nor the no_media tip",
      p: project([]),
      health: check(issue("no_media", "block", { action: "add_media" })),
      want: [],
    },
    {
      name: "status.roi false with no_roi: the no_roi tip, not the roi guide",
      p: project(["a.mp4"]),
      health: check(issue("no_roi", "warn", { action: "seed_or_roi" })),
      want: ["no_roi:warn:导入样例标定/去标定"],
    },
    {
      name: "no_roi once calibrated is settled: only the guide",
      p: project(["a.mp4"], { roi: true }),
      health: check(issue("no_roi", "warn", { action: "seed_or_roi" })),
      want: ["guide:next:1 分钟测试"],
    },
    {
      name: "a blocker holds the guide back; no_media with media is dropped",
      p: project(["a.mp4"], { roi: true }),
      health: check(issue("no_media", "block"), issue("engine", "block")),
      want: ["engine:block:"],
    },
    {
      name: "a missing-media issue naming no item is stale; one naming an item stays",
      p: project(["a.mp4"], { roi: true }),
      health: check(issue("media_missing_0", "warn", { mediaName: "gone.mp4", action: "relink_media" }), issue("media_missing_1", "warn", { mediaName: "a.mp4", action: "relink_media" })),
      want: ["guide:next:1 分钟测试", "media_missing_1:warn:重新导入"],
    },
    {
      name: "dismissed issues and a dismissed guide go",
      p: project(["a.mp4"], { roi: true }),
      health: check(issue("w1", "warn"), issue("w2", "warn")),
      opts: { dismissed: ["w1"], guideDismissed: true },
      want: ["w2:warn:"],
    },
    {
      name: "other modes show no health, only the guide",
      p: project(["a.mp4"], { roi: true }),
      health: check(issue("engine", "block")),
      opts: { mode: "scan" },
      want: ["guide:next:1 分钟测试"],
    },
    {
      name: "the calibration mode keeps the health",
      p: project(["a.mp4"]),
      health: check(issue("w1", "warn")),
      opts: { mode: "roi" },
      want: ["guide:next:标定球门", "w1:warn:"],
    },
  ];
  for (const c of cases) it(c.name, () => expect(tips(c.p, c.health, c.opts)).toEqual(c.want));

  it("recounts the blockers of what is left, and answers none when nothing is", () => {
    const h = check(issue("no_media", "block"), issue("b", "block"), issue("w", "warn"));
    expect(visibleHealth(h, project(["a.mp4"]), new Set(), "edit")?.blockers).toBe(1);
    expect(visibleHealth(check(issue("no_media", "block")), project(["a.mp4"]), new Set(), "edit")).toBeNull();
  });
});

describe("splitter", () => {
  const cases: [string, number, number, number, number][] = [
    ["follows the pointer up", 200, -50, 1000, 250],
    ["never below 120", 200, 500, 1000, 120],
    ["never above 560", 200, -900, 2000, 560],
    ["never above the layout minus 240", 200, -400, 700, 460],
    ["a tiny layout still leaves 120", 300, 0, 200, 120],
  ];
  // the room is the workspace layout's height minus 240, as the settings store measures it
  const layoutOf = (clientHeight: number) => ({ clientHeight }) as Element;
  for (const [name, start, moved, layout, want] of cases)
    it(name, () => expect(splitterHeight(start, moved, timelineMaxAvailFromWs(layoutOf(layout)))).toBe(want));
});
