// The scan panel's texts from the coverage and the settings, the route decision, the scan
// entry's refusals and the job center's texts.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../src/backend/bridge";
import type { EnvCheck, MediaItem } from "../src/backend/records";
import { setHtml } from "../src/core/html";
import { createScope } from "../src/core/scope";
import { enterModeHooks, panelHtml, panelsAt, workspaceLoadHooks, type Mode, type Panel, type Workspace } from "../src/screens/workspace/context";
import { clearSessions, sessionOf } from "../src/screens/workspace/project/session";
import { findRunningScan, historyRows, pctText, barOf, runningCount } from "../src/screens/workspace/jobs/model";
import { jobPanelMarkup } from "../src/screens/workspace/jobs/panel";
import { inspectModel } from "../src/screens/workspace/jobs/inspectModel";
import { cameraHasRoi, refreshToast, scanEntry, scanState, startScan, type ScanEntry, type ScanState } from "../src/screens/workspace/scan/entry";
import { eventKeyOf, flattenCandidates } from "../src/screens/workspace/review/keys";
import { followNewCandidates, reviewOf, screenOf } from "../src/screens/workspace/review/review";
import { scanView } from "../src/screens/workspace/scan/panel";
import { mountParts } from "../src/core/parts";
import { decideScanRoute, routeBanner } from "../src/screens/workspace/scan/route";
import { toast } from "../src/ui/toast";
import { savedMaskCover } from "../src/screens/workspace/calib/mask";
import { fakeWorkspace } from "./fakeWorkspace";

vi.mock("../src/ui/toast", () => ({ toast: vi.fn(), keepClearOfToasts: vi.fn() }));
// the saved mask is a PNG the page decodes, which jsdom cannot: its share of the goal area is given
vi.mock("../src/screens/workspace/calib/mask", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../src/screens/workspace/calib/mask")>()),
  savedMaskCover: vi.fn(async () => null),
}));

const MEDIA: MediaItem = { name: "D01_20240601120000.mp4", path: "/p/D01_20240601120000.mp4", source: "/v/D01_20240601120000.mp4" };
const ROIS = { D01: { goals: [{ id: "near", polygon: [[0, 0], [1, 0], [1, 1]] }] } };

type WsOpts = { length?: number; known?: boolean; ranges?: [number, number][]; rois?: object; media?: MediaItem | null; events?: number[]; playhead?: number; roiStatus?: boolean };

/** Events of the panel's video at the given seconds. */
const eventsAt = (times: number[]) => [{ file: "events_D01_20240601120000.json", items: times.map((t) => ({ t_sec: t, video: MEDIA.name })) }];

function fakeWs(opts: WsOpts = {}): Workspace {
  const slices = new Map<string, unknown>();
  const media = opts.media === undefined ? MEDIA : opts.media;
  const ws = {
    state: {
      projectId: "p_1",
      project: { media: media ? [media] : [], status: { roi: opts.roiStatus ?? false } },
      rois: opts.rois ?? ROIS,
      mode: "scan",
      currentMedia: media?.name ?? null,
      events: opts.events ? eventsAt(opts.events) : [],
      playhead: opts.playhead ?? 0,
    },
    scope: createScope(),
    preview: { duration: opts.length ?? 600, durationKnown: opts.known ?? true, forget() {}, sync: async () => {}, seek: async () => {} },
    currentItem: () => media,
    slice<T>(key: string, init: () => T): T {
      if (!slices.has(key)) slices.set(key, init());
      return slices.get(key) as T;
    },
    redraw: vi.fn(),
    setMode: vi.fn(),
  } as unknown as Workspace;
  if (opts.ranges) sessionOf(ws.state.projectId).coverage = { videos: { [MEDIA.name]: { ranges: opts.ranges } } };
  return ws;
}

function draw(ws: Workspace): HTMLElement {
  const el = document.createElement("div");
  setHtml(el, scanView.layout!(scanView.parts(ws), ws));
  return el;
}
const text = (el: HTMLElement, id: string) => el.querySelector(`[data-testid="${id}"]`)?.textContent ?? "";

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.restoreAllMocks();
  clearSessions();
  vi.mocked(toast).mockClear();
});

