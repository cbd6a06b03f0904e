import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../src/backend/bridge";
import type { EventsFile, ExportFile, Job, JobStartInput, JobStarted } from "../src/backend/records";
import { openExport } from "../src/screens/workspace/export/studio";
import { startAndConfirm } from "./exportHelpers";
import { JobCenter } from "../src/screens/workspace/jobs/center";
import { clearSessions, sessionOf } from "../src/screens/workspace/project/session";
import { reviewOf } from "../src/screens/workspace/review/review";
import { toast } from "../src/ui/toast";
import { fakeWorkspace } from "./fakeWorkspace";
import { normaliseResult, runExportJob, type ExportJobPlan, type RunEnd } from "../src/screens/workspace/export/run";

type Step = Job | null | Error;

/** A back end that answers the polls from a script, and records what it was asked. */
function scripted(start: JobStarted | Error, polls: Step[]) {
  const started: JobStartInput[] = [];
  const cancelled: string[] = [];
  let i = 0;
  return {
    started,
    cancelled,
    backend: {
      jobStart: async (input: JobStartInput) => {
        started.push(input);
        if (start instanceof Error) throw start;
        return start;
      },
      jobPoll: async () => {
        const s = polls[Math.min(i++, polls.length - 1)];
        if (s instanceof Error) throw s;
        return s;
      },
      jobCancel: async (id: string) => void cancelled.push(id),
    },
  };
}

const plan = (over: Partial<ExportJobPlan> = {}): ExportJobPlan => ({
  projectId: "p1",
  exportMode: "merge",
  clipCount: 2,
  eventsFile: "events_a.json",
  outDir: "/out",
  transition: "dissolve",
  transitionDur: 1,
  transitionBlur: "mid",
  ...over,
});

const running: Job = { ok: true, status: "running", detail: "裁剪 1/2", progressPct: 40 };
const STARTED: JobStarted = { ok: true, jobId: "j1", command: "export-clips", status: "running" };

interface Case {
  name: string;
  start?: JobStarted | Error;
  polls: Step[];
  end: RunEnd["kind"];
  message?: string;
  entryStatus: string;
  summary?: string;
}

const cases: Case[] = [
  {
    name: "done with files",
    polls: [running, { ok: true, status: "done", result: { ok: true, outDir: "/out", exportMode: "merge", files: ["/out/goals_merged.mp4"], fileCount: 1 } }],
    end: "done",
    entryStatus: "done",
    summary: "成片 goals_merged.mp4",
  },
  { name: "done with ok false", polls: [{ ok: true, status: "done", result: { ok: false, error: "ffmpeg 退出 1" } }], end: "failed", message: "ffmpeg 退出 1", entryStatus: "failed" },
  { name: "done without a result", polls: [running, { ok: true, status: "done", result: null }], end: "failed", message: "导出任务没有给出结果", entryStatus: "failed" },
  { name: "missing job", polls: [running, { ok: false, status: "missing" }], end: "failed", message: "导出任务已不存在", entryStatus: "failed" },
  { name: "failed job with its error", polls: [{ ok: true, status: "failed", error: "磁盘已满" }], end: "failed", message: "磁盘已满", entryStatus: "failed" },
  { name: "failed job without an error", polls: [{ ok: true, status: "failed" }], end: "failed", message: "导出失败", entryStatus: "failed" },
  { name: "a poll that throws", polls: [running, new Error("桥断开")], end: "failed", message: "桥断开", entryStatus: "failed" },
  { name: "a poll answering nothing", polls: [null], end: "failed", message: "导出任务没有回应", entryStatus: "failed" },
  { name: "cancelled", polls: [running, { ok: true, status: "cancelled" }], end: "cancelled", entryStatus: "cancelled" },
  { name: "start refused", start: new Error("引擎未就绪"), polls: [], end: "failed", message: "引擎未就绪", entryStatus: "failed" },
  { name: "start without a job id", start: { ok: true, jobId: "", command: "export-clips", status: "running" }, polls: [], end: "failed", message: "无法启动导出任务", entryStatus: "failed" },
];

