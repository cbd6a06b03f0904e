// A full local scan of a sample video driven through the page's scan runner (planning, chunk
// jobs, polling, coverage saves, event refreshes) against the real back end, beside the same
// engine run started directly through korvane-call and polled until it ends. Each side has its
// own `korvane-call -` process and a fresh sample project; the two sides run at the same time.
//
//   build/bench/scan_runner            (the wrapper CMake writes; or run this file with vite-node)
//   env: KV_CALL (korvane-call), KV_ENGINE_DIR, KV_SAMPLE_DIR, KV_ROUNDS (default 4); the median
//   of the rounds' ratios is printed
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Job, JobStarted, Project, ScanCoverage } from "../web/src/backend/records";
import { Backend, runnerHost, sampleEnv } from "./backend";
import { planScanRange, type Range } from "../web/src/screens/workspace/scan/coverage";
import { startPlan } from "../web/src/screens/workspace/project/session";

const VIDEO = "D01_20240601120000.mp4";

async function sample(b: Backend): Promise<{ id: string; source: string }> {
  const p = await b.call<Project>("cmd_create_sample_project");
  await b.call("cmd_seed_sample_calibration", { id: p.id });
  const m = p.media.find((x) => x.name === VIDEO);
  if (!m) throw new Error(`no ${VIDEO} in the sample project`);
  return { id: p.id, source: m.source || m.path };
}

async function probeLength(path: string): Promise<number> {
  return new Promise((resolve, reject) => {
    const p = spawn("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", path]);
    let out = "";
    p.stdout.on("data", (d: Buffer) => (out += d.toString()));
    p.on("close", (code) => (code === 0 ? resolve(Number(out.trim())) : reject(new Error(`ffprobe ${path}`))));
  });
}

/** The engine run started directly: one detect job over the whole video, polled every 100 ms. */
async function direct(b: Backend, id: string, source: string, length: number): Promise<{ sec: number; count: number }> {
  const t0 = performance.now();
  const started = await b.call<JobStarted>("cmd_job_start", { payload: { id, command: "detect", videoPath: source, startSec: 0, maxSec: length } });
  for (;;) {
    await b.sleep(100);
    const snap = await b.call<Job>("cmd_job_poll", { jobId: started.jobId });
    if (snap.status === "running") continue;
    if (snap.status !== "done") throw new Error(`direct run ended ${snap.status}: ${snap.error ?? ""}`);
    const count = (snap.result as { count?: number } | null)?.count ?? 0;
    return { sec: (performance.now() - t0) / 1000, count };
  }
}

/** The same scan planned and run by the page's runner with the default settings. */
async function throughRunner(b: Backend, id: string, source: string, length: number): Promise<{ sec: number; count: number; covered: Range[] }> {
  const t0 = performance.now();
  const coverage = await b.call<ScanCoverage>("cmd_get_scan_coverage", { id });
  const plan = planScanRange({ start: 0, end: length, covered: coverage.videos?.[VIDEO]?.ranges ?? [], chunkSec: 300 });
  // the page's own waits between polls, with the back end's loop running meanwhile
  const { host, covered } = runnerHost(b, id, VIDEO, 1, { sleep: (ms) => b.sleep(ms) });
  const started = startPlan({ id: `scan_plan_bench_${Date.now()}`, projectId: id, videoKey: VIDEO, videoPath: source, title: "全片扫描", modeLabel: "整段素材", chunks: plan.chunks, parallel: 1 }, host);
  if (!started) throw new Error("a plan already runs");
  const status = await started.done;
  if (status !== "done") throw new Error(`runner ended ${status}`);
  return { sec: (performance.now() - t0) / 1000, count: started.plan.count, covered: covered() };
}

async function main(): Promise<void> {
  const binary = process.env.KV_CALL || "build/korvane-call";
  const rounds = Math.max(1, Number(process.env.KV_ROUNDS || 4));
  const home = mkdtempSync(join(tmpdir(), "kv-bench-scan-"));
  // one back-end process per side, on one profile: the two run at the same time, so that the
  // load of the machine falls on both alike
  const env = sampleEnv(home);
  const bDirect = new Backend(binary, env);
  const bRunner = new Backend(binary, env);
  try {
    const ratios: number[] = [];
    let length = 0;
    for (let r = 0; r < rounds; r++) {
      const a = await sample(bDirect);
      const c = await sample(bRunner);
      length = length || (await probeLength(a.source));
      const [ref, run] = await Promise.all([direct(bDirect, a.id, a.source, length), throughRunner(bRunner, c.id, c.source, length)]);
      if (run.count !== ref.count) throw new Error(`the runner found ${run.count} candidates, the direct run ${ref.count}`);
      if (run.covered.length !== 1 || run.covered[0][0] !== 0 || Math.abs(run.covered[0][1] - length) > 0.01) throw new Error(`coverage ${JSON.stringify(run.covered)}`);
      ratios.push(run.sec / ref.sec);
      console.log(`round ${r + 1}      direct ${ref.sec.toFixed(2)} s, runner ${run.sec.toFixed(2)} s, ratio ${(run.sec / ref.sec).toFixed(3)}, ${run.count} candidates`);
    }
    const sorted = ratios.slice().sort((x, y) => x - y);
    const median = sorted.length % 2 ? sorted[(sorted.length - 1) / 2] : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
    console.log(`video        ${VIDEO}, ${length.toFixed(1)} s, one chunk of 300 s, parallel 1, ${rounds} rounds side by side`);
    console.log(`direct       cmd_job_start + cmd_job_poll every 100 ms through korvane-call`);
    console.log(`runner       the page's plan run: chunk job, polls, partial coverage, events, job records`);
    console.log(`ratio        runner takes ${median.toFixed(3)}x the direct run (median of the rounds; target: under 1.15x)`);
  } finally {
    bDirect.close();
    bRunner.close();
    rmSync(home, { recursive: true, force: true });
  }
}

main().catch((err: unknown) => {
  console.error(err instanceof Error ? err.message : String(err));
  process.exit(1);
});