describe("scan panel", () => {
  const cases: { name: string; length: number; ranges: [number, number][]; events?: number[]; playhead?: number; force?: boolean; segment?: boolean; start: string; plan?: string; coverage?: string; disabled: boolean }[] = [
    { name: "nothing covered", length: 3600, ranges: [], start: "开始扫描", plan: "将扫 12 段", disabled: false },
    // what the events and the play head show was seen counts as covered for a full scan
    { name: "events up to 500 s", length: 3600, ranges: [], events: [120, 500], start: "继续全片（从 08:20.0）", plan: "将扫 11 段 · 从 08:20.0 继续 · 跳过 0:00–8:20", coverage: "已扫 0:00–8:20（约 14%）", disabled: false },
    // where the play head stands says nothing of what was scanned
    { name: "the play head past the events", length: 3600, ranges: [], events: [500], playhead: 1800, start: "继续全片（从 08:20.0）", plan: "将扫 11 段 · 从 08:20.0 继续 · 跳过 0:00–8:20", coverage: "已扫 0:00–8:20（约 14%）", disabled: false },
    { name: "a fresh video with the play head at 1:30", length: 180, ranges: [], playhead: 90, start: "开始扫描", plan: "将扫 1 段", coverage: "尚未扫描", disabled: false },
    { name: "no implied prefix across a gap", length: 2400, ranges: [[0, 600], [1200, 1800]], events: [2000], start: "继续全片（从 10:00.0）", plan: "将扫 4 段 · 从 10:00.0 继续 · 多缺口 10:00.0、30:00.0 · 跳过 0:00–10:00、20:00–30:00", coverage: "已扫 0:00–10:00 · 20:00–30:00（约 50%）", disabled: false },
    { name: "force plans everything", length: 3600, ranges: [], events: [500], force: true, start: "强制全片重扫", plan: "将扫 12 段", coverage: "尚未扫描", disabled: false },
    { name: "a try window not scanned yet", length: 3600, ranges: [[0, 1200]], segment: true, start: "开始扫描", plan: "将扫 1 段 · 从 25:00.0 继续", disabled: false },
    { name: "a try window scanned in part", length: 3600, ranges: [[0, 1520]], segment: true, start: "继续试扫（跳过已扫）", plan: "将扫 1 段 · 从 25:20.0 继续 · 跳过 25:00–25:20", disabled: false },
    { name: "a covered prefix", length: 3600, ranges: [[0, 1200]], start: "继续全片（从 20:00.0）", plan: "将扫 8 段 · 从 20:00.0 继续 · 跳过 0:00–20:00", disabled: false },
    { name: "two gaps", length: 2400, ranges: [[0, 600], [1200, 1800]], start: "继续全片（从 10:00.0）", plan: "将扫 4 段 · 从 10:00.0 继续 · 多缺口 10:00.0、30:00.0 · 跳过 0:00–10:00、20:00–30:00", disabled: false },
    { name: "fully covered", length: 600, ranges: [[0, 600]], start: "继续全片（从 10:00.0）", plan: "该时段已全部扫过，需勾选强制重扫", disabled: true },
    { name: "fully covered with force", length: 600, ranges: [[0, 600]], force: true, start: "强制全片重扫", disabled: false },
  ];
  it.each(cases)("$name", ({ length, ranges, events, playhead, force, segment, start, plan, coverage, disabled }) => {
    const ws = fakeWs({ length, ranges, events, playhead });
    scanState(ws).force = !!force;
    if (segment) Object.assign(scanState(ws), { mode: "segment", tryStart: 1500, tryDuration: 60 });
    const el = draw(ws);
    const btn = el.querySelector<HTMLButtonElement>('[data-testid="btn-scan-start"]');
    expect(btn?.textContent).toBe(start);
    expect(btn?.disabled).toBe(disabled);
    if (plan) expect(text(el, "scan-plan-line")).toBe(plan);
    if (coverage) expect(text(el, "scan-coverage")).toBe(coverage);
    expect(el.querySelectorAll("[style]")).toHaveLength(0);
  });

  it("the try window's fields show only for a try scan", () => {
    const ws = fakeWs();
    const fields = () => ["scan-try-start", "scan-try-duration", "scan-force"].filter((id) => draw(ws).querySelector(`[data-testid="${id}"]`));
    expect(fields()).toEqual(["scan-force"]);
    scanState(ws).mode = "segment";
    expect(fields()).toEqual(["scan-try-start", "scan-try-duration", "scan-force"]);
  });

  it("a running scan disables the start button and fills the card", () => {
    const ws = fakeWs({ length: 600 });
    sessionOf("p_1").jobs.upsert({ id: "scan_plan_x", title: "全片扫描", status: "running", stage: "scan", progressPct: 45.67, subtasks: [{ id: "seg_0", label: "段 1/2", status: "done" }, { id: "seg_1", label: "段 2/2", status: "active", detail: "扫描中" }], eventCount: 2 });
    const el = draw(ws);
    const btn = el.querySelector<HTMLButtonElement>('[data-testid="btn-scan-start"]');
    expect(btn?.disabled).toBe(true);
    expect(btn?.textContent).toBe("扫描进行中…");
    expect(text(el, "task-status")).toBe("进行中");
    expect(text(el, "task-pct")).toBe("46 · 1/2 段");
    expect(text(el, "task-current")).toBe("段 2/2 · 扫描中");
  });

  it("the card tells the frames a damaged file's chunks could not decode", () => {
    const ws = fakeWs({ length: 600 });
    const job = { id: "scan_plan_x", title: "全片扫描", status: "running", stage: "scan", progressPct: 50, subtasks: [{ id: "seg_0", label: "段 1/2", status: "done" }, { id: "seg_1", label: "段 2/2", status: "active" }] };
    sessionOf("p_1").jobs.upsert({ ...job, damagedFrames: 0 });
    const el = draw(ws);
    expect(el.querySelector('[data-testid="task-damaged"]')).toBeNull();
    sessionOf("p_1").jobs.upsert({ ...job, damagedFrames: 40 });
    expect(text(draw(ws), "task-damaged")).toBe("40 帧无法正常解码（文件可能已损坏）");
  });
});

/** The scan panel drawn and bound in a workspace whose route is decided; `length` is the
 * video's length the player reported before the drawing, if any. */
function boundPanel(length?: number) {
  localStorage.setItem("korvane.editorSettings.v1", JSON.stringify({ scanChunkSec: 60 }));
  const ws = fakeWorkspace({ mode: "scan", rois: ROIS, items: [MEDIA] });
  if (length !== undefined) ws.time(0, length);
  scanState(ws).route = decideScanRoute(null, "local", false);
  const panel = panelsAt("right", ws).find((p) => p.id === "scan") as Panel;
  const el = document.createElement("div");
  const scope = createScope("scan-panel-test");
  const frame = mountParts(el, panel.view!, scope);
  frame.draw(ws);
  const done = () => {
    scope.dispose();
    ws.scope.dispose();
  };
  return { ws, panel, el, frame, done };
}

describe("scan panel and the player's length report", () => {
  // The panel is drawn when the scan mode opens; the player may report the video's length
  // only later, and the plan must follow it without a user action.
  const cases: { name: string; before?: number; reports: (number | undefined)[]; redraws: number; plan: string }[] = [
    { name: "the length arrives after the draw", reports: [undefined, 180, 180, 180], redraws: 1, plan: "将扫 3 段" },
    { name: "the length was known at the draw", before: 180, reports: [180, 180], redraws: 0, plan: "将扫 3 段" },
    { name: "only positions, no length", reports: [undefined, undefined], redraws: 0, plan: "还不知道片长，请先打开预览再全片扫描，或改用「试试某段」" },
    { name: "another length for the video", before: 120, reports: [180], redraws: 1, plan: "将扫 3 段" },
  ];
  it.each(cases)("$name", async ({ before, reports, redraws, plan }) => {
    const { ws, panel, el, done } = boundPanel(before);
    // the play head stays at 0: a play head further on would count as seen
    reports.forEach((d) => ws.time(0, d));
    await new Promise((r) => setTimeout(r, 5));
    expect(ws.redraws).toBe(redraws);
    setHtml(el, panelHtml(panel, ws));
    expect(text(el, "scan-plan-line")).toBe(plan);
    done();
  });
});

