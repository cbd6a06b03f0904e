// The local scan plan against a scripted back end: lanes, pause, skip, failures, cancel and the
// coverage each of them leaves.
import { afterEach, describe, expect, it } from "vitest";
import type { Job, JobStarted, JobStartInput } from "../src/backend/records";
import type { JobRecord, PlanJobEntry } from "../src/screens/workspace/jobs/model";
import { normalizeRanges, planOpenScan, planScanRange, type Range } from "../src/screens/workspace/scan/coverage";
import { ScanPlanRun, type PlanHost, type ScanBackend } from "../src/screens/workspace/scan/runner";
import { clearSessions, startPlan } from "../src/screens/workspace/project/session";

type Answer = Partial<Job> | null | "reject";
/** One poll step: an answer, or a function of the plan that answers one (and may act on it). */
type Step = Answer | ((plan: ScanPlanRun) => Answer);

class FakeBackend implements ScanBackend {
  starts: JobStartInput[] = [];
  cancels: string[] = [];
  active = new Set<string>();
  maxActive = 0;
  plan: ScanPlanRun | null = null;
  private jobs = new Map<string, { steps: Step[]; at: number; cancelled: boolean }>();
  constructor(
    private script: (startSec: number) => Step[],
    private startFails: (startSec: number) => string | null = () => null,
  ) {}

  async jobStart(p: JobStartInput): Promise<JobStarted | null> {
    const fail = this.startFails(p.startSec ?? 0);
    if (fail) throw new Error(fail);
    this.starts.push(p);
    const jobId = `job_${this.starts.length}`;
    this.jobs.set(jobId, { steps: this.script(p.startSec ?? 0), at: 0, cancelled: false });
    this.active.add(jobId);
    this.maxActive = Math.max(this.maxActive, this.active.size);
    return { ok: true, jobId, command: "detect", status: "running" };
  }

  async jobPoll(jobId: string): Promise<Job | null> {
    const j = this.jobs.get(jobId);
    if (!j) return { ok: false, status: "missing" };
    if (j.cancelled) return { ok: true, status: "cancelled" };
    const step = j.steps[Math.min(j.at++, j.steps.length - 1)];
    const answer = typeof step === "function" ? step(this.plan as ScanPlanRun) : step;
    if (answer === "reject") {
      this.active.delete(jobId);
      throw new Error("桥接断开");
    }
    if (!answer || answer.status !== "running") this.active.delete(jobId);
    return answer ? ({ ok: true, ...answer } as Job) : null;
  }

  async jobCancel(jobId: string): Promise<unknown> {
    this.cancels.push(jobId);
    const j = this.jobs.get(jobId);
    if (j) j.cancelled = true;
    this.active.delete(jobId);
    return { ok: true };
  }
}

const running = (s: number, t: number, pct = 50): Partial<Job> => ({ status: "running", progressPct: pct, progress: { t: s + t } });
const done = (count = 0): Partial<Job> => ({ status: "done", progressPct: 100, result: { count } });
/** Three running answers, each 100 s further, then done with one candidate. */
/** A chunk whose first answer asks the plan to pause after the running chunks, once for the whole test. */
function pausingOnce(): (s: number) => Step[] {
  let paused = false;
  return (s) => [
    (plan) => {
      if (!paused) {
        paused = true;
        plan.requestPause();
      }
      return running(s, 50);
    },
    done(0),
  ];
}
const steady = (s: number): Step[] => [running(s, 20, 10), running(s, 120, 40), running(s, 220, 75), done(1)];

interface Harness {
  backend: FakeBackend;
  saves: Range[];
  /** The lengths the plan found for the video. */
  lengths: number[];
  records: PlanJobEntry[];
  toasts: string[];
  last: () => JobRecord;
  parallel: { value: number };
  covered: () => Range[];
  host: PlanHost;
}

