import { beforeEach, describe, expect, it } from "vitest";
import {
  LOG_RING_SIZE,
  appLog,
  buildCurl,
  clearLogs,
  consoleLine,
  filterLogs,
  getLogs,
  newTraceId,
  setTraceId,
  shellQuote,
  startTimer,
  subscribeLogs,
  withTraceId,
  type LogFields,
} from "../src/core/applog";

beforeEach(() => {
  clearLogs();
  setTraceId(null);
});

describe("log ring", () => {
  it("keeps the newest records and restarts ids after clearing", () => {
    for (let i = 0; i < LOG_RING_SIZE + 1; i++) appLog({ message: `m${i}` });
    const logs = getLogs();
    expect(logs).toHaveLength(800);
    expect(logs[0].id).toBe(2);
    expect(logs[logs.length - 1].id).toBe(801);
    clearLogs();
    expect(getLogs()).toEqual([]);
    expect(appLog({ message: "x" }).id).toBe(1);
  });

  it("survives a throwing subscriber and tells the others", () => {
    const seen: (number | null)[] = [];
    const offBad = subscribeLogs(() => {
      throw new Error("bad");
    });
    const off = subscribeLogs((r) => seen.push(r ? r.id : null));
    appLog({ message: "a" });
    clearLogs();
    off();
    offBad();
    appLog({ message: "b" });
    expect(seen).toEqual([1, null]);
  });
});

describe("record fields", () => {
  const cases: { name: string; trace?: string; fields: LogFields; want: Partial<Record<string, unknown>> }[] = [
    { name: "defaults", fields: {}, want: { level: "info", kind: "biz", module: "app", event: "log", message: "", data: undefined } },
    { name: "message falls back to event", fields: { event: "boot" }, want: { message: "boot" } },
    { name: "no data, no trace", fields: { message: "x" }, want: { data: undefined, traceId: undefined } },
    { name: "current trace makes data", trace: "t1", fields: { message: "x" }, want: { data: { traceId: "t1", trace_id: "t1" }, traceId: "t1" } },
    { name: "field trace wins", trace: "t1", fields: { traceId: "f", data: { trace_id: "d" } }, want: { data: { traceId: "f", trace_id: "f" } } },
    { name: "data trace_id before current", trace: "t1", fields: { data: { trace_id: "d" } }, want: { traceId: "d" } },
    { name: "data without any trace", fields: { data: { a: 1 } }, want: { data: { a: 1 } } },
    { name: "non-finite duration dropped", fields: { durationMs: NaN }, want: { durationMs: undefined } },
    { name: "finite duration kept", fields: { durationMs: 0 }, want: { durationMs: 0 } },
  ];
  for (const c of cases) {
    it(c.name, () => {
      if (c.trace) setTraceId(c.trace);
      const r = appLog(c.fields);
      for (const [k, v] of Object.entries(c.want)) expect((r as unknown as Record<string, unknown>)[k], k).toEqual(v);
    });
  }

  it("copies data instead of keeping the caller's object", () => {
    const data = { a: 1 };
    const r = appLog({ data });
    data.a = 2;
    expect(r.data).toEqual({ a: 1 });
  });

  it("mirrors to the console in one line", () => {
    const r = appLog({ level: "warn", module: "nav", event: "go", phase: "done", durationMs: 12, message: "ok" });
    expect(consoleLine(r)).toBe("[warn] nav/go@done 12ms — ok");
    expect(consoleLine(appLog({ module: "m", event: "e", message: "x" }))).toBe("[info] m/e — x");
  });
});