describe("export runner final statuses", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each(cases)("$name", async (c) => {
    const be = scripted(c.start ?? STARTED, c.polls);
    const center = new JobCenter("p1", () => 1000);
    const later: number[] = [];
    const end = await runExportJob(
      { backend: be.backend, center, wait: async () => undefined, later: (_fn, ms) => void later.push(ms), now: () => 1000 },
      plan(),
    );
    expect(end.kind).toBe(c.end);
    const entry = center.get("export_1000");
    expect(entry?.status).toBe(c.entryStatus);
    expect(entry?.title).toBe("导出成片 · 2 段");
    if (end.kind === "failed") {
      expect(end.message).toBe(c.message);
      expect(entry?.detail).toBe(c.message);
      expect(entry?.detail).not.toBe("导出完成");
      expect(entry?.cancelable).toBe(false);
      // a failed entry stays, and nothing keeps ticking for it
      expect(later).toEqual([]);
    }
    if (end.kind === "done") {
      expect(end.result.summary).toBe(c.summary);
      expect(entry?.progressPct).toBe(100);
      expect(entry?.subtasks?.every((t) => t.status === "done")).toBe(true);
      expect(later).toEqual([4000]);
    }
    if (end.kind === "cancelled") expect(later).toEqual([2500]);
    // the center's ticker runs only while an entry is live
    expect(vi.getTimerCount()).toBe(0);
    center.destroy();
  });

  it("starts the job with the plan and leaves out an empty folder", async () => {
    const done: Job = { ok: true, status: "done", result: { ok: true, files: [] } };
    const withDir = scripted(STARTED, [done]);
    const center = new JobCenter("p1");
    const host = { center, wait: async () => undefined, later: () => undefined, now: () => 5 };
    await runExportJob({ ...host, backend: withDir.backend }, plan());
    expect(withDir.started).toEqual([
      { id: "p1", command: "export-clips", eventsFile: "events_a.json", outDir: "/out", exportMode: "merge", transition: "dissolve", transitionDur: 1, transitionBlur: "mid" },
    ]);
    const noDir = scripted(STARTED, [done]);
    await runExportJob({ ...host, backend: noDir.backend }, plan({ outDir: "", exportMode: "separate", transition: "cut", transitionDur: 0, transitionBlur: "off" }));
    expect("outDir" in noDir.started[0]).toBe(false);
    center.destroy();
  });

  it("cancels through the entry once the job id is known", async () => {
    const be = scripted(STARTED, [running, { ok: true, status: "cancelled" }]);
    const center = new JobCenter("p1");
    let cancelDuringRun: (() => void) | undefined;
    const wait = async () => {
      cancelDuringRun = center.get("export_7")?.onCancel;
    };
    await runExportJob({ backend: be.backend, center, wait, later: () => undefined, now: () => 7 }, plan());
    cancelDuringRun?.();
    await Promise.resolve();
    expect(be.cancelled).toEqual(["j1"]);
    center.destroy();
  });
});

describe("export result normalisation", () => {
  const rows: { name: string; raw: Record<string, unknown>; mode: "merge" | "separate"; names: string[]; parts: number; count: number; summary: string; renamed?: (string | null)[] }[] = [
    { name: "path texts", raw: { files: ["/o/000_a.mp4", "C:\\o\\001_b.mp4"] }, mode: "separate", names: ["000_a.mp4", "001_b.mp4"], parts: 0, count: 2, summary: "2 个文件" },
    {
      name: "objects with parts",
      raw: { exportMode: "merge", files: [{ path: "/o/film.mp4", role: "primary" }, { clip: "/o/p1.mp4", role: "part" }, { name: "p2.mp4", role: "part" }, {}] },
      mode: "separate",
      names: ["film.mp4"],
      parts: 2,
      count: 1,
      summary: "成片 film.mp4",
    },
    {
      name: "a taken name written under another",
      raw: { exportMode: "merge", files: [{ name: "goals_merged (2).mp4", path: "/o/goals_merged (2).mp4", renamedFrom: "goals_merged.mp4" }] },
      mode: "merge",
      names: ["goals_merged (2).mp4"],
      parts: 0,
      count: 1,
      summary: "成片 goals_merged (2).mp4",
      renamed: ["goals_merged.mp4"],
    },
    { name: "only a merged path", raw: { merged: "/o/m.mp4" }, mode: "merge", names: ["m.mp4"], parts: 0, count: 1, summary: "成片 m.mp4" },
    { name: "a path without a name part", raw: { files: [{ path: "/" }] }, mode: "separate", names: ["未命名.mp4"], parts: 0, count: 1, summary: "文件 未命名.mp4" },
    // no file is invented: an empty list stays empty, the count comes from the engine
    { name: "no files", raw: { files: [], fileCount: 3 }, mode: "separate", names: [], parts: 0, count: 3, summary: "文件 …mp4" },
  ];
  it.each(rows)("$name", (r) => {
    const out = normaliseResult(r.raw as never, r.mode);
    expect(out.primaryFiles.map((f) => f.name)).toEqual(r.names);
    expect(out.files.filter((f) => f.role === "part")).toHaveLength(r.parts);
    expect(out.fileCount).toBe(r.count);
    expect(out.summary).toBe(r.summary);
    expect(out.ok).toBe(true);
    expect(out.primaryFiles.map((f) => f.renamedFrom ?? null)).toEqual(r.renamed ?? r.names.map(() => null));
  });
});

// --- the action in the studio: saves before starting, the toasts, the result dialog's buttons ---

vi.mock("../src/ui/toast", () => ({ toast: vi.fn() }));

