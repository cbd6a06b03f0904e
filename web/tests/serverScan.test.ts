// The server scan: the remote job's stages as steps, where its coverage ends, the merge into
// the video taken at the start, and what a resumed entry becomes.
import { afterEach, describe, expect, it, vi } from "vitest";
import type { DetectEvent, EventsFile, JobHistoryEntry, JsonObject, MediaItem } from "../src/backend/records";
import type { PollOptions } from "../src/cloud/services";
import { setHtml } from "../src/core/html";
import { clearSessions, sessionOf } from "../src/screens/workspace/project/session";
import { findRunningScan, type JobRecord, type PlanJobEntry } from "../src/screens/workspace/jobs/model";
import { jobPanelMarkup } from "../src/screens/workspace/jobs/panel";
import { serverStartOf } from "../src/screens/workspace/scan/entry";
import { applyRemoteJob, freshSubtasks, remoteStage, subtaskProgress } from "../src/screens/workspace/scan/remote";
import { coverageOf, resumeServerScans, runServerScan, type CloudMediaSteps, type ServerScanDeps } from "../src/screens/workspace/scan/server";
import { decideScanRoute, routeBanner } from "../src/screens/workspace/scan/route";
import { fakeWorkspace, media, project } from "./fakeWorkspace";

vi.mock("../src/ui/toast", () => ({ toast: vi.fn() }));

describe("remote job as steps", () => {
  const cases: { name: string; job: unknown; step: string; status: string; detail: string; pct?: number }[] = [
    { name: "queued without progress", job: { status: "queued" }, step: "download", status: "active", detail: "等待节点认领（queued）" },
    {
      name: "running a scan stage",
      job: { status: "running", progress: { stage: "scan", pct: 40, t: 75, end: 300, events: 2 } },
      step: "process",
      status: "active",
      detail: "40% · 1:15 / 5:00 · 候选 2",
      pct: 49,
    },
    { name: "a numeric text is a percentage", job: { status: "running", progress: "30" }, step: "process", status: "active", detail: "30%" },
    { name: "downloading with sizes", job: { status: "running", progress: { phase: "fetch", pct: 50, loaded: 1572864, total: 3145728 } }, step: "download", status: "active", detail: "已下 50% · 1.5 MB / 3.0 MB" },
    { name: "a succeeded detect job uploads no product", job: { status: "Succeeded" }, step: "upload", status: "skipped", detail: "检测任务无成片上传" },
    { name: "a failure lands on the active stage", job: { status: "failed", error: "节点崩溃" }, step: "download", status: "failed", detail: "节点崩溃" },
  ];
  it.each(cases)("$name", ({ job, step, status, detail, pct }) => {
    const env = freshSubtasks().map((t) => (t.id === "env" || t.id === "media" ? { ...t, status: "done" } : t.id === "download" ? { ...t, status: "active" } : t));
    const steps = applyRemoteJob(env, job);
    const t = steps.find((s) => s.id === step);
    expect([t?.status, t?.detail]).toEqual([status, detail]);
    if (pct !== undefined) expect(subtaskProgress(steps)).toBe(pct);
  });

  it("stage words decide before the status does", () => {
    expect(remoteStage({ status: "running", progress: { stage: "edit:export" } })).toBe("merge");
    expect(remoteStage({ status: "running", progress: { step: "put_object" } })).toBe("upload");
    expect(remoteStage({ status: "running" })).toBe("download");
    expect(remoteStage({ status: "failed" })).toBeNull();
  });
});

describe("where a server scan's coverage ends", () => {
  const cases: { name: string; job: unknown; start: number; request: unknown; want: [number, number] }[] = [
    { name: "the answer's endSec", job: { result: { endSec: 42 } }, start: 10, request: { max_sec: 60 }, want: [10, 42] },
    { name: "end_sec of the job itself", job: { end_sec: 33 }, start: 0, request: { max_sec: 60 }, want: [0, 33] },
    { name: "no end in the answer: start + max_sec", job: { result: { items: [] } }, start: 120, request: { max_sec: 5 }, want: [120, 125] },
    { name: "an end before the start is no end", job: { result: { endSec: 3 } }, start: 20, request: { max_sec: 60 }, want: [20, 80] },
    { name: "neither: the planned end", job: {}, start: 0, request: {}, want: [0, 90] },
  ];
  it.each(cases)("$name", ({ job, start, request, want }) => expect(coverageOf(job, start, request, 90)).toEqual(want));
});

