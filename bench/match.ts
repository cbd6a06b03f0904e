// A whole 90-minute 1080p camera-like match scanned as the window scans it: the page's scan
// runner (plan of 300 s chunks, chunk jobs in as many lanes as the machine's cores allow, polls,
// coverage saves, event refreshes) against the real back end (`korvane-call -`), on every core.
// Beside it, plain decoding of the whole file with all cores. Prints the multiple of real time,
// the ratio to decoding, the peak memory of the back end and of an engine job, the memory of
// the whole tree quarter by quarter, coverage and goals; a missed target exits non-zero.
//
//   build/bench/match             (the wrapper CMake writes; or run this file with vite-node)
//   build/bench/match 600         (a smoke run: the match's first 600 s, copied without
//                                  re-encoding; the wall-time target shrinks in proportion)
//   env: KV_CALL (korvane-call), KV_ENGINE_DIR, KV_SAMPLE_DIR, KV_MATCH_DIR (the cached match,
//   generated on first use by KV_GENERATOR)
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { availableParallelism, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import type { Project } from "../web/src/backend/records";
import { Backend, runnerHost, sampleEnv } from "./backend";
import { clampScanParallel } from "../web/src/core/settingsStore";
import { planScanRange } from "../web/src/screens/workspace/scan/coverage";
import { startPlan } from "../web/src/screens/workspace/project/session";

const MATCH_SEC = 5400;
const CHUNK_SEC = 300;
const TOLERANCE_SEC = 1;
const MAX_WALL_SEC_ON_8 = 240; // under 4 minutes on 8 cores
const MAX_FALSE_PER_10_MIN = 1;
const MAX_MEMORY_GROWTH = 1.25; // the tree's peak in the last quarter against the first

/** Resident memory of a process tree, sampled: the root's own peak, each engine job's (the
 *  engine and its decoders together) and the whole tree's, quarter by quarter of the run. */
class MemoryWatch {
  private timer: NodeJS.Timeout;
  private samples: { at: number; kb: number }[] = [];
  appPeakKb = 0;
  enginePeakKb = 0;

  constructor(private root: number) {
    this.timer = setInterval(() => this.sample(), 500);
  }

  private sample(): void {
    const parent = new Map<number, number>();
    const rss = new Map<number, number>();
    const command = new Map<number, string>();
    for (const name of readdirSync("/proc")) {
      if (!/^\d+$/.test(name)) continue;
      try {
        const status = readFileSync(`/proc/${name}/status`, "utf8");
        parent.set(Number(name), Number(/PPid:\s+(\d+)/.exec(status)?.[1] ?? 0));
        rss.set(Number(name), Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0));
        command.set(Number(name), /Name:\s+(\S+)/.exec(status)?.[1] ?? "");
      } catch {
        // gone meanwhile
      }
    }
    const under = (pid: number, root: number): boolean => {
      for (let p = pid; p > 1; p = parent.get(p) ?? 0) if (p === root) return true;
      return false;
    };
    let total = 0;
    for (const [pid, kb] of rss) {
      if (!under(pid, this.root)) continue;
      total += kb;
      // an engine job: the interpreter the back end started, with its decoders
      if (parent.get(pid) === this.root && command.get(pid)?.startsWith("python")) {
        let job = kb;
        for (const [child, ckb] of rss) if (child !== pid && under(child, pid)) job += ckb;
        this.enginePeakKb = Math.max(this.enginePeakKb, job);
      }
    }
    this.appPeakKb = Math.max(this.appPeakKb, rss.get(this.root) ?? 0);
    this.samples.push({ at: performance.now(), kb: total });
  }

  stop(): number[] {
    clearInterval(this.timer);
    if (this.samples.length === 0) return [];
    const t0 = this.samples[0].at;
    const span = this.samples[this.samples.length - 1].at - t0 || 1;
    const quarters = [0, 0, 0, 0];
    for (const s of this.samples) {
      const q = Math.min(3, Math.floor(((s.at - t0) / span) * 4));
      quarters[q] = Math.max(quarters[q], s.kb);
    }
    return quarters;
  }
}