describe("starting an export from the studio", () => {
  const A = "events_D09_a.json";
  const events: EventsFile[] = [{ file: A, items: [{ video: "D09_a.mp4", t_sec: 12 }, { video: "D09_a.mp4", t_sec: 30 }] }];
  const [K1, K2] = ["D09_a.mp4|t:12.000", "D09_a.mp4|t:30.000"];
  const trimmed = (start: number, end: number, goalT: number) => ({ start, end, goalT, trimmed: true });

  async function studio() {
    const ws = fakeWorkspace({ events });
    reviewOf(ws).load({ confirmed: [K1, K2], rejected: [], clips: { [K1]: trimmed(2, 20, 12), [K2]: trimmed(25, 35, 30) } });
    vi.spyOn(api, "getExportDraft").mockResolvedValue(null);
    vi.spyOn(api, "saveReviewState").mockResolvedValue({ ok: true } as never);
    vi.spyOn(api, "downloadsDir").mockResolvedValue({ ok: true, path: "/home/u/Downloads" } as never);
    await openExport(ws);
    return ws;
  }
  const run = startAndConfirm;
  const order: string[] = [];
  const toasts = () => vi.mocked(toast).mock.calls.map((c) => c[0]);

  beforeEach(() => {
    order.length = 0;
    vi.spyOn(api, "saveConfirmed").mockImplementation(async () => (order.push("save"), { ok: true }) as never);
  });
  afterEach(() => {
    vi.restoreAllMocks();
    vi.mocked(toast).mockClear();
    document.body.innerHTML = "";
    clearSessions();
  });

  it("a failed poll ends with a toast and no result dialog", async () => {
    const ws = await studio();
    vi.spyOn(api, "jobStart").mockImplementation(async () => (order.push("start"), STARTED));
    vi.spyOn(api, "jobPoll").mockRejectedValue(new Error("桥断开"));
    await run(ws);
    expect(order).toEqual(["save", "start"]);
    expect(toasts()).toContain("导出失败：桥断开");
    expect(document.querySelector('[data-testid="export-result-dialog"]')).toBeNull();
    expect(sessionOf(ws.state.projectId).jobs.list().map((j) => j.status)).toEqual(["failed"]);
  });

  it("a refused save starts no job", async () => {
    const ws = await studio();
    vi.mocked(api.saveConfirmed).mockRejectedValue(new Error("磁盘只读"));
    const start = vi.spyOn(api, "jobStart");
    await run(ws);
    expect(start).not.toHaveBeenCalled();
    expect(toasts()).toContain("导出失败：磁盘只读");
  });

  it.each([
    { name: "reveals the first file", reveal: null, clipboard: true, copied: "已复制目录路径" },
    { name: "tells a refused reveal; a refused clipboard shows the folder", reveal: new Error("没有文件管理器"), clipboard: false, copied: "/o" },
  ])("done: $name", async ({ reveal, clipboard, copied }) => {
    const ws = await studio();
    vi.spyOn(api, "jobStart").mockResolvedValue(STARTED);
    vi.spyOn(api, "jobPoll").mockResolvedValue({ ok: true, status: "done", result: { ok: true, outDir: "/o", files: ["/o/000_a.mp4", "/o/001_b.mp4"] } });
    const revealed = vi.spyOn(api, "revealPath").mockImplementation(async () => {
      if (reveal) throw reveal;
      return { ok: true };
    });
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: clipboard ? async () => undefined : async () => Promise.reject(new Error("denied")) },
    });
    document.execCommand = () => false;
    await run(ws);
    const dialog = document.querySelector<HTMLElement>('[data-testid="export-result-dialog"]');
    expect(dialog?.querySelector(".modal-title")?.textContent).toBe("导出完成");
    expect([...document.querySelectorAll('[data-testid="export-result-file"]')].map((e) => e.textContent)).toEqual(["000_a.mp4", "001_b.mp4"]);
    (document.querySelector('[data-testid="btn-export-reveal"]') as HTMLElement).click();
    (document.querySelector('[data-testid="btn-export-copy-dir"]') as HTMLElement).click();
    await vi.waitFor(() => expect(toasts()).toContain(copied));
    expect(revealed).toHaveBeenCalledWith("/o/000_a.mp4");
    expect(toasts().includes("无法打开目录：没有文件管理器")).toBe(reveal !== null);
    // the buttons keep the dialog open; 知道了 closes it
    (document.querySelector('[data-testid="btn-export-result-ok"]') as HTMLElement).click();
    expect(document.querySelector('[data-testid="export-result-dialog"]')).toBeNull();
  });

  it("done under a free name: the dialog names the file written and the name that was taken", async () => {
    const ws = await studio();
    vi.spyOn(api, "jobStart").mockResolvedValue(STARTED);
    const files: ExportFile[] = [
      { name: "000_a (2).mp4", path: "/o/000_a (2).mp4", role: "primary", renamedFrom: "000_a.mp4" },
      { name: "001_b.mp4", path: "/o/001_b.mp4", role: "primary" },
    ];
    vi.spyOn(api, "jobPoll").mockResolvedValue({ ok: true, status: "done", result: { ok: true, outDir: "/o", exportMode: "separate", merged: null, files, fileCount: 2 } });
    await run(ws);
    expect([...document.querySelectorAll('[data-testid="export-result-file"]')].map((e) => e.textContent)).toEqual(["000_a (2).mp4", "001_b.mp4"]);
    expect([...document.querySelectorAll('[data-testid="export-result-renamed"]')].map((e) => e.textContent)).toEqual([
      "已有同名文件 000_a.mp4，另存为 000_a (2).mp4",
    ]);
  });
});