function harness(backend: FakeBackend): Harness {
  const saves: Range[] = [];
  const lengths: number[] = [];
  const records: PlanJobEntry[] = [];
  const toasts: string[] = [];
  const jobs = new Map<string, JobRecord>();
  const parallel = { value: 1 };
  let clock = 0;
  const host: PlanHost = {
    backend,
    saveCoverage: async (r) => {
      saves.push(r);
    },
    refreshEvents: async () => undefined,
    upsert: (job) => jobs.set(job.id, job),
    remove: (id) => jobs.delete(id),
    recordPlanJob: async (e) => {
      records.push(e);
    },
    toast: (m) => toasts.push(m),
    parallel: () => parallel.value,
    continueScan: () => undefined,
    seek: () => undefined,
    lengthFound: (seconds) => lengths.push(seconds),
    // polls settle at once; the clock moves 4 s per reading, so partial saves come now and then
    sleep: () => new Promise((resolve) => setTimeout(resolve, 0)),
    now: () => (clock += 4000),
  };
  return {
    backend,
    saves,
    lengths,
    records,
    toasts,
    parallel,
    host,
    last: () => [...jobs.values()][0],
    covered: () => normalizeRanges(saves),
  };
}

const FIVE: Range[] = [
  [0, 300],
  [300, 600],
  [600, 900],
  [900, 1200],
  [1200, 1500],
];

function run(h: Harness, parallel: number, chunks: Range[] = FIVE) {
  const started = startPlan(
    { id: "scan_plan_t", projectId: "p_1", videoKey: "D01.mp4", videoPath: "/v/D01.mp4", title: "全片扫描", modeLabel: "整段素材", chunks, parallel },
    h.host,
  );
  if (!started) throw new Error("a plan already runs");
  h.backend.plan = started.plan;
  return started;
}

afterEach(() => clearSessions());

describe("lanes", () => {
  const cases = [
    { parallel: 1, maxActive: 1 },
    { parallel: 2, maxActive: 2 },
    { parallel: 4, maxActive: 4 },
  ];
  it.each(cases)("parallel $parallel over five chunks runs every chunk once, at most $maxActive at a time", async ({ parallel, maxActive }) => {
    const h = harness(new FakeBackend(steady));
    const { plan, done: finished } = run(h, parallel);
    expect(await finished).toBe("done");
    expect(h.backend.starts.map((s) => [s.startSec, s.maxSec])).toEqual(FIVE.map(([s, e]) => [s, e - s]));
    expect(h.backend.starts.every((s) => s.command === "detect" && s.videoPath === "/v/D01.mp4" && s.id === "p_1")).toBe(true);
    expect(h.backend.maxActive).toBe(maxActive);
    expect(h.covered()).toEqual([[0, 1500]]);
    expect(plan.subtasks.map((t) => t.status)).toEqual(Array(5).fill("done"));
    const last = h.last();
    expect(last.status).toBe("done");
    expect(last.progressPct).toBe(100);
    expect(last.eventCount).toBe(5);
    expect(last.detail).toBe("完成 · 本轮候选 5");
    expect(h.records.map((r) => r.status)).toEqual(["running", "done"]);
    expect(h.toasts).toContain("扫描完成 · 本轮候选 5");
  });

  it("a second plan over the same video is refused while the first runs", async () => {
    const h = harness(new FakeBackend(steady));
    const first = run(h, 2);
    expect(() => run(h, 2)).toThrow("a plan already runs");
    await first.done;
    // once finished, the video is free again
    run(h, 1);
  });
});

describe("pause and continue", () => {
  it("pausing lets both running chunks finish, then the next wave reads the parallel setting", async () => {
    const h = harness(new FakeBackend(pausingOnce()));
    h.parallel.value = 1;
    const { plan, done: finished } = run(h, 2);
    for (let i = 0; i < 200 && plan.status !== "paused"; i++) await new Promise((r) => setTimeout(r, 0));
    expect(plan.status).toBe("paused");
    expect(h.backend.starts.map((s) => s.startSec)).toEqual([0, 300]);
    expect(h.last().detail).toBe("已暂停 · 完成 2/5 段 · 候选 0");
    expect(h.covered()).toEqual([[0, 600]]);
    expect(h.toasts).toContain("本段已完成并暂停，可继续复核或点「继续」");
    const maxBefore = h.backend.maxActive;
    h.backend.maxActive = 0;
    plan.resume();
    expect(await finished).toBe("done");
    expect(maxBefore).toBe(2);
    expect(h.backend.maxActive).toBe(1);
    expect(h.backend.starts.map((s) => s.startSec)).toEqual([0, 300, 600, 900, 1200]);
    expect(h.covered()).toEqual([[0, 1500]]);
  });
});

