// What the benchmarks that drive the real back end share: one `korvane-call -` process and the
// environment of a fresh profile with the reference engine and the sample folder.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { createInterface } from "node:readline";
import { join } from "node:path";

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
