import { describe, expect, it } from "vitest";
import type { LogRecord } from "../src/core/applog";
import { clampFab, copyText, detailText, isDrag, moduleColor, moduleSlug, rowSummary } from "../src/ui/logview";

const rec = (over: Partial<LogRecord>): LogRecord => ({
  id: 1,
  ts: 0,
  iso: "2024-06-01T00:00:00.000Z",
  level: "info",
  kind: "api",
  module: "shell",
  event: "invoke",
  message: "cmd_x",
  ...over,
});

describe("module colours", () => {
  const cases: [string, { hue: number; sat: number }][] = [
    ["boot", { hue: 215, sat: 42 }],
    ["homeStore", { hue: 165, sat: 42 }],
    ["shell", { hue: 38, sat: 42 }],
    ["app", { hue: 0, sat: 0 }],
    // h = (h*31 + code) as unsigned 32-bit: "ab" = 97*31+98 = 3105 -> 225
    ["ab", { hue: 225, sat: 40 }],
    ["", { hue: 0, sat: 40 }],
  ];
  for (const [m, want] of cases) it(m || "(empty)", () => expect(moduleColor(m)).toEqual(want));

  it("stays an unsigned 32-bit hash on long names", () => {
    const { hue } = moduleColor("x".repeat(200));
    expect(hue).toBeGreaterThanOrEqual(0);
    expect(hue).toBeLessThan(360);
  });

  it("slugs module names for classes", () => {
    expect(moduleSlug("Home Store/v2")).toBe("home-store-v2");
    expect(moduleSlug("job_center-x")).toBe("job_center-x");
  });
});

describe("row, detail and copy texts", () => {
  it("summarises with phase and duration only when present", () => {
    expect(rowSummary(rec({ phase: "response", durationMs: 5 }))).toBe("invoke@response · 5ms — cmd_x");
    expect(rowSummary(rec({}))).toBe("invoke — cmd_x");
  });

  it("shows curl and data blocks, leaving empty lines out", () => {
    const text = detailText(rec({ message: "", phase: "start", curl: "# kvshell invoke cmd_x", data: { cmd: "cmd_x" } }));
    expect(text).toBe(
      [
        "2024-06-01T00:00:00.000Z  [info]  api/shell  invoke@start",
        "",
        "# curl",
        "# kvshell invoke cmd_x",
        "",
        "# data",
        '{\n  "cmd": "cmd_x"\n}',
      ].join("\n"),
    );
    expect(detailText(rec({ durationMs: 3 }))).toBe("2024-06-01T00:00:00.000Z  [info]  api/shell  invoke\ncmd_x\ndurationMs: 3");
  });

  it("copies tab-joined fields without the empty ones", () => {
    const text = copyText([rec({ phase: "start" }), rec({ durationMs: 7, curl: "c" })]);
    expect(text).toBe(
      "2024-06-01T00:00:00.000Z\tinfo\tapi/shell\tinvoke\tstart\tcmd_x\n2024-06-01T00:00:00.000Z\tinfo\tapi/shell\tinvoke\t7ms\tcmd_x\tc",
    );
  });
});

describe("floating button", () => {
  const win = { width: 1000, height: 600 };
  const cases: [string, { left: number; top: number }, { width: number; height: number }, { left: number; top: number }][] = [
    ["inside stays", { left: 100.4, top: 200.6 }, { width: 56, height: 36 }, { left: 100, top: 201 }],
    ["past the right and bottom", { left: 5000, top: 5000 }, { width: 56, height: 36 }, { left: 936, top: 556 }],
    ["before the left and top", { left: -50, top: 2 }, { width: 56, height: 36 }, { left: 8, top: 8 }],
    ["no size counts as 56 by 36", { left: 5000, top: 5000 }, { width: 0, height: 0 }, { left: 936, top: 556 }],
  ];
  for (const [name, pos, btn, want] of cases) it(name, () => expect(clampFab(pos, win, btn)).toEqual(want));

  it("keeps the margin in a window smaller than the button", () => {
    expect(clampFab({ left: 50, top: 50 }, { width: 40, height: 20 }, { width: 56, height: 36 })).toEqual({ left: 8, top: 8 });
  });

  it("drags only after 5 pixels", () => {
    expect(isDrag(4, 0)).toBe(false);
    expect(isDrag(3, 3)).toBe(false);
    expect(isDrag(6, 0)).toBe(true);
    expect(isDrag(0, -5)).toBe(true);
  });
});