describe("skip", () => {
  it("a chunk still to do is never started; a running one keeps its reached part", async () => {
    const h = harness(
      new FakeBackend((s) =>
        s === 0
          ? [
              running(s, 40),
              (plan) => {
                void plan.skip(0);
                void plan.skip(3);
                return running(s, 90);
              },
              running(s, 150),
            ]
          : steady(s),
      ),
    );
    const { plan, done: finished } = run(h, 1);
    expect(await finished).toBe("done");
    expect(h.backend.starts.map((s) => s.startSec)).toEqual([0, 300, 600, 1200]);
    expect(plan.subtasks.map((t) => t.status)).toEqual(["skipped", "done", "done", "skipped", "done"]);
    expect(h.backend.cancels).toEqual(["job_1"]);
    expect(h.covered()).toEqual([
      [0, 90],
      [300, 900],
      [1200, 1500],
    ]);
    // skipped time never counts: the plan reads 100 only because it finished
    expect(plan.doneSec).toBe(900);
  });
});

describe("failures", () => {
  it("a failing chunk cancels the other lane, keeps its reached parts and ends the plan failed", async () => {
    const h = harness(
      new FakeBackend((s) =>
        s === 300
          ? [running(s, 30), running(s, 60), { status: "failed", error: "解码失败" }]
          : [running(s, 30), running(s, 60), running(s, 90), running(s, 120), done(2)],
      ),
    );
    const { plan, done: finished } = run(h, 2);
    expect(await finished).toBe("failed");
    expect(h.backend.starts.map((s) => s.startSec)).toEqual([0, 300]);
    expect(h.backend.cancels).toEqual(["job_1"]);
    expect(plan.subtasks.map((t) => t.status)).toEqual(["todo", "todo", "todo", "todo", "todo"]);
    expect(plan.subtasks[1].detail).toBe("解码失败");
    const last = h.last();
    expect(last.status).toBe("failed");
    expect(last.error).toBe("解码失败");
    expect(last.cancelable).toBe(false);
    expect(typeof last.onContinue).toBe("function");
    expect(h.records.at(-1)).toMatchObject({ status: "failed", label: "全片扫描 · 失败", error: "解码失败" });
    expect(h.toasts).toContain("解码失败 · 可在任务里继续扫缺口或看日志");
    // nothing of the failed chunk beyond what it reached is covered
    for (const [s, e] of h.covered()) expect(s >= 0 && e <= 360).toBe(true);
    expect(h.covered().some(([s]) => s === 300)).toBe(true);
  });

  it("a start that fails stops the plan with its text", async () => {
    const h = harness(new FakeBackend(steady, (s) => (s === 600 ? "引擎不可用" : null)));
    const { done: finished } = run(h, 1);
    expect(await finished).toBe("failed");
    expect(h.backend.starts.map((s) => s.startSec)).toEqual([0, 300]);
    expect(h.last()).toMatchObject({ status: "failed", error: "引擎不可用" });
    expect(h.covered()).toEqual([[0, 600]]);
  });

  // Only a final "done" counts as scanned.
  const finals: { name: string; answer: Answer; error: string }[] = [
    { name: "missing", answer: { status: "missing" }, error: "段 2 失败" },
    { name: "an unknown status", answer: { status: "exploded" }, error: "段 2 失败" },
    { name: "no answer", answer: null, error: "段 2 失败" },
    { name: "a rejected poll", answer: "reject", error: "桥接断开" },
    { name: "failed without a text", answer: { status: "failed" }, error: "段 2 失败" },
  ];
  it.each(finals)("$name as the last poll leaves the chunk uncovered and fails the plan", async ({ answer, error }) => {
    const h = harness(new FakeBackend((s) => (s === 300 ? [answer] : [done(1)])));
    const { plan, done: finished } = run(h, 1, FIVE.slice(0, 3));
    expect(await finished).toBe("failed");
    expect(plan.status).toBe("failed");
    expect(h.last()).toMatchObject({ status: "failed", error });
    expect(h.covered()).toEqual([[0, 300]]);
    expect(plan.subtasks.map((t) => t.status)).toEqual(["done", "todo", "todo"]);
    expect(h.backend.starts).toHaveLength(2);
  });
});

