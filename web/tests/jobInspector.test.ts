// The job inspector: its texts from a live record, a history entry and the cloud's record, and
// the dialog's behaviour (one at a time, fetches, log selection, its timers on its scope).
import { afterEach, describe, expect, it, vi } from "vitest";
import type { JobHistoryEntry, JobLog } from "../src/backend/records";
import { createScope } from "../src/core/scope";
import { inspectModel, progressView, rawText, RAW_LIMIT, timeRange } from "../src/screens/workspace/jobs/inspectModel";
import { openInspector, openJobInspector, inspectorPlacement } from "../src/screens/workspace/jobs/inspector";
import type { JobRecord } from "../src/screens/workspace/jobs/model";
import { freshSubtasks } from "../src/screens/workspace/scan/remote";

const at = "2026-03-01T10:00:00Z";

describe("inspector texts", () => {
  const cases: { name: string; live?: JobRecord; history?: JobHistoryEntry; cloud?: unknown; pct: string; bar: number; headline?: string }[] = [
    { name: "a running job at its expected time is an estimate", live: { id: "j", status: "running", elapsedMs: 90_000 }, pct: "约 75% · 估算", bar: 75 },
    { name: "a failed job without a percentage", history: { jobId: "j", at, status: "failed" }, pct: "—", bar: 12 },
    { name: "a done job", history: { jobId: "j", at, status: "done", progressPct: 40 }, pct: "100%", bar: 100 },
    {
      name: "a server job mapped from the cloud's record",
      live: { id: "j", status: "running", scanKind: "server", remoteJobKey: "job1", subtasks: freshSubtasks().map((t) => (t.id === "env" || t.id === "media" ? { ...t, status: "done" } : t)) },
      cloud: { status: "running", progress: { stage: "scan", pct: 40, t: 75, end: 300, events: 2 } },
      pct: "49% · 3/7 步",
      bar: 49,
      headline: "按配置处理 · 40% · 1:15 / 5:00 · 候选 2",
    },
  ];
  it.each(cases)("$name", ({ live, history, cloud, pct, bar, headline }) => {
    const m = inspectModel({ jobId: "j", live: live ?? null, history: history ?? null, cloud: cloud ?? null, lines: [] });
    const v = progressView(m, cloud ?? null);
    const stepsText = v.steps.length ? ` · ${v.doneSteps}/${v.steps.length} ${v.unit}` : "";
    expect(`${v.pctText}${stepsText}`).toBe(pct);
    expect(v.barWidth).toBe(bar);
    if (headline) expect(v.headline).toBe(headline);
  });

  it("a local job names its archive and no cloud key", () => {
    const m = inspectModel({ jobId: "scan_plan_1", live: { id: "scan_plan_1", status: "done" }, history: null, cloud: null, lines: [] });
    expect([m.cloudKey, m.archive, m.traceId]).toEqual(["", "本机工程存档（logs/jobs + job_history）；traceId 与任务 ID 相同", "scan_plan_1"]);
  });

  it("raw values are cut at the limit", () => {
    expect(rawText("x".repeat(RAW_LIMIT + 5))).toBe(`${"x".repeat(RAW_LIMIT)}\n…（已截断，完整数据在服务器任务存档）`);
    expect(rawText(null)).toBe("（无）");
    expect(rawText({ a: 1 })).toBe('{\n  "a": 1\n}');
  });

  it.each([
    { start: 75, end: 300, max: null, want: "1:15 – 5:00" },
    { start: 0, end: null, max: 60, want: "0:00 – 1:00" },
    { start: 30, end: null, max: null, want: "从 0:30" },
    { start: null, end: 10, max: null, want: "" },
  ])("time range $start–$end", ({ start, end, max, want }) => expect(timeRange(start, end, max)).toBe(want));

  it("placement is clamped to the window", () => {
    expect(inspectorPlacement({ width: 1200, height: 800 }, null, null)).toEqual({ width: 960, height: 728, left: 120, top: 48 });
    expect(inspectorPlacement({ width: 800, height: 600 }, { left: 5000, top: -3 }, { width: 100, height: 9000 })).toEqual({ width: 360, height: 576, left: 432, top: 8 });
  });
});