describe("entering the scan mode", () => {
  // whoever opens "scan" writes the entry first: the tool bar the settings, the guide's
  // one-minute test a 60 s try window; it holds whichever mode the workspace was in
  const cases: { name: string; from: Mode; entry: ScanEntry; want: Partial<ScanState> }[] = [
    { name: "the one-minute test from the editor", from: "edit", entry: { mode: "segment", tryStartSec: 70, tryDurationSec: 60 }, want: { mode: "segment", tryStart: 70, tryDuration: 60 } },
    { name: "the one-minute test inside the scan panel", from: "scan", entry: { mode: "segment", tryStartSec: 70, tryDurationSec: 60 }, want: { mode: "segment", tryStart: 70, tryDuration: 60 } },
    { name: "扫描 again inside the scan panel restores the settings", from: "scan", entry: { mode: "full", tryStartSec: 0, tryDurationSec: 60 }, want: { mode: "full", tryStart: 0, tryDuration: 60 } },
  ];
  it.each(cases)("$name", async ({ from, entry, want }) => {
    const ws = fakeWs();
    vi.spyOn(api, "getScanCoverage").mockResolvedValue({ videos: {} });
    Object.assign(scanState(ws), { mode: "full", tryStart: 300, tryDuration: 120 });
    Object.assign(scanEntry(ws), entry);
    for (const hook of enterModeHooks("scan")) await hook(ws, from);
    expect(scanState(ws)).toMatchObject(want);
    ws.scope.dispose();
  });
});

describe("route", () => {
  const ready: EnvCheck = { ok: true, blockers: 0, checks: [] };
  const blocked: EnvCheck = { ok: false, blockers: 1, checks: [{ id: "py", ok: false, level: "block", label: "缺 OpenCV", detail: "" }] };
  const cases: { env: EnvCheck | null; prefer: "auto" | "local" | "server"; signedIn: boolean; banner: string; canStart: boolean }[] = [
    { env: ready, prefer: "auto", signedIn: false, banner: "扫描路由 · 本机引擎", canStart: true },
    { env: blocked, prefer: "local", signedIn: true, banner: "扫描路由 · 本机不可用（已选手动：本机）", canStart: false },
    { env: null, prefer: "auto", signedIn: false, banner: "扫描路由 · 需登录或装本机配套", canStart: false },
    { env: blocked, prefer: "auto", signedIn: true, banner: "扫描路由 · 服务器暂不可用", canStart: false },
    { env: ready, prefer: "server", signedIn: false, banner: "扫描路由 · 需登录后用服务器（已选手动：服务器）", canStart: false },
  ];
  it.each(cases)("$prefer, signed in $signedIn → $banner", ({ env, prefer, signedIn, banner, canStart }) => {
    const r = decideScanRoute(env, prefer, signedIn);
    expect(routeBanner(r).title).toBe(banner);
    expect(r.canStart).toBe(canStart);
  });
  it("the reasons are the first failing checks", () => {
    expect(decideScanRoute(blocked, "local", false).detail).toBe("缺 OpenCV。可改选「服务器」或「自动」，或装好本机 Python/OpenCV/ffmpeg。");
  });
});

describe("scan entry refusals", () => {
  it("the calibration of the current camera is what counts", () => {
    expect(cameraHasRoi(ROIS, "D01")).toBe(true);
    expect(cameraHasRoi(ROIS, "D02")).toBe(false);
    expect(cameraHasRoi({ D01: { roi: { near: [[0, 0], [1, 1], [2, 2]] } } }, "D01")).toBe(true);
    expect(cameraHasRoi({ D01: { goals: [{ id: "near", polygon: [[0, 0], [1, 1]] }] } }, "D01")).toBe(false);
  });

  const NO_ROI = "请先标定球门 ROI，或从顶栏「套件」应用一套";
  const UNKNOWN_LENGTH = "还不知道片长，请先打开预览再全片扫描，或改用「试试某段」";
  const cases: { name: string; ws: () => Workspace; toasts: string[] }[] = [
    { name: "no media", ws: () => fakeWs({ media: null }), toasts: ["请先导入素材"] },
    { name: "another camera's calibration only", ws: () => fakeWs({ rois: { D02: ROIS.D01 } }), toasts: [NO_ROI] },
    // the project says it is calibrated: the camera's own entry is not asked for
    { name: "no entry of the camera, but the project calibrated", ws: () => fakeWs({ rois: {}, roiStatus: true, known: false }), toasts: [UNKNOWN_LENGTH] },
    { name: "the placeholder length", ws: () => fakeWs({ length: 600, known: false }), toasts: [UNKNOWN_LENGTH] },
  ];
  it.each(cases)("$name", async ({ ws, toasts }) => {
    const w = ws();
    scanState(w).route = decideScanRoute({ ok: true, blockers: 0, checks: [] }, "auto", false);
    expect(await startScan(w)).toBeNull();
    expect(vi.mocked(toast).mock.calls.map((c) => c[0])).toEqual(toasts);
  });

  it("a running scan refuses a second one", async () => {
    const w = fakeWs();
    sessionOf("p_1").jobs.upsert({ id: "scan_plan_y", status: "paused", stage: "scan" });
    expect(await startScan(w)).toBeNull();
    expect(vi.mocked(toast).mock.calls[0][0]).toBe("已有扫描在跑，请打开「任务」查看进度，或先终止再开新扫");
    w.scope.dispose();
  });
});

describe("a full scan's implied prefix", () => {
  // Each case: the workspace, what the start records before the first chunk, and where the
  // plan begins.
  const cases: { name: string; opts: WsOpts; segment?: boolean; force?: boolean; saved: [number, number][]; first: [number, number] }[] = [
    { name: "events up to 500 s", opts: { events: [200, 500] }, saved: [[0, 500]], first: [500, 800] },
    { name: "the play head at 1800 s is no scan", opts: { events: [500], playhead: 1800 }, saved: [[0, 500]], first: [500, 800] },
    { name: "the play head alone records nothing", opts: { playhead: 90 }, saved: [], first: [0, 300] },
    // once coverage is recorded, it alone says what was seen
    { name: "a prefix recorded: candidates past it are not coverage", opts: { ranges: [[0, 300]], events: [900] }, saved: [], first: [300, 600] },
    { name: "force scans from 0 and records no prefix", opts: { events: [500] }, force: true, saved: [], first: [0, 300] },
    { name: "a try window takes no prefix", opts: { events: [500] }, segment: true, saved: [], first: [0, 60] },
    { name: "covered already as far as the events", opts: { ranges: [[0, 600]], events: [500] }, saved: [], first: [600, 900] },
  ];
  it.each(cases)("$name", async ({ opts, segment, force, saved, first }) => {
    localStorage.setItem("korvane.editorSettings.v1", JSON.stringify({ scanChunkSec: 300, confirmLargeTasks: false }));
    const ws = fakeWs({ length: 3600, ...opts });
    const st = scanState(ws);
    st.force = !!force;
    if (segment) Object.assign(st, { mode: "segment", tryStart: 0, tryDuration: 60 });
    vi.spyOn(api, "getScanCoverage").mockResolvedValue(sessionOf(ws.state.projectId).coverage);
    const save = vi.spyOn(api, "saveScanCoverage").mockResolvedValue({ ok: true } as never);
    // the chunk does not start: the plan ends at once
    const start = vi.spyOn(api, "jobStart").mockResolvedValue({} as never);
    const plan = await startScan(ws);
    expect(plan?.outline.chunks[0]).toEqual(first);
    await vi.waitFor(() => expect(start).toHaveBeenCalled());
    const ranges = save.mock.calls.map((c) => (c[0].ranges as [number, number][])[0]);
    expect(ranges.filter((r) => r[0] === 0)).toEqual(saved);
    if (saved.length) expect(save.mock.invocationCallOrder[0]).toBeLessThan(start.mock.invocationCallOrder[0]);
    await plan?.whenFinished;
    ws.scope.dispose();
  });

  it("a scan called off at the large-task confirmation records nothing", async () => {
    localStorage.setItem("korvane.editorSettings.v1", JSON.stringify({ scanChunkSec: 300, confirmLargeTasks: true }));
    const ws = fakeWs({ length: 3600, events: [500] });
    vi.spyOn(api, "getScanCoverage").mockResolvedValue({ videos: {} });
    const save = vi.spyOn(api, "saveScanCoverage");
    const started = startScan(ws);
    await vi.waitFor(() => expect(document.querySelector('[data-testid="btn-scan-confirm-cancel"]')).not.toBeNull());
    document.querySelector<HTMLButtonElement>('[data-testid="btn-scan-confirm-cancel"]')!.click();
    expect(await started).toBeNull();
    expect(save).not.toHaveBeenCalled();
    ws.scope.dispose();
  });
});