describe("a file cut short", () => {
  it("covers only what the engine reached, says where the file ends, and the next plan starts there", async () => {
    const cut = (s: number): Step[] => [running(s, 30), { status: "done", progressPct: 100, result: { count: 1, endSec: 412.5, cutShort: true } }];
    const h = harness(new FakeBackend((s) => (s === 300 ? cut(s) : [done(1)])));
    const { plan, done: finished } = run(h, 1, FIVE.slice(0, 3));
    expect(await finished).toBe("done");
    expect(h.covered()).toEqual([
      [0, 412.5],
      [600, 900],
    ]);
    expect(plan.subtasks[1].detail).toBe("候选 1 · 视频在 6:52 处中断，之后的部分无法扫描（文件不完整）");
    expect(h.toasts).toContain("扫描完成 · 本轮候选 3 · 视频在 6:52 处中断，之后的部分无法扫描（文件不完整）");
    expect(planScanRange({ start: 0, end: 900, covered: h.covered(), chunkSec: 300 }).chunks).toEqual([[412.5, 600]]);
  });
});

describe("a damaged file", () => {
  it("covers what was scanned as ever, and the chunks, the plan, its history entry and the last toast tell the damaged frames", async () => {
    const damaged = (n: number): Step[] => [{ status: "done", progressPct: 100, result: { count: 1, endSec: 300, cutShort: false, damagedFrames: n } }];
    const h = harness(new FakeBackend((s) => (s === 0 ? [done(1)] : damaged(s === 300 ? 40 : 10))));
    const { plan, done: finished } = run(h, 1, FIVE.slice(0, 3));
    expect(await finished).toBe("done");
    expect(h.covered()).toEqual([[0, 900]]);
    expect(plan.subtasks.map((t) => t.detail)).toEqual(["候选 1", "候选 1 · 40 帧无法正常解码", "候选 1 · 10 帧无法正常解码"]);
    const last = h.records[h.records.length - 1];
    expect([last.status, last.damagedFrames, last.detail]).toEqual(["done", 50, "完成 · 本轮候选 3 · 50 帧无法正常解码（文件可能已损坏）"]);
    expect([h.last().detail, h.last().damagedFrames]).toEqual(["完成 · 本轮候选 3 · 50 帧无法正常解码（文件可能已损坏）", 50]);
    expect(h.toasts).toContain("扫描完成 · 本轮候选 3 · 50 帧无法正常解码（文件可能已损坏）");
  });
});

describe("cancel then continue", () => {
  it("the next plan covers exactly the gaps the cancelled one left", async () => {
    let cancelledAt = false;
    const h = harness(
      new FakeBackend((s) =>
        s === 600
          ? [
              running(s, 40),
              running(s, 80),
              (plan) => {
                if (!cancelledAt) {
                  cancelledAt = true;
                  void plan.cancel();
                }
                return running(s, 120);
              },
            ]
          : steady(s),
      ),
    );
    const { plan, done: finished } = run(h, 2);
    expect(await finished).toBe("cancelled");
    expect(h.last()).toMatchObject({ status: "cancelled", detail: "已终止", error: "用户终止" });
    expect(h.toasts).toContain("已终止扫描（进度已保留，可点「继续扫缺口」）");
    expect(plan.subtasks.some((t) => t.status === "active")).toBe(false);
    const covered = h.covered();
    const next = planScanRange({ start: 0, end: 1500, covered, chunkSec: 300 });
    // the gaps, chunked again, and nothing else
    const gaps = normalizeRanges(next.chunks);
    expect(gaps).toEqual(normalizeRanges(next.remaining));
    expect(normalizeRanges([...covered, ...gaps])).toEqual([[0, 1500]]);
    for (const [s, e] of gaps) for (const [cs, ce] of covered) expect(e <= cs || s >= ce).toBe(true);
    expect(covered.some(([s, e]) => s <= 600 && e > 600)).toBe(true);
  });
});

