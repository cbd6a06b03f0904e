// Review keys: the time text must be the store's own, byte for byte, or a decision made on a
// candidate stops applying once the store has merged the same goal again.
import { describe, expect, it, vi } from "vitest";
import { eventKeyOf, eventsFileOf, flattenCandidates, legacyKeyOf, mediaCandidates, storeSeconds, type Candidate } from "../src/screens/workspace/review/keys";

/** The store's rounding worked out on the decimal expansion of the double: half to even. */
function storeSecondsExact(v: number): string {
  if (Object.is(v, -0)) return "-0.000";
  // 100 decimals hold the whole expansion of a double from 2^-11 on (the times below)
  const [int, frac = ""] = Math.abs(v).toFixed(100).split(".");
  let digits = BigInt(int! + frac.slice(0, 3));
  const rest = frac.slice(3);
  const half = rest[0] === "5" && /^5(0*)$/.test(rest);
  if (rest[0]! > "5" || (rest[0] === "5" && !half) || (half && digits % 2n === 1n)) digits += 1n;
  const text = digits.toString().padStart(4, "0");
  return `${v < 0 ? "-" : ""}${text.slice(0, -3)}.${text.slice(-3)}`;
}

describe("storeSeconds", () => {
  // Each right-hand side is what the store's key formatting (std::to_chars, fixed, three
  // decimals) printed for the left-hand double.
  const cases: [number, string][] = [
    [71.5, "71.500"],
    [7, "7.000"],
    [0, "0.000"],
    [-0, "-0.000"],
    [0.0625, "0.062"], // an exact tie goes to the even digit
    [0.1875, "0.188"],
    [2.0625, "2.062"],
    [-0.0625, "-0.062"],
    [-2.0625, "-2.062"],
    [0.3125, "0.312"],
    [0.4375, "0.438"],
    [8.0625, "8.062"],
    [1.0005, "1.000"], // just below the half in binary
    [10.0005, "10.001"], // just above it
    [0.0005, "0.001"],
    [0.0015, "0.002"],
    [0.0025, "0.003"],
    [1.2345, "1.234"],
    [2.5e-4, "0.000"],
    [12.3456, "12.346"],
    [59.9995, "59.999"],
    [3599.9995, "3599.999"],
    [123456.0005, "123456.000"],
    [86399.9999, "86400.000"],
    [0.999999, "1.000"],
    [0.1, "0.100"],
    [0.7, "0.700"],
    [1.005, "1.005"],
    [2.675, "2.675"],
    [600, "600.000"],
    [0.001, "0.001"],
    [-0.001, "-0.001"],
    [-0.0004, "-0.000"],
    [-1.5e-4, "-0.000"],
    [1e-300, "0.000"],
    [5e-324, "0.000"],
    [1e20, "100000000000000000000.000"],
    [1e21, "1000000000000000000000.000"],
    [1.5e22, "15000000000000000000000.000"],
    [9007199254740993, "9007199254740992.000"],
  ];
  it.each(cases)("%s → %s", (value, want) => {
    expect(storeSeconds(value)).toBe(want);
  });

  it("answers the same when asked again, in any order", () => {
    for (const [value, want] of [...cases].reverse()) expect(storeSeconds(value), String(value)).toBe(want);
    for (const [value, want] of cases) expect(storeSeconds(value), String(value)).toBe(want);
  });

  it("takes the exact (BigInt) road only at ties: a long list's keys are made quickly", () => {
    const spy = vi.spyOn(globalThis, "BigInt");
    try {
      const list = flattenCandidates([{ file: "events_D11_c.json", items: Array.from({ length: 2000 }, (_, i) => ({ video: "D11_c.mp4", t_sec: 1000.0625 + i * 0.3125 })) }]);
      const keys = list.map(eventKeyOf);
      // every other time is a tie of an odd sixteenth: 1000.0625 → 1000.062, 1000.375 → 1000.375
      expect(keys.slice(0, 3)).toEqual(["D11_c.mp4|t:1000.062", "D11_c.mp4|t:1000.375", "D11_c.mp4|t:1000.688"]);
      const ties = list.filter((c) => ((c.t_sec as number) * 16) % 2 === 1).length;
      expect(ties).toBe(1000);
      // the exact road takes three BigInt calls a time; the others none
      expect(spy.mock.calls.length).toBeLessThanOrEqual(ties * 3);
      expect(spy.mock.calls.length).toBeGreaterThan(0);
    } finally {
      spy.mockRestore();
    }
  });

  it("agrees with the exact rounding off the ties, over many times", () => {
    // thousandths and their neighbours one binary step away: where toFixed and the exact road could part
    for (let i = 0; i < 5000; i++) {
      const t = (i * 7919) / 1000 + 0.0005;
      for (const v of [t, -t, t * (1 + Number.EPSILON), t * (1 - Number.EPSILON)]) {
        const exact = storeSecondsExact(v);
        expect(storeSeconds(v), String(v)).toBe(exact);
      }
    }
  });

  it("differs from toFixed exactly where the store does", () => {
    // the page's own rounding would split these keys from the store's
    expect([(0.0625).toFixed(3), (-0).toFixed(3), (1e21).toFixed(3)]).toEqual(["0.063", "0.000", "1e+21"]);
  });
});