describe("a saved mask over the goal area of the video to scan", () => {
  const cases: { name: string; cover: number | "fails"; press?: string; starts: boolean; modes: string[] }[] = [
    { name: "scanned anyway", cover: 0.3, press: "btn-scan-mask-go", starts: true, modes: ["review"] },
    { name: "called off", cover: 0.3, press: "btn-scan-mask-cancel", starts: false, modes: [] },
    { name: "off to the mask", cover: 0.3, press: "btn-scan-mask-edit", starts: false, modes: ["mask"] },
    { name: "a brush edge on the goal is no matter", cover: 0.004, starts: true, modes: ["review"] },
    // the engine reads the mask itself and says so when it cannot
    { name: "a mask that cannot be read does not hold the scan", cover: "fails", starts: true, modes: ["review"] },
  ];
  it.each(cases)("$name", async ({ cover, press, starts, modes }) => {
    localStorage.setItem("korvane.editorSettings.v1", JSON.stringify({ scanChunkSec: 300, confirmLargeTasks: false }));
    const ws = fakeWs({ length: 600 });
    vi.mocked(savedMaskCover).mockImplementation(async () => {
      if (cover === "fails") throw new Error("蒙层图片无法解码");
      return { camera: "D01", share: cover };
    });
    vi.spyOn(api, "getScanCoverage").mockResolvedValue({ videos: {} });
    const start = vi.spyOn(api, "jobStart").mockResolvedValue({} as never);
    const started = startScan(ws);
    if (press) {
      await vi.waitFor(() => expect(document.querySelector('[data-testid="scan-mask-warning"]')).not.toBeNull());
      expect(document.querySelector('[data-testid="scan-mask-warning-line"]')?.textContent).toBe("蒙层盖住了机位 D01 球门区的 30%，扫描时那里的进球可能找不到。");
      document.querySelector<HTMLButtonElement>(`[data-testid="${press}"]`)!.click();
    }
    const plan = await started;
    await plan?.whenFinished;
    expect(document.querySelector('[data-testid="scan-mask-warning"]')).toBeNull();
    expect([!!plan, start.mock.calls.length > 0, vi.mocked(ws.setMode).mock.calls.map((c) => c[0])]).toEqual([starts, starts, modes]);
    expect(vi.mocked(savedMaskCover).mock.calls[0][1]).toBe(MEDIA.name);
    ws.scope.dispose();
  });
});

describe("继续扫缺口 after a stop at 0 %", () => {
  it("scans the whole gap from the start, not a forced rescan, wherever the play head stands", async () => {
    localStorage.setItem("korvane.editorSettings.v1", JSON.stringify({ scanChunkSec: 60, confirmLargeTasks: false }));
    // the review the scan opened has moved the play head to the end of the video
    const ws = fakeWs({ length: 180, playhead: 180 });
    vi.spyOn(api, "getScanCoverage").mockImplementation(async () => sessionOf(ws.state.projectId).coverage);
    vi.spyOn(api, "listJobHistory").mockResolvedValue({ items: [] } as never);
    const save = vi.spyOn(api, "saveScanCoverage").mockResolvedValue({ ok: true } as never);
    let n = 0;
    const start = vi.spyOn(api, "jobStart").mockImplementation(async () => ({ ok: true, jobId: `j${++n}`, command: "detect", status: "running" }) as never);
    vi.spyOn(api, "jobPoll").mockResolvedValue({ ok: true, status: "running", progressPct: 0, detail: "正在启动检测…" } as never);
    vi.spyOn(api, "jobCancel").mockResolvedValue({ ok: true } as never);
    for (const hook of workspaceLoadHooks()) await hook(ws);
    const first = await startScan(ws);
    await vi.waitFor(() => expect(start).toHaveBeenCalledTimes(1));
    await first!.cancel();
    await first!.whenFinished;
    first!.record().onContinue!();
    await vi.waitFor(() => expect(start).toHaveBeenCalledTimes(2));
    const second = sessionOf(ws.state.projectId).plans.get(MEDIA.name)!;
    expect(second.outline.chunks).toEqual([[0, 60], [60, 120], [120, 180]]);
    expect(second.outline.modeLabel).toBe("整段素材 · 3 段子任务");
    expect(start.mock.calls[1][0]).toMatchObject({ startSec: 0, maxSec: 60 });
    expect(save).not.toHaveBeenCalled();
    await second.cancel();
    await second.whenFinished;
    ws.scope.dispose();
  });
});