describe("route with a node probe", () => {
  const ready = { ok: true, blockers: 0, checks: [] };
  const cases: { name: string; probe: Parameters<typeof decideScanRoute>[3]; banner: string; route: string; detail: string }[] = [
    { name: "a detect node", probe: { ok: true, services: ["detect"], hint: "1 个节点在线", canDetect: true, canExport: false }, banner: "扫描路由 · 服务器节点（已选手动：服务器）", route: "cloud", detail: "1 个节点在线" },
    { name: "no detect node", probe: { ok: true, services: ["export"], hint: "", canDetect: false, canExport: true }, banner: "扫描路由 · 服务器暂不可用（已选手动：服务器）", route: "blocked", detail: "暂无可用 detect 节点。可改选本机，或稍后再试。" },
    { name: "the probe failed", probe: { ok: false, error: "连接被拒绝", services: [], hint: "", canDetect: false, canExport: false }, banner: "扫描路由 · 服务器暂不可用（已选手动：服务器）", route: "blocked", detail: "云端探测失败：连接被拒绝" },
  ];
  it.each(cases)("$name", ({ probe, banner, route, detail }) => {
    const r = decideScanRoute(ready, "server", true, probe);
    expect([routeBanner(r).title, r.route, r.detail]).toEqual([banner, route, detail]);
  });
});

// --- a scripted cloud and back end ---

const A = "D01_a.mp4";
const B = "D01_b.mp4";
const ROIS = { D01: { goals: [{ id: "near", polygon: [[0, 0], [1, 0], [1, 1]] }] } };

interface Script {
  deps: ServerScanDeps;
  merges: { video: string; items: DetectEvent[] }[];
  coverage: { key: string; range: [number, number] }[];
  records: PlanJobEntry[];
  jobs: Map<string, JobRecord>;
  created: JsonObject[];
}

function script(over: Partial<ServerScanDeps> & { finalJob?: unknown; onTick?: () => void; loggedIn?: boolean } = {}): Script {
  const merges: Script["merges"] = [];
  const coverage: Script["coverage"] = [];
  const records: PlanJobEntry[] = [];
  const jobs = new Map<string, JobRecord>();
  const created: JsonObject[] = [];
  const finalJob = over.finalJob ?? { status: "succeeded", result: { items: [{ t: 12, video: "asset-name.mp4" }, { t: 40 }], endSec: 60 } };
  const deps: ServerScanDeps = {
    isLoggedIn: () => over.loggedIn ?? true,
    probe: async () => ({ ok: true, services: ["detect"], hint: "", canDetect: true, canExport: false }),
    media: {
      bind: async (_project, persist) => {
        await persist("cp1");
        return { key: "cp1", created: true, detail: "已自动创建云端工程 cp1" };
      },
      place: async (_key, video) => ({
        asset: { id: "as1", name: "asset-name.mp4", media_key: video.cloudMediaKey ?? "", cdn_url: "http://cdn/x.mp4" },
        action: "attached",
        detail: "已挂到云端工程：asset-name.mp4",
      }),
    },
    updateConfig: async () => ({}),
    createJob: async (_key, _service, payload) => {
      created.push(payload);
      return { id: "job9" };
    },
    pollJob: async (_key: string, opts: PollOptions) => {
      opts.onTick?.({ status: "running", progress: { stage: "scan", pct: 50 } });
      over.onTick?.();
      return finalJob;
    },
    updateProject: async () => null,
    getParams: async () => ({ threshold: 0.5 }),
    getRois: async () => ROIS,
    mergeDetectEvents: async (input) => {
      merges.push({ video: input.video, items: input.items });
      return { ok: true, added: input.items.length, total: input.items.length, items: input.items };
    },
    listEvents: async (): Promise<EventsFile[]> => [{ file: "events_D01_a.json", items: [{ t_sec: 12 }, { t_sec: 40 }] }],
    projectMedia: () => null,
    appendJobLog: async () => ({}),
    saveCoverage: async (key, range) => {
      coverage.push({ key, range: [range[0], range[1]] });
    },
    upsert: (job) => jobs.set(job.id, { ...jobs.get(job.id), ...job }),
    remove: (id) => jobs.delete(id),
    jobs: () => [...jobs.values()],
    recordPlanJob: async (entry) => {
      records.push(entry);
    },
    toast: () => undefined,
    eventsChanged: () => undefined,
    openJobPanel: () => undefined,
    startScan: () => undefined,
    later: () => undefined,
    ...over,
  };
  return { deps, merges, coverage, records, jobs, created };
}

