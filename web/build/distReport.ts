// Sizes of the built interface: raw and Brotli-compressed, as the binary embeds it.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

export interface FileSize {
  path: string;
  bytes: number;
  brotli: number;
}

export function brotliSize(data: Buffer): number {
  return brotliCompressSync(data, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: data.length },
  }).length;
}

export function distSizes(dir: string): FileSize[] {
  const out: FileSize[] = [];
  const walk = (d: string) => {
    for (const name of readdirSync(d).sort()) {
      const p = join(d, name);
      if (statSync(p).isDirectory()) walk(p);
      else {
        const data = readFileSync(p);
        out.push({ path: relative(dir, p), bytes: data.length, brotli: brotliSize(data) });
      }
    }
  };
  walk(dir);
  return out;
}

export function formatReport(files: FileSize[], budgetBytes: number): string {
  const total = files.reduce((a, f) => a + f.bytes, 0);
  const br = files.reduce((a, f) => a + f.brotli, 0);
  const kb = (n: number) => `${(n / 1024).toFixed(1)} KB`;
  const lines = files.map((f) => `  ${f.path.padEnd(44)} ${kb(f.bytes).padStart(10)} ${kb(f.brotli).padStart(10)} br`);
  lines.push(
    `interface: ${files.length} files, ${kb(total)} raw, ${kb(br)} Brotli (budget ${kb(budgetBytes)})` +
      (br > budgetBytes ? "  OVER BUDGET" : ""),
  );
  return lines.join("\n");
}