describe("a local scan of a video held as its cover still", () => {
  const CLOUD: MediaItem = { name: "D01_cloud.mp4", path: "/p/D01_cloud.mp4", source: "/stills/k1.jpg", cloudMediaKey: "k1", cdnUrl: "http://cdn/k1.mp4", videoDeferred: true, coverStillPath: "/stills/k1.jpg" };
  const PROMOTED: MediaItem = { name: "D01_cloud.mp4", path: "/p/D01_cloud.mp4", source: "/cache/k1.mp4", cloudMediaKey: "k1", cdnUrl: "http://cdn/k1.mp4" };

  function deferredWs(item: MediaItem, mode: "full" | "segment") {
    localStorage.setItem("korvane.editorSettings.v1", JSON.stringify({ scanChunkSec: 300, confirmLargeTasks: false }));
    const ws = fakeWorkspace({ mode: "scan", rois: ROIS, items: [MEDIA, item] });
    ws.state.currentMedia = item.name;
    Object.assign(scanState(ws), { mode, tryStart: 0, tryDuration: 60, route: null });
    vi.spyOn(api, "checkEnv").mockResolvedValue({ ok: true, blockers: 0, checks: [] });
    vi.spyOn(api, "getScanCoverage").mockResolvedValue({ videos: {} });
    const cache = vi.spyOn(api, "ensureMediaCached").mockResolvedValue({ path: "/cache/k1.mp4" } as never);
    const promote = vi.spyOn(api, "promoteDeferredMedia").mockResolvedValue({ ...ws.state.project, media: [MEDIA, PROMOTED] });
    const start = vi.spyOn(api, "jobStart").mockResolvedValue({} as never);
    return { ws, cache, promote, start };
  }

  it("downloads it, shows the whole video and scans that", async () => {
    const { ws, cache, promote, start } = deferredWs(CLOUD, "segment");
    const plan = await startScan(ws);
    expect(cache).toHaveBeenCalledWith({ mediaKey: "k1", cdnUrl: "http://cdn/k1.mp4", sizeBytes: 0 });
    expect(promote).toHaveBeenCalledWith({ id: "p_1", cloudMediaKey: "k1", videoPath: "/cache/k1.mp4" });
    expect(ws.currentItem()?.source).toBe("/cache/k1.mp4");
    expect(vi.mocked(toast).mock.calls[0][0]).toBe("本机扫描需要整片，正在从云端下载…");
    expect(plan?.outline.videoPath).toBe("/cache/k1.mp4");
    await vi.waitFor(() => expect(start).toHaveBeenCalledWith(expect.objectContaining({ videoPath: "/cache/k1.mp4", startSec: 0, maxSec: 60 })));
    await plan?.whenFinished;
    ws.scope.dispose();
  });

  it("a full scan waits for the player to report the whole video's length", async () => {
    const { ws } = deferredWs(CLOUD, "full");
    const started = startScan(ws);
    await vi.waitFor(() => expect(ws.currentItem()?.source).toBe("/cache/k1.mp4"));
    ws.time(0, 900);
    const plan = await started;
    expect(plan?.outline.chunks.at(-1)).toEqual([600, 900]);
    await plan?.whenFinished;
    ws.scope.dispose();
  });

  it("without a CDN address nothing is downloaded and the scan stops with the reason", async () => {
    const { ws, cache, start } = deferredWs({ ...CLOUD, cdnUrl: undefined }, "segment");
    expect(await startScan(ws)).toBeNull();
    expect(cache).not.toHaveBeenCalled();
    expect(start).not.toHaveBeenCalled();
    expect(vi.mocked(toast).mock.calls.map((c) => c[0])).toEqual(["本机扫描需要整片，正在从云端下载…", "该素材仅有封面帧，且缺少 CDN，无法本机扫描。请改选服务器扫描，或重新导入。"]);
    ws.scope.dispose();
  });
});

describe("candidates after each chunk", () => {
  const file = (times: number[]) => [{ file: "events_D09_a.json", items: times.map((t) => ({ t_sec: t, video: "D09_a.mp4" })) }];

  // Each case: the candidates, the decisions, the row before, whether the chunk found some; the
  // row and play head after, and the toast.
  const cases: { name: string; times: number[]; rejected?: number[]; confirmed?: number[]; row: number; newest: boolean; chunk?: string; wantRow: number; playhead: number; toast: string }[] = [
    { name: "the newest candidate becomes current", times: [12, 40, 95], row: 0, newest: true, chunk: "段 2 完成", wantRow: 2, playhead: 95, toast: "段 2 完成 · 候选 3 · 进行中 3" },
    { name: "decisions counted from the review", times: [12, 40, 95], confirmed: [12], rejected: [40], row: 0, newest: true, chunk: "段 2 完成", wantRow: 0, playhead: 95, toast: "段 2 完成 · 候选 3 · 进行中 1 · 已确认 1 · 已否决 1" },
    { name: "a chunk without news keeps the row", times: [12, 40], row: 1, newest: false, chunk: "段 3 完成", wantRow: 1, playhead: 0, toast: "段 3 完成 · 候选 2 · 进行中 2" },
    { name: "a row past the list goes back to the first", times: [12], row: 4, newest: false, wantRow: 0, playhead: 0, toast: "候选 1 · 进行中 1" },
    { name: "all rejected: the hint", times: [12, 40], rejected: [12, 40], row: 0, newest: true, chunk: "段 1 完成", wantRow: 0, playhead: 0, toast: "段 1 完成 · 候选 2 · 进行中 0 · 已否决 2 · 点「已否决」可查看/捞回" },
    { name: "nothing found, no chunk: no toast", times: [], row: 0, newest: false, wantRow: 0, playhead: 0, toast: "" },
  ];
  it.each(cases)("$name", ({ times, rejected = [], confirmed = [], row, newest, chunk, wantRow, playhead, toast: want }) => {
    const ws = fakeWorkspace({ events: file(times) });
    const keys = (at: number[]) => flattenCandidates(ws.state.events).filter((c) => at.includes(c.t_sec as number)).map(eventKeyOf);
    reviewOf(ws).load({ confirmed: keys(confirmed), rejected: keys(rejected) });
    screenOf(ws).row = row;
    const visible = followNewCandidates(ws, newest);
    const current = visible[screenOf(ws).row];
    expect([screenOf(ws).row, ws.state.playhead]).toEqual([wantRow, playhead]);
    if (newest && visible.length) expect(current?.t_sec).toBe(playhead);
    expect(refreshToast(chunk, reviewOf(ws).counts(), visible.length, screenOf(ws).filter)).toBe(want);
    ws.scope.dispose();
  });

  it("the hint is for the default list only", () => {
    expect(refreshToast("段 1 完成", { total: 1, pending: 0, confirmed: 0, rejected: 1 }, 0, "confirmed")).toBe("段 1 完成 · 候选 1 · 进行中 0 · 已否决 1");
  });
});