const cloudItem = (name: string, key: string): MediaItem => ({ ...media(name), cloudMediaKey: key });

describe("a server scan keeps the video it started with", () => {
  const cases: { name: string; switchTo: string | null }[] = [
    { name: "no switch", switchTo: null },
    { name: "the user switched videos during the wait", switchTo: B },
  ];
  it.each(cases)("$name", async ({ switchTo }) => {
    const ws = fakeWorkspace({ items: [cloudItem(A, "m1"), cloudItem(B, "m2")], rois: ROIS });
    ws.state.params = { threshold: 0.5 };
    const start = serverStartOf(ws, { start: 0, end: 60, title: "试扫片段", segment: true, modeLabel: "00:00.0 起 · 60s" });
    const s = script({ onTick: () => switchTo && ws.selectMedia(switchTo) });
    expect(await runServerScan(start, s.deps)).toBe("done");
    expect(ws.state.currentMedia).toBe(switchTo ?? A);
    expect(s.merges.map((m) => m.video)).toEqual([A]);
    // the service's own video name is not where the candidates go
    expect(s.merges[0].items.map((e) => e.video)).toEqual([A, A]);
    expect(s.coverage).toEqual([{ key: A, range: [0, 60] }]);
    expect(s.created[0]).toMatchObject({ start_sec: 0, max_sec: 60, asset_name: "asset-name.mp4", mode: "sample", rois_cam0: ROIS.D01.goals[0].polygon });
    const job = [...s.jobs.values()][0];
    expect([job.status, job.videoName, job.detail]).toEqual(["done", A, "完成 · 新增 2 · 共 2"]);
    // history writes go one behind the other: the last one is the final state
    await vi.waitFor(() => expect(s.records.at(-1)).toMatchObject({ status: "done", label: "试扫片段 · 服务器完成", videoName: A, remoteJobKey: "job9" }));
  });

  const refusals: { name: string; item: MediaItem; params: JsonObject; place?: CloudMediaSteps["place"]; step: string; error: string }[] = [
    {
      name: "a video the cloud cannot take",
      item: media(A),
      params: { threshold: 0.5 },
      place: async () => {
        throw new Error("上传中断");
      },
      step: "media",
      error: "上传中断",
    },
    { name: "a placed video without an address", item: cloudItem(A, "m1"), params: { threshold: 0.5 }, place: async () => ({ asset: { id: "as1" }, action: "ready", detail: "" }), step: "download", error: "云端工程没有可下载的视频地址（cdn_url）。请确认素材已挂载，或改选本机扫描。" },
    { name: "no detection parameters", item: cloudItem(A, "m1"), params: {}, step: "process", error: "缺少本机检测参数（params），请先在工程里保存参数后再扫" },
  ];
  it.each(refusals)("$name fails before any job is ordered", async ({ item, params, place, step, error }) => {
    const ws = fakeWorkspace({ items: [item], rois: ROIS });
    ws.state.params = params;
    const s = script({ getParams: async () => ({}) });
    if (place) s.deps.media.place = place;
    expect(await runServerScan(serverStartOf(ws, { start: 0, end: 60, title: "试扫片段", segment: true, modeLabel: "" }), s.deps)).toBe("failed");
    expect(s.created).toEqual([]);
    const job = [...s.jobs.values()][0];
    expect([job.status, job.error, job.subtasks?.find((t) => t.id === step)?.status]).toEqual(["failed", error, "failed"]);
    expect(s.merges).toEqual([]);
  });
});