describe("eventKeyOf and legacyKeyOf", () => {
  const cases: [string, Candidate, string, string][] = [
    ["video and time", { video: "D09_a.mp4", t_sec: 71.5, _file: "events_D09_a.json", _i: 3 }, "D09_a.mp4|t:71.500", "events_D09_a.json|3"],
    ["a tie as the store writes it", { video: "a.mp4", t_sec: 0.0625, _file: "f", _i: 0 }, "a.mp4|t:0.062", "f|0"],
    ["negative zero", { video: "a.mp4", t_sec: -0, _file: "f", _i: 0 }, "a.mp4|t:-0.000", "f|0"],
    ["no video: file and index", { t_sec: 12, _file: "events_a.json", _i: 4 }, "events_a.json|4", "events_a.json|4"],
    ["empty video: file and index", { video: "", t_sec: 12, _file: "events_a.json", _i: 4 }, "events_a.json|4", "events_a.json|4"],
    ["time not finite: file and index", { video: "a.mp4", t_sec: Number.NaN, _file: "events_a.json", _i: 2 }, "events_a.json|2", "events_a.json|2"],
    ["time as text: file and index", { video: "a.mp4", t_sec: "5" as unknown as number, _file: "e.json", _i: 1 }, "e.json|1", "e.json|1"],
    ["older record's file and index", { t_sec: 3, eventsFile: "events_old.json", index: 7 }, "events_old.json|7", "events_old.json|7"],
    ["own tags win over older ones", { _file: "new.json", _i: 1, eventsFile: "old.json", index: 9 }, "new.json|1", "new.json|1"],
    ["no file, no index", { video: "a.mp4" }, "a.mp4|t:?", ""],
    ["file without index", { t_sec: 2.5, _file: "events_a.json" }, "events_a.json|t:2.500", ""],
    ["index not finite", { _file: "events_a.json", _i: Number.POSITIVE_INFINITY }, "events_a.json|t:?", ""],
    ["nothing at all", {}, "|t:?", ""],
  ];
  it.each(cases)("%s", (_name, c, event, legacy) => {
    expect(eventKeyOf(c)).toBe(event);
    expect(legacyKeyOf(c)).toBe(legacy);
  });
});

describe("eventsFileOf", () => {
  // the store's own table of safe stems
  it.each([
    ["match 1.mp4", "events_match_1.json"],
    ["/videos/a.b.mov", "events_a_b.json"],
    ["clip", "events_clip.json"],
    [".clip", "events__clip.json"],
    ["比赛.mp4", "events___.json"],
    ["", "events_media.json"],
    ["/", "events_media.json"],
    ["a/..", "events_media.json"],
    ["dir/x.mp4/", "events_x.json"],
    ["../../etc/passwd", "events_passwd.json"],
    ["⚽goal.mp4", "events__goal.json"],
  ])("%s", (video, file) => expect(eventsFileOf(video)).toBe(file));
});

describe("flattenCandidates", () => {
  it("tags every item with its file and index, files in answer order, and keeps one list per answer", () => {
    const files = [
      { file: "events_b.json", items: [{ video: "b.mp4", t_sec: 1 }, { video: "b.mp4", t_sec: 2 }] },
      { file: "events_a.json", items: [{ video: "a.mp4", t_sec: 9, _file: "stale", _i: 40 }] },
    ];
    const list = flattenCandidates(files);
    expect(list.map((c) => [c._file, c._i, c.t_sec])).toEqual([
      ["events_b.json", 0, 1],
      ["events_b.json", 1, 2],
      ["events_a.json", 0, 9],
    ]);
    expect(flattenCandidates(files)).toBe(list);
    expect(files[0].items[0]).not.toHaveProperty("_file");
  });
});

describe("mediaCandidates", () => {
  // a removed video's events file stays in out/; east.mp4 has been removed here
  const files = [
    { file: "events_west.json", items: [{ video: "west.mp4", t_sec: 1 }, { t_sec: 2 }] },
    { file: "events_east.json", items: [{ video: "east.mp4", t_sec: 3 }, { t_sec: 4 }] },
    // 东门 and 西门 write one events file; each item names its own video
    { file: "events___.json", items: [{ video: "东门.mp4", t_sec: 5 }, { video: "西门.mp4", t_sec: 6 }] },
  ];
  const cases: { what: string; names: string[]; times: number[] }[] = [
    { what: "every video there", names: ["west.mp4", "east.mp4", "东门.mp4", "西门.mp4"], times: [1, 2, 3, 4, 5, 6] },
    { what: "one removed", names: ["west.mp4", "东门.mp4", "西门.mp4"], times: [1, 2, 5, 6] },
    { what: "one of two sharing a file removed", names: ["west.mp4", "east.mp4", "西门.mp4"], times: [1, 2, 3, 4, 6] },
    { what: "none left", names: [], times: [] },
  ];
  it.each(cases)("$what", ({ names, times }) => {
    expect(mediaCandidates(files, names.map((name) => ({ name }))).map((c) => c.t_sec)).toEqual(times);
  });

  it("answers the same list while the answer and the media stand, the whole list when none is left out", () => {
    const media = [{ name: "west.mp4" }];
    const kept = mediaCandidates(files, media);
    expect(mediaCandidates(files, media)).toBe(kept);
    const all = [{ name: "west.mp4" }, { name: "east.mp4" }, { name: "东门.mp4" }, { name: "西门.mp4" }];
    expect(mediaCandidates(files, all)).toBe(flattenCandidates(files));
  });
});