function mb(kb: number): string {
  return `${(kb / 1024).toFixed(0)} MB`;
}

function matchFile(dir: string): { file: string; goals: number[] } {
  const truthPath = join(dir, "truth.json");
  if (!existsSync(truthPath)) {
    console.log(`generating the ${MATCH_SEC / 60}-minute match in ${dir} (once) ...`);
    const python = process.env.KORVANE_PYTHON || "/usr/bin/python3";
    const made = spawnSync(python, [process.env.KV_GENERATOR ?? "", "--camera-like", "--replay", "--duration", String(MATCH_SEC), "--out", dir], { stdio: "inherit" });
    if (made.status !== 0) throw new Error("the sample generator failed");
  }
  const truth = JSON.parse(readFileSync(truthPath, "utf8")) as { videos: Record<string, { goals: number[] }> };
  const [name, entry] = Object.entries(truth.videos)[0];
  return { file: join(dir, name), goals: entry.goals };
}

/** The match's first `seconds` as a file of its own in `dir` (a stream copy, cut at a keyframe),
 *  with the goals that lie inside it. */
function firstSeconds(match: { file: string; goals: number[] }, seconds: number, dir: string): { file: string; goals: number[] } {
  const file = join(dir, match.file.split("/").pop() as string);
  const cut = spawnSync("ffmpeg", ["-nostdin", "-v", "error", "-i", match.file, "-t", String(seconds), "-c", "copy", file], { stdio: "inherit" });
  if (cut.status !== 0) throw new Error(`ffmpeg could not copy the first ${seconds} s of ${match.file}`);
  const length = probeLength(file);
  // a goal needs its confirmation time before the end
  return { file, goals: match.goals.filter((g) => g < length - 2) };
}

function probeLength(path: string): number {
  const p = spawnSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", path], { encoding: "utf8" });
  if (p.status !== 0) throw new Error(`ffprobe ${path}`);
  return Number(p.stdout.trim());
}

function decodeSec(path: string): number {
  const t0 = performance.now();
  const p = spawnSync("ffmpeg", ["-nostdin", "-v", "error", "-i", path, "-f", "null", "-"], { stdio: "ignore" });
  if (p.status !== 0) throw new Error(`ffmpeg could not decode ${path}`);
  return (performance.now() - t0) / 1000;
}

async function scanWhole(b: Backend, id: string, name: string, source: string, length: number, lanes: number) {
  const plan = planScanRange({ start: 0, end: length, covered: [], chunkSec: CHUNK_SEC });
  const { host, covered } = runnerHost(b, id, name, lanes);
  const t0 = performance.now();
  const started = startPlan({ id: `scan_plan_match_${Date.now()}`, projectId: id, videoKey: name, videoPath: source, title: "全片扫描", modeLabel: "整段素材", chunks: plan.chunks, parallel: lanes }, host);
  if (!started) throw new Error("a plan already runs");
  const status = await started.done;
  if (status !== "done") throw new Error(`the scan ended ${status}`);
  return { sec: (performance.now() - t0) / 1000, chunks: plan.chunks.length, covered: covered() };
}

