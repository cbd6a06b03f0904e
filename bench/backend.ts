// What the benchmarks that drive the real back end share: one `korvane-call -` process and the
// environment of a fresh profile with the reference engine and the sample folder.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { createInterface } from "node:readline";
import { join } from "node:path";
import type { Job, JobStarted, ScanCoverage } from "../web/src/backend/records";
import type { Range } from "../web/src/screens/workspace/scan/coverage";
import type { PlanHost } from "../web/src/screens/workspace/scan/runner";

/** One `korvane-call -` process: calls go one at a time, in the order they were made. */
export class Backend {
  readonly proc: ChildProcessWithoutNullStreams;
  private waiting: ((line: string) => void)[] = [];
  private chain: Promise<unknown> = Promise.resolve();

  constructor(binary: string, env: NodeJS.ProcessEnv) {
    this.proc = spawn(binary, ["-"], { env, stdio: ["pipe", "pipe", "pipe"] });
    this.proc.stderr.on("data", () => undefined);
    createInterface({ input: this.proc.stdout }).on("line", (line) => this.waiting.shift()?.(line));
  }

  call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const run = () =>
      new Promise<T>((resolve, reject) => {
        this.waiting.push((line) => {
          const out = JSON.parse(line) as { ok?: T; error?: string };
          if (out.error !== undefined) reject(new Error(out.error));
          else resolve(out.ok as T);
        });
        this.proc.stdin.write(`${JSON.stringify({ cmd, args })}\n`);
      });
    const next = this.chain.then(run, run);
    this.chain = next.catch(() => undefined);
    return next;
  }

  sleep(ms: number): Promise<void> {
    this.proc.stdin.write(`${JSON.stringify({ sleep: ms })}\n`);
    return new Promise((resolve) => setTimeout(resolve, ms));
  }

  close(): void {
    this.proc.stdin.end();
  }
}

export function sampleEnv(home: string): NodeJS.ProcessEnv {
  return {
    PATH: process.env.PATH,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    LANG: "C.UTF-8",
    KORVANE_PYTHON: process.env.KORVANE_PYTHON || "/usr/bin/python3",
    KORVANE_ENGINE_DIR: process.env.KV_ENGINE_DIR,
    KORVANE_SAMPLE_DIR: process.env.KV_SAMPLE_DIR,
  };
}

/** The page's scan runner's host on the back end: chunk jobs, coverage saves, event refreshes and
 *  job records as the workspace makes them, for one video of one project; `covered` answers the
 *  video's coverage as the last save left it. */
export function runnerHost(b: Backend, id: string, video: string, parallel: number, extra: Partial<PlanHost> = {}): { host: PlanHost; covered: () => Range[] } {
  let covered: Range[] = [];
  const host: PlanHost = {
    backend: {
      jobStart: (payload) => b.call<JobStarted>("cmd_job_start", { payload }),
      jobPoll: (jobId) => b.call<Job>("cmd_job_poll", { jobId }),
      jobCancel: (jobId) => b.call("cmd_job_cancel", { jobId }),
    },
    saveCoverage: async (range) => {
      const a = await b.call<{ coverage: ScanCoverage }>("cmd_save_scan_coverage", { payload: { id, video, ranges: [range], replace: false } });
      covered = a.coverage.videos[video]?.ranges ?? covered;
    },
    refreshEvents: async () => {
      await b.call("cmd_list_events", { id });
    },
    upsert: () => undefined,
    remove: () => undefined,
    recordPlanJob: async (entry) => {
      await b.call("cmd_append_job_log", { payload: { id, jobId: entry.jobId, entry: { event: entry.status, message: entry.detail ?? "" } } });
      await b.call("cmd_record_job_history", { payload: { id, entry: { source: "plan", ...entry } } });
    },
    toast: () => undefined,
    parallel: () => parallel,
    continueScan: () => undefined,
    seek: () => undefined,
    ...extra,
  };
  return { host, covered: () => covered };
}