describe("job center texts", () => {
  const pcts: { p?: number; status: string; text: string; bar: number; indeterminate: boolean }[] = [
    { p: 99.4, status: "running", text: "99%", bar: 99.4, indeterminate: false },
    { p: 45.67, status: "running", text: "45.7%", bar: 45.67, indeterminate: false },
    { p: 0, status: "running", text: "0%", bar: 4, indeterminate: false },
    { status: "running", text: "…", bar: 28, indeterminate: true },
    { status: "done", text: "100%", bar: 100, indeterminate: false },
    { status: "failed", text: "失败", bar: 28, indeterminate: true },
  ];
  it.each(pcts)("$p $status → $text", ({ p, status, text: want, bar, indeterminate }) => {
    expect(pctText({ progressPct: p, status })).toBe(want);
    expect(barOf({ progressPct: p, status })).toEqual({ width: bar, indeterminate });
  });

  it("paused jobs count as running; the history leaves out current records", () => {
    const jobs = [{ id: "a", status: "paused" }, { id: "b", status: "done" }, { id: "scan_plan_c", status: "running" }];
    expect(runningCount(jobs)).toBe(2);
    expect(findRunningScan(jobs)?.id).toBe("scan_plan_c");
    const history = Array.from({ length: 30 }, (_, i) => ({ jobId: i === 0 ? "a" : `h${i}`, at: "" }));
    const rows = historyRows(history, jobs);
    expect(rows).toHaveLength(20);
    expect(rows[0].jobId).toBe("h1");
  });

  it("the panel offers each action only when its handler and state allow it", () => {
    const c = sessionOf("p_2").jobs;
    c.upsert({ id: "r", title: "全片扫描", status: "running", cancelable: true, onPauseAfterCurrent: () => {}, subtasks: [{ id: "seg_0", label: "段 1/1", status: "active", startSec: 0 }], onSkipSegment: () => {} });
    c.upsert({ id: "f", title: "全片扫描", status: "failed", onContinue: () => {}, onDismiss: () => {}, onShowLog: () => {} });
    const el = document.createElement("div");
    setHtml(el, jobPanelMarkup(c, 2, ""));
    const ids = (job: string) => [...el.querySelectorAll(`[data-job-id="${job}"] [data-testid^="btn-"]`)].map((b) => b.getAttribute("data-testid"));
    expect(ids("r")).toEqual(["btn-job-open", "btn-job-seek", "btn-job-skip", "btn-job-pause", "btn-job-cancel", "btn-job-detail"]);
    expect(ids("f")).toEqual(["btn-job-open", "btn-job-continue", "btn-job-detail", "btn-job-log", "btn-job-dismiss"]);
    expect(text(el, "job-error")).toBe("任务异常，可继续扫剩余缺口或查看日志");
    expect(el.querySelector('[data-testid="job-parallel-2"]')?.getAttribute("aria-pressed")).toBe("true");
    expect([...el.querySelectorAll("button")].every((b) => b.getAttribute("data-testid"))).toBe(true);
  });
});

describe("the history's names", () => {
  // the back end names its entries by the engine's command ("detect 完成"); a plan's label stays
  it.each([
    { entry: { source: "engine", command: "detect", label: "detect 完成", status: "done" }, title: "扫描分段 · 完成" },
    { entry: { source: "engine", command: "detect", label: "detect 已终止", status: "cancelled" }, title: "扫描分段 · 已终止" },
    { entry: { source: "engine", command: "export-clips", label: "export-clips 失败", status: "failed" }, title: "导出片段 · 失败" },
    { entry: { source: "plan", command: "detect-plan", label: "全片扫描 · 完成", status: "done" }, title: "全片扫描 · 完成" },
  ])("$entry.label → $title", ({ entry, title }) => {
    const c = sessionOf("p_4").jobs;
    c.setHistory([{ jobId: "h1", at: "2026-01-01T00:00:00Z", ...entry }]);
    const el = document.createElement("div");
    setHtml(el, jobPanelMarkup(c, 1, ""));
    expect(el.querySelector('[data-testid="job-history-row"] strong')?.textContent).toBe(title);
    expect(inspectModel({ jobId: "h1", live: null, history: c.getHistory()[0], cloud: null, lines: [] }).title).toBe(title);
  });
});

describe("a chunk's candidates", () => {
  it.each([
    { detail: "候选 5", shown: [] },
    { detail: "候选 5 · 822 帧无法正常解码", shown: [] },
    { detail: "候选 50", shown: ["候选 5"] },
    { detail: "扫描中", shown: ["候选 5"] },
  ])("are told once beside the detail $detail", ({ detail, shown }) => {
    const c = sessionOf("p_3").jobs;
    c.upsert({ id: "d", title: "试扫片段", status: "done", subtasks: [{ id: "seg_0", label: "段 1/1", status: "done", detail, events: 5 }] });
    const el = document.createElement("div");
    setHtml(el, jobPanelMarkup(c, 1, ""));
    expect([...el.querySelectorAll(".kv-job-sub-events")].map((e) => e.textContent)).toEqual(shown);
  });
});

describe("job panel updates", () => {
  it("progress updates keep the row's buttons; a new state redraws them", async () => {
    const { openJobPanel, closeJobPanel } = await import("../src/screens/workspace/jobs/panel");
    const ws = fakeWs();
    const c = sessionOf("p_1").jobs;
    const job = { id: "scan_plan_z", title: "全片扫描", status: "running", stage: "scan", cancelable: true, progressPct: 10, onPauseAfterCurrent: () => {}, onCancel: () => {} };
    c.upsert(job);
    openJobPanel(ws);
    const cancel = document.querySelector('[data-testid="btn-job-cancel"]');
    expect(cancel).not.toBeNull();
    c.upsert({ id: job.id, progressPct: 55.5, detail: "正在扫 1:00–2:00（2/3）" });
    expect(document.querySelector('[data-testid="btn-job-cancel"]')).toBe(cancel);
    expect(document.querySelector('[data-testid="job-pct"]')?.textContent).toBe("55.5%");
    expect(document.querySelector('[data-testid="job-detail-line"]')?.textContent).toBe("正在扫 1:00–2:00（2/3）");
    c.upsert({ id: job.id, status: "cancelled", cancelable: false, onContinue: () => {} });
    expect(document.querySelector('[data-testid="btn-job-cancel"]')).toBeNull();
    expect(document.querySelector('[data-testid="btn-job-continue"]')).not.toBeNull();
    closeJobPanel();
    expect(document.querySelector('[data-testid="job-panel"]')).toBeNull();
    ws.scope.dispose();
  });
});