describe("what a stop leaves on the record", () => {
  const waitFor = async (what: () => boolean) => {
    for (let i = 0; i < 400 && !what(); i++) await new Promise((r) => setTimeout(r, 0));
    expect(what()).toBe(true);
  };

  it("a chunk stopped while the engine was starting reads as stopped", async () => {
    const h = harness(new FakeBackend((s) => [{ status: "running", progressPct: 0, detail: "正在启动检测…", progress: { t: s } }]));
    const { plan, done: finished } = run(h, 1, [[0, 300], [300, 600]]);
    await waitFor(() => plan.subtasks[0].detail === "正在启动检测…");
    void plan.cancel();
    expect(await finished).toBe("cancelled");
    for (const job of [h.last(), h.records[h.records.length - 1]]) {
      const seg = (job.subtasks as unknown as { detail: string; status: string }[])[0];
      expect([seg.status, seg.detail]).toEqual(["todo", "已终止"]);
    }
    expect(plan.subtasks.map((t) => t.detail)).toEqual(["已终止", ""]);
  });

  it("the stop, resume and dismiss records count the project's candidates as the review has them", async () => {
    // the plan found 1, the project holds 7 (other videos, earlier scans): the record of a plan
    // that stands still says what the review shows
    const pausing = pausingOnce();
    const h = harness(
      new FakeBackend((s) => {
        if (s === 0) return [running(s, 50), done(1)];
        if (s === 600) return [running(s, 50)];
        return pausing(s);
      }),
    );
    h.host.refreshEvents = async () => 7;
    const { plan, done: finished } = run(h, 1, [[0, 300], [300, 600], [600, 900]]);
    await waitFor(() => plan.status === "paused");
    expect(h.last().eventCount).toBe(1);
    plan.resume();
    expect(h.last().eventCount).toBe(7);
    await waitFor(() => h.backend.starts.length === 3);
    await plan.cancel();
    expect(await finished).toBe("cancelled");
    const cancels = h.records.filter((r) => r.status === "cancelled");
    expect(cancels.map((r) => r.eventCount)).toEqual([7, 7]);
    expect(h.last().eventCount).toBe(7);
    h.last().onDismiss?.();
    await waitFor(() => h.records.filter((r) => r.status === "cancelled").length === 3);
    expect(h.records[h.records.length - 1].eventCount).toBe(7);
  });
});