describe("the candidates a server scan counts", () => {
  // a video removed from the project keeps its events file (a restore brings it back)
  const events: EventsFile[] = [
    { file: "events_D01_a.json", items: [{ t_sec: 12, video: A }, { t_sec: 40, video: A }] },
    { file: "events_gone.json", items: [{ t_sec: 5, video: "gone.mp4" }] },
  ];
  // Each case: the videos the workspace holds when the scan ends (null: no workspace held the
  // project, so the videos of the scan's start count) and the total told.
  const cases: { name: string; held: MediaItem[] | null; total: number }[] = [
    { name: "the workspace's videos", held: [cloudItem(A, "m1"), cloudItem(B, "m2")], total: 2 },
    { name: "the videos the scan started with", held: null, total: 2 },
    { name: "its own video removed meanwhile", held: [cloudItem(B, "m2")], total: 0 },
  ];
  it.each(cases)("$name", async ({ held, total }) => {
    const ws = fakeWorkspace({ items: [cloudItem(A, "m1"), cloudItem(B, "m2")], rois: ROIS });
    ws.state.params = { threshold: 0.5 };
    const toasts: string[] = [];
    const s = script({ listEvents: async () => events, projectMedia: () => held, toast: (m) => void toasts.push(m) });
    expect(await runServerScan(serverStartOf(ws, { start: 0, end: 60, title: "试扫片段", segment: true, modeLabel: "" }), s.deps)).toBe("done");
    const job = [...s.jobs.values()][0];
    expect([job.detail, job.eventCount]).toEqual([`完成 · 新增 2 · 共 ${total}`, total]);
  });
});

describe("stopping a server scan", () => {
  it("a stop while the video is placed shows cancelled at once and orders no job", async () => {
    const ws = fakeWorkspace({ items: [cloudItem(A, "m1")], rois: ROIS });
    ws.state.params = { threshold: 0.5 };
    let release = () => undefined as void;
    const placed = new Promise<void>((resolve) => (release = resolve));
    const s = script();
    s.deps.media.place = async (_key, video) => {
      await placed;
      return { asset: { id: "as1", media_key: video.cloudMediaKey, cdn_url: "http://cdn/x.mp4" }, action: "attached", detail: "" };
    };
    const run = runServerScan(serverStartOf(ws, { start: 0, end: 60, title: "试扫片段", segment: true, modeLabel: "" }), s.deps);
    await vi.waitFor(() => expect([...s.jobs.values()][0]?.subtasks?.find((t) => t.id === "media")?.status).toBe("active"));
    [...s.jobs.values()][0].onCancel?.();
    const job = [...s.jobs.values()][0];
    expect([job.status, job.detail, job.cancelable]).toEqual(["cancelled", "已终止（云端任务可能仍在节点跑完）", false]);
    release();
    expect(await run).toBe("cancelled");
    expect(s.created).toEqual([]);
    expect([...s.jobs.values()][0].status).toBe("cancelled");
    await vi.waitFor(() => expect(s.records.at(-1)).toMatchObject({ status: "cancelled", label: "试扫片段 · 服务器已终止", detail: "用户终止" }));
  });
});