describe("continue from the history", () => {
  it("continues the entry's own video, switching to it", async () => {
    const { openJobPanel } = await import("../src/screens/workspace/jobs/panel");
    const other: MediaItem = { name: "D02_20240601150000.mp4", path: "/p/D02.mp4", source: "/v/D02.mp4" };
    const ws = fakeWs();
    (ws.state.project as { media: MediaItem[] }).media.push(other);
    const selected: string[] = [];
    (ws as { selectMedia: (n: string) => void }).selectMedia = (n) => selected.push(n);
    // the panel's 继续 reaches the scan entry through the session the open workspace hears
    vi.spyOn(api, "getScanCoverage").mockResolvedValue({ videos: {} });
    vi.spyOn(api, "listJobHistory").mockResolvedValue({ items: [] } as never);
    for (const hook of workspaceLoadHooks()) await hook(ws);
    const c = sessionOf("p_1").jobs;
    openJobPanel(ws);
    c.setHistory([{ jobId: "scan_plan_old", at: "2026-12-15T10:00:00Z", status: "cancelled", videoName: other.name, source: "plan" }]);
    const btn = document.querySelector<HTMLButtonElement>('[data-testid="btn-history-continue"]');
    expect(btn).not.toBeNull();
    btn?.click();
    await new Promise((r) => setTimeout(r, 0));
    expect(selected).toEqual([other.name]);
    expect(document.querySelector('[data-testid="job-panel"]')).toBeNull();
    ws.scope.dispose();
  });
});

describe("the project session and the open workspace", () => {
  it("what a background scan announces reaches the open workspace, and nothing once it is left", async () => {
    vi.spyOn(api, "getScanCoverage").mockResolvedValue({ videos: { [MEDIA.name]: { ranges: [[0, 60]] } } });
    vi.spyOn(api, "listJobHistory").mockResolvedValue({ items: [] } as never);
    const ws = fakeWs();
    const session = sessionOf(ws.state.projectId);
    for (const hook of workspaceLoadHooks()) await hook(ws);
    expect([session.shown, session.coverage.videos[MEDIA.name]?.ranges]).toEqual([true, [[0, 60]]]);
    session.changes.emit({ kind: "seek", seconds: 42, text: "已定位到段 1" });
    session.events = eventsAt([300]);
    session.changes.emit({ kind: "events", mode: "review" });
    expect([ws.state.playhead, vi.mocked(ws.setMode).mock.calls]).toEqual([42, [["review"], ["review"]]]);
    ws.scope.dispose();
    session.changes.emit({ kind: "seek", seconds: 7, text: "已定位到段 2" });
    session.changes.emit({ kind: "scanEnded", status: "failed", tested: false });
    expect([session.shown, ws.state.playhead, vi.mocked(ws.setMode).mock.calls.length, vi.mocked(ws.redraw).mock.calls.length]).toEqual([false, 42, 2, 0]);
  });
});

describe("the candidates a plan counts when it stands still", () => {
  // a video removed from the project keeps its events file (a restore brings it back)
  const GONE = { file: "events_gone.json", items: [{ t_sec: 5, video: "gone.mp4" }, { t_sec: 9, video: "gone.mp4" }] };

  it("are the review's: a removed video's candidates are not among them", async () => {
    localStorage.setItem("korvane.editorSettings.v1", JSON.stringify({ scanChunkSec: 60, confirmLargeTasks: false }));
    const ws = fakeWs({ length: 180 });
    const session = sessionOf(ws.state.projectId);
    // as the workspace's load holds it
    session.project = ws.state.project;
    vi.spyOn(api, "getScanCoverage").mockResolvedValue({ videos: {} });
    vi.spyOn(api, "saveScanCoverage").mockResolvedValue({ ok: true } as never);
    vi.spyOn(api, "listJobHistory").mockResolvedValue({ items: [] } as never);
    vi.spyOn(api, "listEvents").mockResolvedValue([...eventsAt([12]), GONE]);
    let n = 0;
    vi.spyOn(api, "jobStart").mockImplementation(async () => ({ ok: true, jobId: `j${++n}`, command: "detect", status: "running" }) as never);
    vi.spyOn(api, "jobPoll").mockImplementation(async (id) =>
      (id === "j1" ? { ok: true, status: "done", progressPct: 100, result: { count: 1, endSec: 60 } } : { ok: true, status: "running", progressPct: 0 }) as never,
    );
    vi.spyOn(api, "jobCancel").mockResolvedValue({ ok: true } as never);
    vi.spyOn(api, "appendJobLog").mockResolvedValue({} as never);
    const recorded = vi.spyOn(api, "recordJobHistory").mockResolvedValue({ ok: true } as never);
    for (const hook of workspaceLoadHooks()) await hook(ws);
    const plan = (await startScan(ws))!;
    await vi.waitFor(() => expect(plan.reviewTotal).not.toBeNull());
    await plan.cancel();
    await plan.whenFinished;
    expect(plan.reviewTotal).toBe(1);
    await vi.waitFor(() => expect(recorded.mock.calls.at(-1)?.[0].entry).toMatchObject({ status: "cancelled", eventCount: 1 }));
    ws.scope.dispose();
  });

  it("count every candidate while no workspace has held the project", () => {
    const session = sessionOf("p_9");
    expect(session.candidateTotal([...eventsAt([12]), GONE])).toBe(3);
    session.project = { media: [MEDIA] } as never;
    expect(session.candidateTotal([...eventsAt([12]), GONE])).toBe(1);
  });
});

describe("a scan's news while a trim handle is dragged", () => {
  it("does not draw the screen anew until the handle is let go", async () => {
    vi.spyOn(api, "getScanCoverage").mockResolvedValue({ videos: {} });
    vi.spyOn(api, "listJobHistory").mockResolvedValue({ items: [] } as never);
    const ws = fakeWorkspace({ mode: "review", events: [{ file: "events_D09_a.json", items: [{ t_sec: 12, video: "D09_a.mp4" }] }] });
    const session = sessionOf(ws.state.projectId);
    for (const hook of workspaceLoadHooks()) await hook(ws);
    const news = () => {
      session.events = [{ file: "events_D09_a.json", items: [{ t_sec: 12, video: "D09_a.mp4" }, { t_sec: 95, video: "D09_a.mp4" }] }];
      ws.state.events = session.events;
      session.changes.emit({ kind: "scanEvents", preferNewest: false, chunkLabel: "段 1 完成", first: () => false });
    };
    screenOf(ws).trimDrag = true;
    const before = ws.redraws;
    news();
    session.changes.emit({ kind: "scanEnded", status: "done", tested: false });
    expect(ws.redraws).toBe(before);
    screenOf(ws).trimDrag = false;
    news();
    expect(ws.redraws).toBe(before + 1);
    ws.scope.dispose();
  });
});