async function main(): Promise<void> {
  const binary = process.env.KV_CALL || "build/korvane-call";
  const asked = process.argv[2] === undefined ? MATCH_SEC : Number(process.argv[2]);
  if (!(asked >= 60 && asked <= MATCH_SEC)) throw new Error(`the length to scan must be 60 to ${MATCH_SEC} s: ${process.argv[2]}`);
  const whole = matchFile(process.env.KV_MATCH_DIR || "build/samples/match");
  const home = mkdtempSync(join(tmpdir(), "kv-bench-match-"));
  let cut = whole;
  try {
    if (asked < MATCH_SEC) cut = firstSeconds(whole, asked, home);
  } catch (e) {
    rmSync(home, { recursive: true, force: true });
    throw e;
  }
  const { file, goals } = cut;
  const name = file.split("/").pop() as string;
  const length = probeLength(file);
  const cores = availableParallelism();
  // two cores a lane, as a detect job scans at its best on two
  const lanes = clampScanParallel(Math.floor(cores / 2));
  const b = new Backend(binary, sampleEnv(home));
  try {
    const p = await b.call<Project>("cmd_create_sample_project");
    await b.call("cmd_seed_sample_calibration", { id: p.id });
    const added = await b.call<Project>("cmd_add_media_paths", { id: p.id, paths: [file] });
    const media = added.media.find((m) => m.name === name);
    if (!media) throw new Error(`${name} was not added to the project`);
    const loadBefore = loadavg()[0];
    const watch = new MemoryWatch(b.proc.pid as number);
    const run = await scanWhole(b, p.id, name, media.source || media.path, length, lanes);
    const quarters = watch.stop();
    console.log(`scan         ${run.sec.toFixed(1)} s through the page's scan runner, ${run.chunks} chunks of ${CHUNK_SEC} s = ${(length / run.sec).toFixed(1)}x real time`);
    const decode = decodeSec(file);
    const events = await b.call<{ file: string; items: { t_sec: number }[] }[]>("cmd_list_events", { id: p.id });
    const found = events.filter((f) => f.file.includes(name.replace(/\.mp4$/, ""))).flatMap((f) => f.items.map((e) => e.t_sec));
    const hits = goals.filter((g) => found.some((t) => Math.abs(t - g) <= TOLERANCE_SEC)).length;
    const wrong = found.filter((t) => !goals.some((g) => Math.abs(t - g) <= TOLERANCE_SEC)).length;
    const coveredWhole = run.covered.length === 1 && run.covered[0][0] <= 0.001 && Math.abs(run.covered[0][1] - length) <= 0.01;
    const maxWall = (((MAX_WALL_SEC_ON_8 * 8) / cores) * length) / MATCH_SEC;
    const growth = quarters[3] / Math.max(1, quarters[0]);
    const checks: [string, boolean][] = [
      [`wall time under ${maxWall.toFixed(0)} s on ${cores} cores`, run.sec < maxWall],
      ["coverage whole", coveredWhole],
      ["every goal found", hits === goals.length],
      [`at most ${MAX_FALSE_PER_10_MIN} false candidate per 10 minutes`, (wrong * 600) / length <= MAX_FALSE_PER_10_MIN],
      [`memory flat (last quarter's peak under ${MAX_MEMORY_GROWTH}x the first's)`, growth < MAX_MEMORY_GROWTH],
    ];
    console.log(`match        ${name}, ${(length / 60).toFixed(1)} min, ${goals.length} goals`);
    console.log(`machine      ${cores} cores, ${lanes} lanes (two cores a lane); load ${loadBefore.toFixed(1)} before, ${loadavg()[0].toFixed(1)} after`);
    console.log(`decode only  ${decode.toFixed(1)} s (ffmpeg on all cores) = ${(length / decode).toFixed(1)}x real time`);
    console.log(`ratio        the scan runs at ${(decode / run.sec).toFixed(2)}x the speed of decoding the whole file`);
    console.log(`memory       back end peak ${mb(watch.appPeakKb)}, an engine job's peak ${mb(watch.enginePeakKb)} (with its decoders); whole tree by quarter ${quarters.map(mb).join(", ")}`);
    console.log(`goals        ${hits} of ${goals.length} found within ${TOLERANCE_SEC} s, ${wrong} other candidates; covered ${JSON.stringify(run.covered)}`);
    for (const [label, ok] of checks) console.log(`  ${label.padEnd(64)} ${ok ? "met" : "MISSED"}`);
    if (checks.some(([, ok]) => !ok)) process.exitCode = 1;
  } finally {
    b.close();
    rmSync(home, { recursive: true, force: true });
  }
}

main().catch((err: unknown) => {
  console.error(err instanceof Error ? err.message : String(err));
  process.exit(1);
});