describe("a video of unknown length", () => {
  const CHUNK = 30;
  /** The engine over a video of `length` seconds of which it knows no length, chunk by chunk. */
  const videoOf =
    (length: number, extra: (s: number) => Step[] = () => []) =>
    (s: number): Step[] => {
      if (s >= length - 0.000001) return [...extra(s), { status: "done", progressPct: 100, result: { count: 0, endSec: s, cutShort: true } }];
      const end = s + CHUNK;
      const cut = end > length;
      return [...extra(s), running(s, Math.min(10, length - s)), { status: "done", progressPct: 100, result: { count: cut ? 1 : 0, endSec: cut ? length : end, cutShort: cut } }];
    };
  function runOpen(h: Harness, parallel: number, covered: Range[] = []) {
    const plan = planOpenScan({ covered, chunkSec: CHUNK });
    const started = startPlan(
      {
        id: "scan_plan_open",
        projectId: "p_1",
        videoKey: "raw.m4v",
        videoPath: "/v/raw.m4v",
        title: "全片扫描",
        modeLabel: "整段素材",
        chunks: plan.chunks,
        parallel,
        open: { chunkSec: CHUNK, covered: plan.skipped },
      },
      h.host,
    );
    if (!started) throw new Error("a plan already runs");
    h.backend.plan = started.plan;
    return started;
  }

  const cases: { name: string; length: number; parallel: number; covered?: Range[]; starts: number[]; labels: string[] }[] = [
    { name: "chunk after chunk until one is cut short", length: 74.9, parallel: 1, starts: [0, 30, 60], labels: ["段 1/3 · 0:00–0:30", "段 2/3 · 0:30–1:00", "段 3/3 · 1:00–1:14"] },
    // the last full chunk ends where the video does: the next one finds nothing from its start
    { name: "a length on a chunk's end", length: 60, parallel: 1, starts: [0, 30, 60], labels: ["段 1/2 · 0:00–0:30", "段 2/2 · 0:30–1:00"] },
    // a lane takes a chunk past the end before the other finds it; that chunk leaves no trace
    { name: "two lanes", length: 44.9, parallel: 2, starts: [0, 30, 60], labels: ["段 1/2 · 0:00–0:30", "段 2/2 · 0:30–0:44"] },
    { name: "the gaps of an earlier scan", length: 99.5, parallel: 1, covered: [[0, 30], [60, 90]], starts: [30, 90], labels: ["段 1/2 · 0:30–1:00", "段 2/2 · 1:30–1:39"] },
  ];
  it.each(cases)("$name: covers to the end, tells the length and no fault of the file", async ({ length, parallel, covered, starts, labels }) => {
    const pct: (number | undefined)[] = [];
    const h = harness(new FakeBackend(videoOf(length, () => [(plan) => (pct.push(plan.progressPct()), running(0, 0))])));
    const { plan, done: finished } = runOpen(h, parallel, covered);
    expect(await finished).toBe("done");
    expect(h.backend.starts.map((s) => [s.startSec, s.maxSec])).toEqual(starts.map((s) => [s, CHUNK]));
    expect(normalizeRanges([...(covered ?? []), ...h.saves])).toEqual([[0, length]]);
    expect(h.lengths).toEqual([length]);
    // how much is left is not known while the end is not
    expect(pct.slice(0, starts.length - 1).every((p) => p === undefined)).toBe(true);
    expect(plan.subtasks.map((t) => t.label)).toEqual(labels);
    expect(plan.subtasks.every((t) => t.status === "done")).toBe(true);
    expect(plan.subtasks.at(-1)?.endSec).toBe(length);
    expect(h.last()).toMatchObject({ status: "done", progressPct: 100 });
    expect(h.records.at(-1)?.endSec).toBe(length);
    const toast = h.toasts.find((t) => t.startsWith("扫描完成"));
    expect(toast).toContain(` · 片长 ${labels.at(-1)?.split("–")[1]}`);
    expect(toast).not.toContain("中断");
  });

  it("an end that nothing before it vouches for is not taken as the length", async () => {
    // the chunk before the end fails while the lane past it finds no frame from its start
    const h = harness(new FakeBackend((s) => (s === 0 ? [running(s, 10), running(s, 12), { status: "failed", error: "解码失败" }] : videoOf(30)(s))));
    const { plan, done: finished } = runOpen(h, 2);
    expect(await finished).toBe("failed");
    expect(h.lengths).toEqual([]);
    expect(plan.subtasks.map((t) => t.status)).toEqual(["todo"]);
    expect(h.covered()).toEqual([[0, 12]]);
  });

  it("a stop before the end leaves the rest to plan again and no length", async () => {
    const h = harness(new FakeBackend(videoOf(500, (s) => (s === 60 ? [(plan) => (void plan.cancel(), running(s, 5))] : []))));
    const { done: finished } = runOpen(h, 1);
    expect(await finished).toBe("cancelled");
    expect(h.lengths).toEqual([]);
    // what the stopped chunk reached is kept, as in any plan
    expect(h.covered()).toEqual([[0, 65]]);
    expect(planOpenScan({ covered: h.covered(), chunkSec: CHUNK }).chunks).toEqual([[65, 95]]);
  });
});