describe("scan panel redraws", () => {
  const at = (el: HTMLElement, id: string) => el.querySelector(`[data-testid="${id}"]`);

  // Each redraw: the change of state, the controls that must stay the very elements they were
  // (a press on one survives the redraw), and what must show after it.
  const redraws: { name: string; change: (ws: Workspace) => void; kept: string[]; shows: (el: HTMLElement, before: string) => void }[] = [
    {
      name: "the route's answer sets its section again and leaves the start button, and a press on it, in place",
      change: (ws) => void (scanState(ws).route = decideScanRoute({ ok: true, blockers: 0, checks: [] } as unknown as EnvCheck, "local", false)),
      kept: ["btn-scan-start", "scan-target-server"],
      shows: (el, before) => expect(text(el, "scan-route")).not.toBe(before),
    },
    {
      name: "a change of the mode sets the sections that show it, and leaves the others as they are",
      change: (ws) => void (scanState(ws).mode = "segment"),
      kept: ["scan-help"],
      shows: (el) => {
        expect((at(el, "scan-mode-segment") as HTMLInputElement).checked).toBe(true);
        expect((at(el, "scan-try-start") as HTMLInputElement).disabled).toBe(false);
      },
    },
  ];
  it.each(redraws)("$name", ({ change, kept, shows }) => {
    const { ws, panel, el, frame, done } = boundPanel(180);
    const before = text(el, "scan-route");
    const controls = kept.map((id) => at(el, id));
    change(ws);
    frame.draw(ws);
    kept.forEach((id, i) => expect(at(el, id)).toBe(controls[i]));
    shows(el, before);
    // the panel reads as a fresh drawing of the same state
    const fresh = document.createElement("div");
    setHtml(fresh, panelHtml(panel, ws));
    expect(el.innerHTML).toBe(fresh.innerHTML);
    done();
  });

  it("a scan that ends while the panel is shown leaves a plain start, until the user changes something", () => {
    const { ws, panel, el, done } = boundPanel(180);
    sessionOf(ws.state.projectId).coverage = { videos: { [MEDIA.name]: { ranges: [[0, 60]] } } };
    const button = () => {
      setHtml(el, panelHtml(panel, ws));
      const b = at(el, "btn-scan-start") as HTMLButtonElement;
      return [b.textContent, b.disabled, b.title];
    };
    expect(button()).toEqual(["继续全片（从 01:00.0）", false, ""]);
    const center = sessionOf(ws.state.projectId).jobs;
    center.upsert({ id: "scan_plan_e", title: "全片扫描", status: "running", stage: "scan" });
    expect(button()).toEqual(["扫描进行中…", true, "已有扫描在跑，请打开任务详情查看进度或终止"]);
    center.upsert({ id: "scan_plan_e", status: "cancelled" });
    expect(button()).toEqual(["开始扫描", false, ""]);
    (at(el, "scan-mode-full") as HTMLInputElement).dispatchEvent(new Event("change", { bubbles: true }));
    expect(button()).toEqual(["继续全片（从 01:00.0）", false, ""]);
    done();
  });

  it("with no route and none being found a redraw of the panel looks for one", () => {
    const { ws, frame, done } = boundPanel(180);
    scanState(ws).route = null;
    scanState(ws).routeBusy = null;
    frame.draw(ws);
    expect(scanState(ws).routeBusy).not.toBeNull();
    done();
  });
});

describe("a full scan of a video whose length the probe could not tell", () => {
  const RAW: MediaItem = { ...MEDIA, durationSec: 0 };

  // whatever length the player guesses, the plan goes on to the end the engine reaches
  const cases: { name: string; opts: WsOpts; start: string; plan: string; coverage: string }[] = [
    { name: "nothing scanned", opts: { known: false }, start: "开始扫描", plan: "片长未知，将每 300s 一段扫到片尾", coverage: "尚未扫描" },
    { name: "a length the player guessed", opts: { length: 180 }, start: "开始扫描", plan: "片长未知，将每 300s 一段扫到片尾", coverage: "尚未扫描" },
    {
      name: "a stopped scan's coverage",
      opts: { known: false, ranges: [[0, 300], [600, 700]] },
      start: "继续全片（从 05:00.0）",
      plan: "片长未知，将每 300s 一段扫到片尾 · 从 05:00.0 继续 · 跳过 0:00–5:00、10:00–11:40",
      coverage: "已扫 0:00–5:00 · 10:00–11:40",
    },
  ];
  it.each(cases)("the panel: $name", ({ opts, start, plan, coverage }) => {
    const el = draw(fakeWs({ ...opts, media: RAW }));
    expect(el.querySelector('[data-testid="btn-scan-start"]')?.textContent).toBe(start);
    expect(text(el, "scan-plan-line")).toBe(plan);
    expect(text(el, "scan-coverage")).toBe(coverage);
  });

  it("starts without a length, plans on to the end and stores the length it found on the item", async () => {
    localStorage.setItem("korvane.editorSettings.v1", JSON.stringify({ scanChunkSec: 30, confirmLargeTasks: false }));
    const ws = fakeWs({ known: false, media: RAW });
    vi.spyOn(api, "getScanCoverage").mockResolvedValue({ videos: {} });
    vi.spyOn(api, "saveScanCoverage").mockResolvedValue({ ok: true } as never);
    vi.spyOn(api, "listEvents").mockResolvedValue([]);
    vi.spyOn(api, "recordJobHistory").mockResolvedValue({ ok: true } as never);
    vi.spyOn(api, "appendJobLog").mockResolvedValue({ ok: true } as never);
    const starts: number[] = [];
    vi.spyOn(api, "jobStart").mockImplementation(async (p) => (starts.push(p.startSec ?? 0), { ok: true, jobId: `job_${p.startSec}` } as never));
    // 42 s: the second chunk is cut short there
    vi.spyOn(api, "jobPoll").mockImplementation(async (id) => {
      const s = Number(String(id).slice(4));
      return { ok: true, status: "done", result: s + 30 > 42 ? { count: 0, endSec: 42, cutShort: true } : { count: 0, endSec: s + 30, cutShort: false } } as never;
    });
    const update = vi.spyOn(api, "updateProject").mockResolvedValue({ ...ws.state.project, media: [{ ...RAW, durationSec: 42 }] } as never);
    const plan = await startScan(ws);
    expect(plan?.outline.modeLabel).toBe("整段素材 · 片长未知 · 逐段扫到片尾");
    expect(await plan?.whenFinished).toBe("done");
    expect(starts).toEqual([0, 30]);
    expect(update).toHaveBeenCalledWith({ id: "p_1", patch: { media: [{ name: RAW.name, durationSec: 42 }] } });
    ws.scope.dispose();
  });
});