describe("trace ids", () => {
  const cases: [string | undefined, RegExp][] = [
    ["SCAN PLAN!", /^scan_plan_[0-9a-z]+_[0-9a-f]{16}$/],
    ["", /^kv_/],
    [undefined, /^kv_/],
    ["!!!", /^kv_/],
    ["a".repeat(40), new RegExp(`^${"a".repeat(32)}_`)],
  ];
  for (const [prefix, re] of cases) it(`prefix ${JSON.stringify(prefix)}`, () => expect(newTraceId(prefix)).toMatch(re));

  it("withTraceId copies with the given, own or current id", () => {
    expect(withTraceId({ a: 1 })).toEqual({ a: 1 });
    expect(withTraceId({ trace_id: "own" })).toEqual({ trace_id: "own", traceId: "own" });
    setTraceId("cur");
    expect(withTraceId({}, "given")).toEqual({ traceId: "given", trace_id: "given" });
    expect(withTraceId({})).toEqual({ traceId: "cur", trace_id: "cur" });
    expect(setTraceId("")).toBeUndefined();
  });
});

describe("filters", () => {
  it("matches level, kind, module part and keyword in data", () => {
    appLog({ level: "info", kind: "nav", module: "homeStore", event: "sync", message: "x" });
    appLog({ level: "error", kind: "api", module: "shell", event: "invoke", message: "cmd_x: 失败", data: { cmd: "cmd_list_projects" } });
    appLog({ level: "debug", kind: "api", module: "home", event: "paint", message: "y", curl: "curl -X GET" });
    const ids = (f: Parameters<typeof filterLogs>[0]) => filterLogs(f).map((r) => r.id);
    const cases: [Parameters<typeof filterLogs>[0], number[]][] = [
      [{}, [1, 2, 3]],
      [{ module: "home" }, [1, 3]],
      [{ module: "HOME" }, [1, 3]],
      [{ level: "ERROR" }, [2]],
      [{ kind: "api" }, [2, 3]],
      [{ q: "  CMD_LIST_PROJECTS " }, [2]],
      [{ q: "curl -x" }, [3]],
      [{ kind: "api", module: "home" }, [3]],
    ];
    for (const [f, want] of cases) expect(ids(f), JSON.stringify(f)).toEqual(want);
  });
});

describe("timers", () => {
  it("logs start and end with merged data", () => {
    const t = startTimer("nav", "previewClose", "关闭", { kind: "nav", data: { a: 1 }, curl: "c" });
    const end = t.end("done", undefined, { b: 2 });
    const [start] = getLogs();
    expect(start).toMatchObject({ level: "debug", kind: "nav", phase: "start", message: "关闭", data: { a: 1 } });
    expect(end).toMatchObject({ level: "info", phase: "done", message: "previewClose done", data: { a: 1, b: 2 }, curl: "c" });
    expect(end.durationMs).toBeGreaterThanOrEqual(0);
    expect(t.fail()).toMatchObject({ level: "error", phase: "error", message: "previewClose error" });
  });
});

describe("curl lines", () => {
  const token = "abcdef0123456789";
  const cases: [string, Parameters<typeof buildCurl>[0], string][] = [
    ["plain GET", { url: "https://h/api?x=1" }, "curl -sS -X GET https://h/api?x=1"],
    ["url with a blank is quoted", { method: "post", url: "https://h/a b" }, "curl -sS -X POST 'https://h/a b'"],
    [
      "bearer token shortened",
      { url: "u", headers: { authorization: `Bearer ${token}` } },
      "curl -sS -X GET u -H 'authorization: Bearer abcdef…6789'",
    ],
    ["json body", { method: "PUT", url: "u", body: { a: 1 } }, `curl -sS -X PUT u --data-raw '{"a":1}'`],
  ];
  for (const [name, req, want] of cases) it(name, () => expect(buildCurl(req)).toBe(want));

  it("cuts a long body to 2000 characters", () => {
    const line = buildCurl({ url: "u", body: "x".repeat(2500) });
    expect(line.endsWith(` --data-raw '${"x".repeat(2000)}…'`)).toBe(true);
  });

  const quotes: [string, string][] = [
    ["a-b_c.d/e:f@g%h+i=j,k?l", "a-b_c.d/e:f@g%h+i=j,k?l"],
    ["it's", `'it'\\''s'`],
    ["a b", "'a b'"],
    ["", "''"],
    ["$(rm)", "'$(rm)'"],
  ];
  for (const [input, want] of quotes) it(`shellQuote ${JSON.stringify(input)}`, () => expect(shellQuote(input)).toBe(want));
});