describe("inspector dialog", () => {
  afterEach(() => {
    openInspector()?.close();
    document.body.replaceChildren();
    vi.useRealTimers();
  });

  const logOf = (n: number): JobLog => ({ ok: true, jobId: "j", path: "/p/logs/jobs/j.jsonl", lines: Array.from({ length: n }, (_, i) => ({ at, level: "info", event: `e${i}`, message: `m${i}` })) });

  function open(over: Partial<Parameters<typeof openJobInspector>[0]> = {}) {
    const scope = createScope();
    const getJobLog = vi.fn(async () => logOf(3));
    const cloudFetchJob = vi.fn(async () => ({ status: "succeeded" }));
    const handle = openJobInspector({
      scope,
      projectId: "p_1",
      jobId: "j",
      tab: "log",
      liveJob: null,
      historyEntry: { jobId: "j", at, status: "done" },
      getJobLog,
      cloudFetchJob,
      isLoggedIn: () => true,
      getLiveJob: () => null,
      ...over,
    });
    return { scope, handle, getJobLog, cloudFetchJob };
  }
  const q = (id: string) => document.querySelector(`[data-testid="${id}"]`);

  it("opened twice for one job refreshes the first; a local job never asks the cloud", async () => {
    const a = open();
    await vi.waitFor(() => expect(q("job-inspector-tab-log")?.textContent).toBe("日志 3"));
    const b = openJobInspector({ scope: a.scope, projectId: "p_1", jobId: "j", tab: "log", liveJob: null, historyEntry: null, getJobLog: a.getJobLog, isLoggedIn: () => true, getLiveJob: () => null });
    expect(b).toBe(a.handle);
    expect(document.querySelectorAll('[data-testid="job-inspector"]')).toHaveLength(1);
    await vi.waitFor(() => expect(a.getJobLog).toHaveBeenCalledTimes(2));
    expect(a.cloudFetchJob).not.toHaveBeenCalled();
  });

  it("the log tab selects the last line when lines arrive", async () => {
    open();
    await vi.waitFor(() => expect(q("job-inspector-tab-log")?.textContent).toBe("日志 3"));
    const rows = [...document.querySelectorAll('[data-testid="job-inspector-log-row"]')];
    expect(rows.map((r) => r.classList.contains("is-selected"))).toEqual([false, false, true]);
    expect(q("job-inspector-log-detail")?.textContent).toContain('"event": "e2"');
    (rows[0] as HTMLElement).click();
    expect(q("job-inspector-log-detail")?.textContent).toContain('"event": "e0"');
  });

  it("a server job with a key fetches the cloud; a failed fetch shows in place", async () => {
    const cloudFetchJob = vi.fn(async () => {
      throw new Error("网络断开");
    });
    open({ tab: "detail", historyEntry: { jobId: "j", at, status: "failed", command: "detect-cloud", remoteJobKey: "job5" }, cloudFetchJob });
    await vi.waitFor(() => expect(q("job-inspector-cloud-error")?.textContent).toBe("云端详情拉取失败：网络断开"));
    expect(cloudFetchJob).toHaveBeenCalledWith("job5");
    expect(q("job-inspector")).not.toBeNull();
  });

  it("a running job is refreshed quietly until its scope ends", async () => {
    vi.useFakeTimers();
    let status = "running";
    const live: JobRecord = { id: "j", status: "running", title: "全片扫描", subtasks: [{ id: "seg_0", label: "段 1/1", status: "active" }] };
    const getLiveJob = vi.fn(() => ({ ...live, status }));
    const { scope } = open({ tab: "detail", liveJob: live, getLiveJob, historyEntry: null });
    await vi.advanceTimersByTimeAsync(10);
    const before = getLiveJob.mock.calls.length;
    const closeButton = q("btn-job-inspector-close");
    await vi.advanceTimersByTimeAsync(1600);
    expect(getLiveJob.mock.calls.length).toBeGreaterThan(before);
    // a refresh leaves the head's buttons in place (a press in progress is not lost)
    expect(closeButton?.isConnected).toBe(true);
    expect(q("job-inspector-step")?.getAttribute("data-status")).toBe("active");
    scope.dispose();
    expect(q("job-inspector")).toBeNull();
    const after = getLiveJob.mock.calls.length;
    status = "done";
    await vi.advanceTimersByTimeAsync(5000);
    expect(getLiveJob.mock.calls.length).toBe(after);
  });

  it("the log tab of a running job keeps its nodes and its scroll across refreshes", async () => {
    vi.useFakeTimers();
    let lines = 200;
    const getJobLog = vi.fn(async () => logOf(lines));
    const live: JobRecord = { id: "j", status: "running", title: "全片扫描" };
    open({ tab: "log", liveJob: live, getLiveJob: () => live, historyEntry: null, getJobLog });
    await vi.advanceTimersByTimeAsync(10);
    expect(q("job-inspector-tab-log")?.textContent).toBe("日志 200");
    const kept = ["btn-job-inspector-close", "job-log", "job-inspector-log-detail"].map(q);
    const list = q("job-log") as HTMLElement;
    const firstRow = q("job-inspector-log-row");
    list.scrollTop = 640;
    // quiet ticks, a row chosen, then 刷新 with more lines come in
    await vi.advanceTimersByTimeAsync(1600 * 3);
    (document.querySelectorAll<HTMLElement>('[data-testid="job-inspector-log-row"]')[20]).click();
    lines = 205;
    (q("btn-job-inspector-refresh") as HTMLElement).click();
    await vi.advanceTimersByTimeAsync(10);
    expect(q("job-inspector-tab-log")?.textContent).toBe("日志 205");
    expect(kept.map((el) => el?.isConnected)).toEqual([true, true, true]);
    expect(q("job-inspector-log-row")).toBe(firstRow);
    expect(list.scrollTop).toBe(640);
    const rows = [...document.querySelectorAll('[data-testid="job-inspector-log-row"]')];
    expect(rows).toHaveLength(205);
    expect(rows.filter((r) => r.classList.contains("is-selected")).map((r) => r.getAttribute("data-index"))).toEqual(["20"]);
    expect(rows[204]?.textContent).toContain("e204");
    expect(q("job-inspector-log-detail")?.textContent).toContain('"event": "e20"');
  });

  it("Escape closes it before other handlers", async () => {
    open();
    const other = vi.fn();
    document.addEventListener("keydown", other);
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(q("job-inspector")).toBeNull();
    expect(other).not.toHaveBeenCalled();
    document.removeEventListener("keydown", other);
  });
});