describe("resumed server scans", () => {
  const entry = (over: Partial<JobHistoryEntry> = {}): JobHistoryEntry => ({
    jobId: "scan_cloud_abc_1",
    at: "2026-01-01T00:00:00Z",
    status: "running",
    command: "detect-cloud",
    title: "试扫片段",
    videoName: A,
    startSec: 30,
    remoteJobKey: "job7",
    request: { max_sec: 60 },
    ...over,
  });
  const cases: {
    name: string;
    history: JobHistoryEntry;
    loggedIn?: boolean;
    poll?: () => Promise<unknown>;
    status: string;
    detail: string;
    blocks: boolean;
    merged: string[];
  }[] = [
    { name: "signed out", history: entry(), loggedIn: false, status: "paused", detail: "未登录，已暂停跟踪 · job7（登录后点「继续」）", blocks: false, merged: [] },
    {
      name: "the job is gone",
      history: entry(),
      poll: async () => {
        throw new Error("任务不存在");
      },
      status: "failed",
      detail: "任务不存在",
      blocks: false,
      merged: [],
    },
    { name: "the video is no longer in the project", history: entry({ videoName: "gone.mp4" }), status: "failed", detail: "找不到这段素材", blocks: false, merged: [] },
    { name: "the job finished meanwhile", history: entry(), poll: async () => ({ status: "succeeded", result: { items: [{ t: 45 }] } }), status: "done", detail: "完成 · 新增 1 · 共 2", blocks: false, merged: [A] },
    { name: "the job failed meanwhile", history: entry(), poll: async () => ({ status: "failed", error: "节点掉线" }), status: "failed", detail: "节点掉线", blocks: false, merged: [] },
  ];
  it.each(cases)("$name", async ({ history, loggedIn, poll, status, detail, blocks, merged }) => {
    const s = script({ loggedIn, ...(poll ? { pollJob: poll } : {}) });
    const ids = resumeServerScans({ projectId: "p_1", project: project({ media: [media(A), media(B)] }), history: [history], currentVideo: B }, s.deps);
    expect(ids).toEqual([history.jobId]);
    await vi.waitFor(() => expect(s.jobs.get(history.jobId)?.status).toBe(status));
    const job = s.jobs.get(history.jobId) as JobRecord;
    expect(job.detail).toBe(detail);
    expect(!!findRunningScan([job])).toBe(blocks);
    expect(s.merges.map((m) => m.video)).toEqual(merged);
    if (status === "done") expect(s.coverage).toEqual([{ key: A, range: [30, 90] }]);
    // the history never keeps such an entry as running
    await vi.waitFor(() => expect(s.records.at(-1)?.status).toBe(status));
  });

  // Without the cloud's job number nothing can be followed: the entry waits for the user,
  // running, holding up a new scan, with continue and dismiss; either ends it in the history.
  const waiting: { name: string; act: "continue" | "dismiss"; scans: string[] }[] = [
    { name: "continued", act: "continue", scans: [A] },
    { name: "dismissed", act: "dismiss", scans: [] },
  ];
  it.each(waiting)("an entry without a remote key waits for the user and is $name", async ({ act, scans }) => {
    const started: string[] = [];
    const s = script({ startScan: (v) => void started.push(v) });
    resumeServerScans({ projectId: "p_1", project: project({ media: [media(A)] }), history: [entry({ remoteJobKey: undefined, detail: "" })], currentVideo: A }, s.deps);
    const job = s.jobs.get("scan_cloud_abc_1") as JobRecord;
    expect([job.status, job.detail, job.cancelable]).toEqual(["running", "界面曾中断；上传若已完成可重新扫描或点日志", false]);
    expect(findRunningScan([job])?.id).toBe(job.id);
    const el = document.createElement("div");
    const center = sessionOf("p_9").jobs;
    center.upsert(job);
    setHtml(el, jobPanelMarkup(center, 1, ""));
    const buttons = [...el.querySelectorAll(`[data-job-id="${job.id}"] [data-testid^="btn-"]`)].map((b) => b.getAttribute("data-testid"));
    expect(buttons).toEqual(["btn-job-open", "btn-job-continue", "btn-job-detail", "btn-job-log", "btn-job-dismiss"]);
    (act === "continue" ? job.onContinue : job.onDismiss)?.();
    expect(s.jobs.has(job.id)).toBe(false);
    expect(started).toEqual(scans);
    // ended in the history, so that the next opening does not bring it back
    await vi.waitFor(() => expect(s.records.at(-1)).toMatchObject({ jobId: job.id, status: "cancelled", label: "试扫片段 · 已终止跟踪", detail: "用户停止跟踪" }));
    clearSessions();
  });

  it("an entry already in the job center is left alone", () => {
    const s = script();
    s.deps.upsert({ id: "scan_cloud_abc_1", status: "running" });
    expect(resumeServerScans({ projectId: "p_1", project: project(), history: [entry()], currentVideo: null }, s.deps)).toEqual([]);
  });
});

afterEach(() => vi.clearAllMocks());
