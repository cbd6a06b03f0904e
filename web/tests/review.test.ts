// The review model: loading and legacy keys, statuses, windows and their bounds, undo and
// redo, and the saves of the review state.
import { afterEach, describe, expect, it, vi } from "vitest";
import type { EventsFile, HistoryEntry, Json, ReviewState } from "../src/backend/records";
import { ReviewModel, type ReviewDeps } from "../src/screens/workspace/review/review";
import { historyOf } from "../src/screens/workspace/history/state";
import { eventKeyOf, flattenCandidates, type Candidate } from "../src/screens/workspace/review/keys";
import {
  allWindowsConfirmed,
  countsOf,
  defaultWindow,
  exportableCandidates,
  filterCandidates,
  isSuspectNoBall,
  loadReview,
  MAX_VIDEO_SEC,
  normaliseWindow,
  pickByStatus,
  reviewCounts,
  reviewStatus,
  statusLettersOf,
  storedForm,
  untrimmedConfirmedKeys,
  type ClipWindow,
  type ReviewData,
} from "../src/screens/workspace/review/state";
import { getReviewSource } from "../src/screens/workspace/context";
import { fakeWorkspace, media } from "./fakeWorkspace";

// the passes over every candidate's status, counted (each still does what it does)
vi.mock("../src/screens/workspace/review/state", async (importOriginal) => {
  const real = await importOriginal<typeof import("../src/screens/workspace/review/state")>();
  return { ...real, pickByStatus: vi.fn(real.pickByStatus), countsOf: vi.fn(real.countsOf), statusLettersOf: vi.fn(real.statusLettersOf) };
});

const A = "events_D09_a.json";
const eventsOf = (...items: Candidate[]): EventsFile[] => [{ file: A, items }];
const goal = (t: number, extra: Candidate = {}): Candidate => ({ video: "D09_a.mp4", t_sec: t, ...extra });

interface Saved {
  confirmed: string[];
  rejected: string[];
  clips: { [key: string]: Json };
}

/** A store that answers when told to, and a toast that records. */
function harness(events: EventsFile[], opts: { items?: ReturnType<typeof media>[] } = {}) {
  const ws = fakeWorkspace({ events, items: opts.items });
  const toasts: string[] = [];
  const sent: Saved[] = [];
  const stored: { value: Saved | null } = { value: null };
  const waiting: { resolve: () => void; reject: (e: unknown) => void }[] = [];
  let hold = false;
  let failWith: string | null = null;
  let answerWith: ((payload: Record<string, unknown>) => unknown) | null = null;
  const named: string[][] = [];
  const history: Json[] = [];
  const deps: ReviewDeps = {
    saveReviewState(payload) {
      const copy = JSON.parse(JSON.stringify({ confirmed: payload.confirmed, rejected: payload.rejected, clips: payload.clips })) as Saved;
      sent.push(copy);
      named.push([...payload.changed]);
      if (failWith !== null) return Promise.reject(failWith);
      if (answerWith) return Promise.resolve(answerWith(JSON.parse(JSON.stringify(payload)) as Record<string, unknown>));
      if (!hold) {
        stored.value = copy;
        return Promise.resolve({ ok: true });
      }
      return new Promise((resolve, reject) =>
        waiting.push({
          resolve: () => {
            stored.value = copy;
            resolve({ ok: true });
          },
          reject,
        }),
      );
    },
    appendHistory(payload) {
      history.unshift(payload.entry);
      return Promise.resolve(history.slice() as HistoryEntry[]);
    },
    toast: (m) => void toasts.push(m),
    now: () => new Date(Date.UTC(2026, 0, 2, 3, 4, 5)),
    random: () => 0.5,
  };
  const model = new ReviewModel(ws, deps);
  return {
    ws,
    model,
    toasts,
    sent,
    stored,
    history,
    waiting,
    hold: (on: boolean) => void (hold = on),
    fail: (text: string | null) => void (failWith = text),
    answer: (f: (payload: Record<string, unknown>) => unknown) => void (answerWith = f),
    named,
    list: () => flattenCandidates(ws.state.events),
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => {
  document.body.innerHTML = "";
});

describe("loading", () => {
  const list = flattenCandidates(eventsOf(goal(10), goal(20), goal(30)));
  const cases: [string, ReviewState | null, { confirmed: string[]; rejected: string[]; clips: string[] }][] = [
    ["no stored state", null, { confirmed: [], rejected: [], clips: [] }],
    [
      "event keys as they stand",
      { confirmed: ["D09_a.mp4|t:10.000"], rejected: ["D09_a.mp4|t:20.000"], clips: {} },
      { confirmed: ["D09_a.mp4|t:10.000"], rejected: ["D09_a.mp4|t:20.000"], clips: [] },
    ],
    [
      "legacy keys also hold the event key",
      { confirmed: [`${A}|0`], rejected: [`${A}|2`], clips: {} },
      { confirmed: [`${A}|0`, "D09_a.mp4|t:10.000"], rejected: [`${A}|2`, "D09_a.mp4|t:30.000"], clips: [] },
    ],
    [
      "a window under a legacy key moves to the event key",
      { confirmed: [`${A}|1`], rejected: [], clips: { [`${A}|1`]: { start: 10, end: 30, goalT: 20, trimmed: true } } },
      { confirmed: [`${A}|1`, "D09_a.mp4|t:20.000"], rejected: [], clips: ["D09_a.mp4|t:20.000"] },
    ],
    [
      "unless the event key has one already",
      { confirmed: [], rejected: [], clips: { [`${A}|1`]: { start: 1, end: 2 }, "D09_a.mp4|t:20.000": { start: 15, end: 25 } } },
      { confirmed: [], rejected: [], clips: [`${A}|1`, "D09_a.mp4|t:20.000"] },
    ],
    [
      "keys of candidates that are gone stay, entries become text",
      { confirmed: ["gone.mp4|t:1.000", 7], rejected: [], clips: { "gone.mp4|t:1.000": { start: 0, end: 5 } } },
      { confirmed: ["gone.mp4|t:1.000", "7"], rejected: [], clips: ["gone.mp4|t:1.000"] },
    ],
    ["clips that are no object", { confirmed: [], rejected: [], clips: [1, 2] as unknown as undefined }, { confirmed: [], rejected: [], clips: [] }],
  ];
  it.each(cases)("%s", (_name, stored, want) => {
    const data = loadReview(stored, list);
    expect([...data.confirmed]).toEqual(want.confirmed);
    expect([...data.rejected]).toEqual(want.rejected);
    expect([...data.clips.keys()].sort()).toEqual([...want.clips].sort());
  });

  it("a save writes legacy keys back as event keys and leaves unknown keys unchanged", () => {
    const data = loadReview({ confirmed: [`${A}|0`, "gone.mp4|t:1.000", `${A}|0`], rejected: [`${A}|2`], clips: { [`${A}|0`]: { start: 0, end: 20, goalT: 10, trimmed: false } } }, list);
    expect(storedForm(data, list)).toEqual({
      confirmed: ["D09_a.mp4|t:10.000", "gone.mp4|t:1.000"],
      rejected: ["D09_a.mp4|t:30.000"],
      clips: { "D09_a.mp4|t:10.000": { start: 0, end: 20, goalT: 10, trimmed: false } },
    });
  });

  it("is the frame's review source, and its summary feeds the guide", () => {
    const ws = fakeWorkspace({ events: eventsOf(goal(10), goal(20), goal(30), goal(40)) });
    const trimmed = { start: 0, end: 20, goalT: 10, trimmed: true };
    getReviewSource()?.load(ws, { confirmed: ["D09_a.mp4|t:10.000", "D09_a.mp4|t:20.000", `${A}|2`], rejected: [], clips: { "D09_a.mp4|t:10.000": trimmed } });
    // three confirmed, one of them with a confirmed window: "还剩 2 段未确认"
    expect(getReviewSource()?.summary(ws)).toEqual({ detected: 4, confirmed: 3, readyForExport: 1, pending: 1 });
  });

  it("a later scan finding the same goal again keeps the decision", () => {
    const first = flattenCandidates(eventsOf(goal(71.5)));
    const data = loadReview({ confirmed: [], rejected: ["D09_a.mp4|t:71.500"] }, first);
    const again = flattenCandidates([{ file: A, items: [goal(12), goal(71.5, { score: 0.9 })] }]);
    expect(filterCandidates(data, again, "active").map((c) => c.t_sec)).toEqual([12]);
  });
});

describe("a removed video", () => {
  const B = "events_D09_b.json";
  const events: EventsFile[] = [
    { file: A, items: [goal(10), goal(20)] },
    { file: B, items: [{ video: "D09_b.mp4", t_sec: 5 }, { t_sec: 7 }] },
  ];

  it("takes its candidates out of the review and keeps their decisions for a restore", async () => {
    const h = harness(events, { items: [media("D09_a.mp4"), media("D09_b.mp4")] });
    h.model.load({ confirmed: ["D09_b.mp4|t:5.000", `${B}|1`], rejected: [], clips: {} });
    expect(h.model.candidates().map((c) => c.t_sec)).toEqual([10, 20, 5, 7]);

    const project = h.ws.state.project;
    h.ws.state.project = { ...project, media: [media("D09_a.mp4")] };
    expect(h.model.candidates().map((c) => c.t_sec)).toEqual([10, 20]);
    expect(h.model.summary()).toMatchObject({ detected: 2, confirmed: 0 });
    // a decision on what is left is saved with those of the removed video as they were
    const first = h.model.candidates()[0]!;
    await h.model.applyReviewAction("confirm", first, { ...h.model.windowOf(first), trimmed: false });
    expect(h.stored.value?.confirmed.sort()).toEqual(["D09_a.mp4|t:10.000", "D09_b.mp4|t:5.000", `${B}|1`].sort());

    h.ws.state.project = project;
    expect(h.model.candidates().map((c) => c.t_sec)).toEqual([10, 20, 5, 7]);
    expect(h.model.summary()).toMatchObject({ detected: 4, confirmed: 3 });
  });
});

describe("statuses, filters and counts", () => {
  const list = flattenCandidates(
    eventsOf(
      goal(1),
      goal(2, { suspect_no_ball: true }),
      goal(3, { reason: "net_z=0.4" }),
      goal(4, { reason: "net_z=0.4 crossed" }),
      goal(5, { reason: "net_z=0.4", ball_in: true }),
      goal(6, { reason: "motion no_ball seen" }),
      goal(7, { reason: "no_balls" }),
      goal(8, { flag: "疑似没足球" }),
      goal(9, { ball_evidence: false }),
    ),
  );
  const data: ReviewData = loadReview({ confirmed: ["D09_a.mp4|t:1.000", "D09_a.mp4|t:2.000", "D09_a.mp4|t:3.000"], rejected: ["D09_a.mp4|t:3.000", "D09_a.mp4|t:9.000"] }, list);

  it("the suspect test", () => {
    expect(list.map(isSuspectNoBall)).toEqual([false, true, true, false, false, true, false, true, true]);
  });

  it("rejected wins over confirmed", () => {
    expect(list.map((c) => reviewStatus(data, c))).toEqual(["confirmed", "confirmed", "rejected", "pending", "pending", "pending", "pending", "pending", "rejected"]);
  });

  const filters: ["active" | "suspect" | "confirmed" | "rejected", number[]][] = [
    ["active", [4, 5, 6, 7, 8]],
    ["suspect", [2, 3, 6, 8, 9]],
    ["confirmed", [1, 2]],
    ["rejected", [3, 9]],
  ];
  it.each(filters)("filter %s keeps list order", (filter, want) => {
    expect(filterCandidates(data, list, filter).map((c) => c.t_sec)).toEqual(want);
  });

  it("counts", () => {
    expect(reviewCounts(data, list)).toEqual({ pending: 5, confirmed: 2, rejected: 2, suspect: 5, suspectPending: 2, total: 9 });
  });

  it("derived lists: untrimmed keys, all windows confirmed, exportable by event key only", () => {
    const l = flattenCandidates(eventsOf(goal(10), goal(20), goal(30)));
    const w = (trimmed: boolean) => ({ start: 0, end: 1, goalT: 0, trimmed });
    const d = loadReview({ confirmed: ["D09_a.mp4|t:10.000", `${A}|1`, "gone|t:1.000"], rejected: ["gone|t:1.000"], clips: { "D09_a.mp4|t:10.000": w(true) } }, l);
    expect(untrimmedConfirmedKeys(d)).toEqual([`${A}|1`, "D09_a.mp4|t:20.000"]);
    expect(allWindowsConfirmed(d)).toBe(false);
    d.clips.set("D09_a.mp4|t:20.000", w(true));
    d.confirmed.delete(`${A}|1`);
    expect(allWindowsConfirmed(d)).toBe(true);
    expect(exportableCandidates(d, l).map((c) => c.t_sec)).toEqual([10, 20]);
    expect(allWindowsConfirmed(loadReview({ confirmed: ["x"], rejected: ["x"] }, l))).toBe(false);
  });

  it("a candidate held under its legacy and its event key counts once, before any save", () => {
    const l = flattenCandidates(eventsOf(goal(10), goal(20)));
    const d = loadReview({ confirmed: [`${A}|0`, `${A}|1`], rejected: [`${A}|1`], clips: { [`${A}|0`]: { start: 0, end: 20, goalT: 10, trimmed: true } } }, l);
    expect(untrimmedConfirmedKeys(d, l)).toEqual([]);
    expect(allWindowsConfirmed(d, l)).toBe(true);
    d.clips.set("D09_a.mp4|t:10.000", { start: 0, end: 20, goalT: 10, trimmed: false });
    expect(untrimmedConfirmedKeys(d, l)).toEqual(["D09_a.mp4|t:10.000"]);
  });
});

describe("a decision on a long list", () => {
  // Counts the model's reads of each candidate's fields: a decision must work every status out
  // once for all the lists, counts and marks drawn after it, and read no suspect hint again.
  function counted(n: number) {
    const h = harness(eventsOf(...Array.from({ length: n }, (_, i) => goal(1 + i * 0.5, { reason: i % 3 ? "net_z=2.0 crossed" : "net_z=2.0" }))));
    const reads = { index: 0, reason: 0 };
    for (const c of h.list()) {
      const index = c._i;
      const reason = c.reason;
      Object.defineProperty(c, "_i", { get: () => (reads.index++, index), configurable: true });
      Object.defineProperty(c, "reason", { get: () => (reads.reason++, reason), configurable: true });
    }
    return { h, reads };
  }
  const drawAfterADecision = (m: ReviewModel) => [m.counts(), m.filter("active"), m.filter("confirmed"), m.filter("suspect"), m.statusLetters(), m.summary()];

  it("reads each candidate for its status once, and its suspect hint never again", async () => {
    const { h, reads } = counted(400);
    drawAfterADecision(h.model);
    const [first] = h.list();
    reads.index = 0;
    reviewStatus(h.model.data, first!);
    const perStatus = reads.index;
    reads.index = 0;
    eventKeyOf(first!);
    const perKey = reads.index;

    await h.model.applyReviewAction("confirm", first!, { ...h.model.windowOf(first!), trimmed: false });
    reads.index = reads.reason = 0;
    const drawn = drawAfterADecision(h.model);
    // one status pass, and one pass over the keys for the exportable ones
    expect(reads.index).toBeLessThanOrEqual((perStatus + perKey) * 400);
    expect(reads.reason).toBe(0);
    expect(drawn[0]).toMatchObject({ total: 400, confirmed: 1, pending: 399, suspect: 134, suspectPending: 133 });
    expect((drawn[2] as readonly Candidate[]).map((c) => c.t_sec)).toEqual([1]);
    expect((drawn[4] as string).slice(0, 3)).toBe("cpp");
  });

  it("works out again only the candidate a decision, its save, an undo and a trim name", async () => {
    const { h, reads } = counted(400);
    drawAfterADecision(h.model);
    const list = h.list();
    const [first, second] = [list[0]!, list[7]!];
    // the keys a save writes are made once for the list
    await h.model.applyReviewAction("confirm", list[9]!, { ...h.model.windowOf(list[9]!), trimmed: false });
    await h.model.undoReviewAction();
    reads.index = reads.reason = 0;
    await h.model.applyReviewAction("confirm", first, { ...h.model.windowOf(first), trimmed: false });
    await h.model.applyReviewAction("reject", second);
    let drawn = drawAfterADecision(h.model);
    expect(drawn[0]).toMatchObject({ total: 400, confirmed: 1, rejected: 1, pending: 398 });
    expect((drawn[4] as string).slice(0, 8)).toBe("cppppppr");
    await h.model.undoReviewAction();
    h.model.setClipWindow(first, { ...h.model.windowOf(first), trimmed: true });
    await h.model.persistReviewState();
    drawn = drawAfterADecision(h.model);
    expect(drawn[0]).toMatchObject({ confirmed: 1, rejected: 0, pending: 399 });
    expect(h.model.exportableCandidates()).toEqual([first]);
    // a few reads for the named candidates, none for the other 398
    expect(reads.index).toBeLessThan(40);
    expect(reads.reason).toBe(0);
  });
});

describe("what is drawn from every status, after a change on a long list", () => {
  const passes = [pickByStatus, countsOf, statusLettersOf].map((f) => vi.mocked(f));
  const FILTERS = ["active", "confirmed", "rejected", "suspect"] as const;
  /** What a redraw reads of the model, and the same worked out from its decisions over the list. */
  const drawnBy = (m: ReviewModel) => ({ counts: m.counts(), letters: m.statusLetters(), ...Object.fromEntries(FILTERS.map((f) => [f, m.filter(f)])) });
  const workedOut = (m: ReviewModel, list: readonly Candidate[]) => ({
    counts: reviewCounts(m.data, list),
    letters: list.map((c) => reviewStatus(m.data, c)[0]).join(""),
    ...Object.fromEntries(FILTERS.map((f) => [f, filterCandidates(m.data, list, f)])),
  });

  it("moves only the candidates a change names: decisions, their saves, undo, redo and trims make no pass over the 2,000", async () => {
    const h = harness(eventsOf(...Array.from({ length: 2000 }, (_, i) => goal(1 + i * 0.25, { reason: i % 3 ? "net_z=2.0 crossed" : "net_z=2.0" }))));
    const m = h.model;
    const list = h.list();
    const drawn = () => drawnBy(m);
    const worked = () => workedOut(m, list);
    const confirm = (c: Candidate) => () => m.applyReviewAction("confirm", c, { ...m.windowOf(c), trimmed: false });
    const steps: [string, () => Promise<unknown>][] = [
      ["a confirm", confirm(list[5]!)],
      ["a confirm of the first, a suspect one", confirm(list[0]!)],
      ["a reject of the last", () => m.applyReviewAction("reject", list[1999]!)],
      ["a confirmed one rejected", () => m.applyReviewAction("reject", list[5]!)],
      ["a restore", () => m.applyReviewAction("restore", list[5]!)],
      ["an undo", () => m.undoReviewAction()],
      ["a redo", () => m.redoReviewAction()],
      ["a confirm between two confirmed", confirm(list[3]!)],
      ["a trim, saved", () => (m.setClipWindow(list[0]!, { ...m.windowOf(list[0]!), trimmed: true }), m.persistReviewState())],
    ];
    expect(drawn()).toEqual(worked());
    for (const [what, step] of steps) {
      for (const p of passes) p.mockClear();
      await step();
      expect(drawn(), what).toEqual(worked());
      expect(passes.map((p) => p.mock.calls.length), what).toEqual([0, 0, 0]);
    }
    expect(m.counts()).toMatchObject({ confirmed: 2, rejected: 1, pending: 1997, suspect: 667, suspectPending: 665 });
    expect(m.filter("confirmed").map((c) => c.t_sec)).toEqual([1, 1.75]);
  });

  it("a candidate decided under its legacy key, and two candidates under one key, move as worked out anew", async () => {
    const B = "events_D09_b.json";
    const h = harness([...eventsOf(...Array.from({ length: 300 }, (_, i) => goal(1 + i))), { file: B, items: [goal(2), goal(400)] }]);
    const m = h.model;
    m.load({ confirmed: [`${A}|0`], rejected: [`${B}|1`] });
    const list = h.list();
    const drawn = () => drawnBy(m);
    const worked = () => workedOut(m, list);
    const steps: [string, () => Promise<unknown>][] = [
      ["the legacy one rejected", () => m.applyReviewAction("reject", list[0]!)],
      ["restored", () => m.applyReviewAction("restore", list[0]!)],
      ["one of two under one key confirmed", () => m.applyReviewAction("confirm", list[300]!)],
      ["the other rejected", () => m.applyReviewAction("reject", list[1]!)],
      ["undone", () => m.undoReviewAction()],
      ["undone again", () => m.undoReviewAction()],
      ["and again", () => m.undoReviewAction()],
    ];
    expect(drawn()).toEqual(worked());
    for (const [what, step] of steps) {
      await step();
      expect(drawn(), what).toEqual(worked());
    }
    expect(m.statusLetters().slice(0, 2)).toBe("rp");
  });

  it("a list of other candidates is worked out anew", async () => {
    const h = harness(eventsOf(goal(10), goal(20)));
    const m = h.model;
    await m.applyReviewAction("confirm", h.list()[1]!, { ...m.windowOf(h.list()[1]!), trimmed: false });
    expect(m.filter("confirmed").map((c) => c.t_sec)).toEqual([20]);
    h.ws.state.events = eventsOf(goal(20), goal(30));
    expect(m.filter("confirmed").map((c) => c.t_sec)).toEqual([20]);
    expect(m.statusLetters()).toBe("cp");
  });
});

describe("clip windows", () => {
  const defaults: [string, number, number, ClipWindow][] = [
    ["a goal at 3 s starts at 0", 3, Infinity, { start: 0, end: 13, goalT: 3, trimmed: false }],
    ["a goal at 71.5 s", 71.5, Infinity, { start: 61.5, end: 81.5, goalT: 71.5, trimmed: false }],
    ["4 s before the end of a known video ends at its end", 96, 100, { start: 86, end: 100, goalT: 96, trimmed: false }],
    ["past the known end keeps one second", 120, 100, { start: 110, end: 111, goalT: 120, trimmed: false }],
  ];
  it.each(defaults)("default: %s", (_name, t, bound, want) => {
    expect(defaultWindow(t, bound)).toEqual(want);
  });

  const normal: [string, unknown, number, ClipWindow][] = [
    ["whole window kept", { start: 5, end: 25, goalT: 15, trimmed: true }, Infinity, { start: 5, end: 25, goalT: 15, trimmed: true }],
    ["negative start", { start: -3, end: 10, goalT: 2 }, Infinity, { start: 0, end: 10, goalT: 2, trimmed: false }],
    ["end before start", { start: 8, end: 5, goalT: 6 }, Infinity, { start: 8, end: 8.2, goalT: 6, trimmed: false }],
    ["missing end", { start: 4 }, Infinity, { start: 4, end: 4.2, goalT: 4, trimmed: false }],
    ["missing everything", {}, Infinity, { start: 0, end: 0.2, goalT: 0, trimmed: false }],
    ["not an object", "x", Infinity, { start: 0, end: 0.2, goalT: 0, trimmed: false }],
    ["goal instant 0 becomes the start", { start: 3, end: 9, goalT: 0 }, Infinity, { start: 3, end: 9, goalT: 3, trimmed: false }],
    ["trimmed read as a boolean", { start: 1, end: 9, goalT: 5, trimmed: "yes" }, Infinity, { start: 1, end: 9, goalT: 5, trimmed: false }],
    ["cut at a known length", { start: 90, end: 110, goalT: 100, trimmed: true }, 100, { start: 90, end: 100, goalT: 100, trimmed: true }],
    ["wholly past a known length keeps the minimum", { start: 120, end: 130, goalT: 125 }, 100, { start: 99.8, end: 100, goalT: 125, trimmed: false }],
  ];
  it.each(normal)("normalised: %s", (_name, stored, bound, want) => {
    const got = normaliseWindow(stored, bound);
    expect({ ...got, start: +got.start.toFixed(6), end: +got.end.toFixed(6) }).toEqual(want);
  });

  // Stored windows are made sane when read: inside the video (a week while its length is not
  // known), at least the minimum long, or dropped.
  const stored: [string, Json, number | null, ClipWindow | null][] = [
    ["a whole window stays as it is", { start: 5, end: 25, goalT: 15, trimmed: true }, 180, { start: 5, end: 25, goalT: 15, trimmed: true }],
    ["far beyond any video", { start: 1e308, end: 1.7e308, goalT: 15, trimmed: true }, null, null],
    ["all of time, in a video of unknown length", { start: -1e308, end: 1e308, goalT: 15 }, null, { start: 0, end: MAX_VIDEO_SEC, goalT: 15, trimmed: false }],
    ["all of time, in a 180 s video", { start: -1e308, end: 1e308, goalT: 15, trimmed: true }, 180, { start: 0, end: 180, goalT: 15, trimmed: true }],
    ["past the end of a 180 s video", { start: 5000, end: 5020, goalT: 5010 }, 180, null],
    ["over the end of a 180 s video", { start: 170, end: 400, goalT: 175, trimmed: true }, 180, { start: 170, end: 180, goalT: 175, trimmed: true }],
    ["a goal instant outside the video becomes the candidate's", { start: 5, end: 25, goalT: 1e9, trimmed: true }, 180, { start: 5, end: 25, goalT: 15, trimmed: true }],
    ["times that are text", { start: "Infinity", end: 20 }, 180, null],
    ["no end", { start: 10, end: null }, 180, null],
    ["shorter than the minimum", { start: 10, end: 10.1 }, 180, null],
    ["reversed", { start: 30, end: 10 }, 180, null],
    ["no object", [1, 2], 180, null],
  ];
  it.each(stored)("read: %s", (_name, value, length, want) => {
    const list = flattenCandidates(eventsOf(goal(15)));
    const key = eventKeyOf(list[0]!);
    const repairs = { changed: [] as string[], dropped: [] as { key: string; value: Json }[] };
    const data = loadReview({ confirmed: [key], rejected: [], clips: { [key]: value } }, list, () => length, repairs);
    expect(data.clips.get(key) ?? null).toEqual(want);
    expect(repairs.dropped).toEqual(want ? [] : [{ key, value }]);
    expect(repairs.changed).toEqual(want && _name.startsWith("a whole") ? [] : [key]);
  });

  it("a window dropped when read is noted in the log, and the next save writes what reading made of the windows", async () => {
    const { getLogs } = await import("../src/core/applog");
    const h = harness(eventsOf(goal(15), goal(40)));
    const [g15, g40] = h.list().map(eventKeyOf);
    h.model.load({ confirmed: [g15!, g40!], rejected: [], clips: { [g15!]: { start: 1e308, end: 1.7e308 }, [g40!]: { start: 30, end: 1e308, goalT: 40, trimmed: true } } });
    expect(getLogs().some((r) => r.event === "windowDropped" && r.message?.includes(g15!))).toBe(true);
    await h.model.persistReviewState();
    expect(h.named[0]?.sort()).toEqual([g15!, g40!].sort());
    expect(h.sent[0]!.clips).toEqual({ [g40!]: { start: 30, end: MAX_VIDEO_SEC, goalT: 40, trimmed: true } });
    // the video's length learnt later: its windows come inside it, and the next save says so
    h.ws.time(0, 180);
    expect(h.model.data.clips.get(g40!)).toEqual({ start: 30, end: 180, goalT: 40, trimmed: true });
    await h.model.persistReviewState();
    expect(h.named[1]).toEqual([g40]);
  });

  it("only the candidate's own video's reported length bounds its window", async () => {
    const events: EventsFile[] = [
      { file: A, items: [goal(595), goal(45)] },
      { file: "events_D14_b.json", items: [{ video: "D14_b.mp4", t_sec: 595 }] },
    ];
    const h = harness(events, { items: [media("D09_a.mp4"), media("D14_b.mp4")] });
    const [a595, a45, b595] = h.list();
    // the preview has not reported: 600 s is a placeholder, not a length
    expect(h.ws.preview.duration).toBe(600);
    expect(h.model.ensureClipWindow(a595).end).toBe(605);
    await h.model.persistReviewState();
    expect(h.stored.value?.clips["D09_a.mp4|t:595.000"]).toMatchObject({ start: 585, end: 605 });

    // the preview of D09_a reports 50 s: its own candidates are bound by it, D14_b's are not
    h.ws.time(0, 50);
    expect(h.model.ensureClipWindow(a45)).toEqual({ start: 35, end: 50, goalT: 45, trimmed: false });
    expect(h.model.ensureClipWindow(b595).end).toBe(605);
    // another video chosen: its placeholder does not touch D09_a's known length
    h.ws.selectMedia("D14_b.mp4");
    expect(h.ws.preview.durationKnown).toBe(false);
    expect(h.model.ensureClipWindow(b595).end).toBe(605);
    expect(h.model.videoLength(a45)).toBe(50);
    h.ws.time(0, 700);
    expect(h.model.ensureClipWindow(b595).end).toBe(605);
    h.ws.time(0, 598);
    expect(h.model.ensureClipWindow(b595)).toEqual({ start: 585, end: 598, goalT: 595, trimmed: false });
  });
});

describe("actions, undo and redo", () => {
  // Each case: what is done to the goal at 30 s, then what the store holds after the undo and
  // after the redo. A redo gives back exactly what its undo took, the window included, and an
  // undo after a redo what that redo took.
  const W = (start: number, end: number, trimmed: boolean) => ({ start, end, goalT: 30, trimmed });
  const KEY = "D09_a.mp4|t:30.000";
  // a step is an undo, a redo or a window set on the trim panel (no review action)
  // every case confirms the goal as the review screen does, then sets the windows (and rejects)
  const cases: { name: string; windows: ClipWindow[]; reject?: boolean; steps: ("undo" | "redo" | ClipWindow)[]; want: Saved[] }[] = [
    {
      name: "confirm, marks, undo, redo: the marked window comes back",
      windows: [W(25, 40, false), W(25, 33, false)],
      steps: ["undo", "redo"],
      want: [{ confirmed: [], rejected: [], clips: {} }, { confirmed: [KEY], rejected: [], clips: { [KEY]: W(25, 33, false) } }],
    },
    {
      name: "a confirmed window comes back confirmed",
      windows: [W(22, 36, true)],
      steps: ["undo", "redo"],
      want: [{ confirmed: [], rejected: [], clips: {} }, { confirmed: [KEY], rejected: [], clips: { [KEY]: W(22, 36, true) } }],
    },
    {
      name: "confirm untouched: the default window comes back",
      windows: [],
      steps: ["undo", "redo"],
      want: [{ confirmed: [], rejected: [], clips: {} }, { confirmed: [KEY], rejected: [], clips: { [KEY]: W(20, 40, false) } }],
    },
    {
      name: "a reject undone gives back the trimmed window; its redo rejects again",
      windows: [W(26, 35, true)],
      reject: true,
      steps: ["undo", "redo", "undo"],
      want: [
        { confirmed: [KEY], rejected: [], clips: { [KEY]: W(26, 35, true) } },
        { confirmed: [], rejected: [KEY], clips: {} },
        { confirmed: [KEY], rejected: [], clips: { [KEY]: W(26, 35, true) } },
      ],
    },
    {
      name: "a window changed after the redo is what the next undo and redo keep",
      windows: [],
      steps: ["undo", "redo", W(28, 31, false), "undo", "redo"],
      want: [
        { confirmed: [], rejected: [], clips: {} },
        { confirmed: [KEY], rejected: [], clips: { [KEY]: W(20, 40, false) } },
        { confirmed: [], rejected: [], clips: {} },
        { confirmed: [KEY], rejected: [], clips: { [KEY]: W(28, 31, false) } },
      ],
    },
  ];
  it.each(cases)("$name", async ({ windows, reject, steps, want }) => {
    const h = harness(eventsOf(goal(30)));
    const [c] = h.list();
    await h.model.applyReviewAction("confirm", c, { ...h.model.windowOf(c), trimmed: false });
    for (const w of windows) h.model.setClipWindow(c, w);
    if (reject) await h.model.applyReviewAction("reject", c);
    await h.model.persistReviewState();
    const got: (Saved | null)[] = [];
    for (const step of steps) {
      if (typeof step === "object") {
        h.model.setClipWindow(c, step);
        await h.model.persistReviewState();
        continue;
      }
      await (step === "undo" ? h.model.undoReviewAction() : h.model.redoReviewAction());
      got.push(h.stored.value);
    }
    expect(got).toEqual(want);
  });

  it("undo and redo say what they did", async () => {
    const h = harness(eventsOf(goal(30)));
    const [c] = h.list();
    await h.model.applyReviewAction("confirm", c, { ...h.model.windowOf(c), trimmed: false });
    await h.model.undoReviewAction();
    await h.model.redoReviewAction();
    expect(h.toasts).toEqual(["已撤回：确认进球 · 00:30.0", "已重做：确认进球 · 00:30.0"]);
  });

  it("reject drops the window; restore brings the candidate back to pending without one", async () => {
    const h = harness(eventsOf(goal(30)));
    const [c] = h.list();
    await h.model.applyReviewAction("confirm", c, h.model.ensureClipWindow(c));
    await h.model.applyReviewAction("reject", c);
    expect(h.stored.value).toEqual({ confirmed: [], rejected: ["D09_a.mp4|t:30.000"], clips: {} });
    await h.model.applyReviewAction("restore", c);
    expect(h.model.status(c)).toBe("pending");
    expect(h.stored.value).toEqual({ confirmed: [], rejected: [], clips: {} });
    expect(h.model.ensureClipWindow(c)).toEqual({ start: 20, end: 40, goalT: 30, trimmed: false });
  });

  it("a candidate confirmed under its legacy key is pending after reject and restore", async () => {
    const h = harness(eventsOf(goal(30)));
    h.model.load({ confirmed: [`${A}|0`], rejected: [] });
    const [c] = h.list();
    expect(h.model.status(c)).toBe("confirmed");
    await h.model.applyReviewAction("reject", c);
    await h.model.applyReviewAction("restore", c);
    expect(h.model.status(c)).toBe("pending");
    expect(h.stored.value).toEqual({ confirmed: [], rejected: [], clips: {} });
    await h.model.undoReviewAction();
    await h.model.undoReviewAction();
    expect(h.model.status(c)).toBe("confirmed");
    expect(h.stored.value?.confirmed).toEqual(["D09_a.mp4|t:30.000"]);
  });

  it("keeps 40 steps: 45 actions undo back to the fifth, redo forward to the last", async () => {
    const items = Array.from({ length: 45 }, (_, i) => goal(i + 1));
    const h = harness(eventsOf(...items));
    const list = h.list();
    const keysAfter: string[][] = [];
    for (const c of list) {
      await h.model.applyReviewAction(c.t_sec! % 3 === 0 ? "reject" : "confirm", c);
      keysAfter.push([...h.model.data.confirmed, "|", ...h.model.data.rejected]);
    }
    expect(h.model.stack.undo).toHaveLength(40);
    for (let i = 0; i < 40; i++) expect(await h.model.undoReviewAction()).not.toBeNull();
    expect(await h.model.undoReviewAction()).toBeNull();
    expect(h.toasts.at(-1)).toBe("没有可撤回的复核操作");
    expect([...h.model.data.confirmed, "|", ...h.model.data.rejected].sort()).toEqual([...keysAfter[4]].sort());
    expect(list.slice(5).every((c) => h.model.status(c) === "pending")).toBe(true);

    for (let i = 0; i < 40; i++) expect(await h.model.redoReviewAction()).not.toBeNull();
    expect(await h.model.redoReviewAction()).toBeNull();
    expect(h.toasts.at(-1)).toBe("没有可重做的复核操作");
    expect([...h.model.data.confirmed, "|", ...h.model.data.rejected].sort()).toEqual([...keysAfter[44]].sort());
    expect(h.stored.value?.confirmed).toHaveLength(30);
    expect(h.stored.value?.rejected).toHaveLength(15);
  });

  it("a new action empties the redo list", async () => {
    const h = harness(eventsOf(goal(1), goal(2)));
    const [a, b] = h.list();
    await h.model.applyReviewAction("confirm", a);
    await h.model.undoReviewAction();
    expect(h.model.canRedo).toBe(true);
    await h.model.applyReviewAction("reject", b);
    expect(h.model.canRedo).toBe(false);
    expect(await h.model.redoReviewAction()).toBeNull();
  });

  it("writes one history record per action, undo and redo, and keeps the answer for the history panel", async () => {
    const h = harness(eventsOf(goal(71.5)));
    const [c] = h.list();
    const action = await h.model.applyReviewAction("confirm", c);
    await h.model.undoReviewAction();
    await h.model.redoReviewAction();
    await flush();
    expect(action).toMatchObject({ id: "ra_1767323045000_iiiii", type: "confirm", key: "D09_a.mp4|t:71.500", tSec: 71.5, label: "确认进球 · 01:11.5", at: "2026-01-02T03:04:05.000Z" });
    expect(h.history.reverse()).toEqual([
      { type: "review_confirm", label: "确认进球 · 01:11.5", eventKey: "D09_a.mp4|t:71.500", tSec: 71.5, actionId: action.id },
      { type: "review_undo", label: "撤回 · 确认进球 · 01:11.5", eventKey: "D09_a.mp4|t:71.500", tSec: 71.5, actionId: `undo_${action.id}` },
      { type: "review_redo", label: "重做 · 确认进球 · 01:11.5", eventKey: "D09_a.mp4|t:71.500", tSec: 71.5, actionId: `redo_${action.id}` },
    ]);
    expect(historyOf(h.ws).items).toHaveLength(3);
  });
});

describe("saves", () => {
  it("a slow first save answering after a later change never brings back the older state", async () => {
    const h = harness(eventsOf(goal(10), goal(20)));
    const [a, b] = h.list();
    h.hold(true);
    const first = h.model.applyReviewAction("confirm", a);
    await flush();
    expect(h.sent).toHaveLength(1);
    const second = h.model.applyReviewAction("reject", b);
    await flush();
    // the second save waits for the first answer
    expect(h.sent).toHaveLength(1);
    h.waiting.shift()!.resolve();
    await first;
    expect(h.model.status(b)).toBe("rejected");
    await flush();
    expect(h.sent).toHaveLength(2);
    h.waiting.shift()!.resolve();
    await second;
    expect(h.stored.value).toEqual({ confirmed: ["D09_a.mp4|t:10.000"], rejected: ["D09_a.mp4|t:20.000"], clips: {} });
    expect(h.model.status(a)).toBe("confirmed");
    expect(h.model.status(b)).toBe("rejected");
  });

  it("saves asked for while one is out are sent once, with the latest state", async () => {
    const h = harness(eventsOf(goal(10), goal(20), goal(30)));
    const [a, b, c] = h.list();
    h.hold(true);
    const done = [h.model.applyReviewAction("confirm", a)];
    await flush();
    done.push(h.model.applyReviewAction("confirm", b), h.model.applyReviewAction("confirm", c));
    h.waiting.shift()!.resolve();
    await flush();
    h.waiting.shift()!.resolve();
    await Promise.all(done);
    expect(h.sent.map((s) => s.confirmed.length)).toEqual([1, 3]);
  });

  it("a failed save is toasted and memory keeps the change; the next save sends it again", async () => {
    const h = harness(eventsOf(goal(10)));
    const [a] = h.list();
    h.fail("磁盘已满");
    await h.model.applyReviewAction("confirm", a);
    expect(h.toasts).toEqual(["复核状态未能保存：磁盘已满"]);
    expect(h.model.status(a)).toBe("confirmed");
    expect(h.stored.value).toBeNull();
    h.fail(null);
    expect(await h.model.persistReviewState()).toBe(true);
    expect(h.stored.value?.confirmed).toEqual(["D09_a.mp4|t:10.000"]);
  });

  it("a failed save's candidates are named again by the next one", async () => {
    const h = harness(eventsOf(goal(10), goal(20)));
    const [a, b] = h.list();
    h.fail("磁盘已满");
    await h.model.applyReviewAction("confirm", a);
    h.fail(null);
    await h.model.applyReviewAction("reject", b);
    // each under its event key and the legacy key it may stand under in the file
    expect(h.named.at(-1)?.sort()).toEqual([`${A}|0`, `${A}|1`, "D09_a.mp4|t:10.000", "D09_a.mp4|t:20.000"].sort());
    await h.model.persistReviewState();
    expect(h.named.at(-1)).toEqual([]);
  });

  it("a save names what loading moved off legacy keys, so that the store takes the move", async () => {
    const h = harness(eventsOf(goal(10), goal(20)));
    h.model.load({ confirmed: [`${A}|0`, "gone|t:1.000"], rejected: [], clips: { [`${A}|1`]: { start: 1, end: 5, goalT: 2, trimmed: true } } });
    await h.model.persistReviewState();
    expect(h.named[0]?.sort()).toEqual([`${A}|0`, `${A}|1`, "D09_a.mp4|t:10.000", "D09_a.mp4|t:20.000"].sort());
  });

  it("tells the user when the store set a damaged file aside", async () => {
    const h = harness(eventsOf(goal(10)));
    h.answer(() => ({ ok: true, setAside: "复核记录 out/review_state.json 无法使用（不是 JSON 对象），已另存为 out/review_state.json.damaged-1" }));
    await h.model.applyReviewAction("confirm", h.list()[0]!);
    expect(h.toasts).toEqual(["复核记录 out/review_state.json 无法使用（不是 JSON 对象），已另存为 out/review_state.json.damaged-1"]);
  });

  // Two windows on one project, over a store that keeps what a save does not name.
  it("two windows' decisions both stand, and each window takes in the other's with its next save", async () => {
    const events = eventsOf(goal(10), goal(20), goal(30));
    let file: ReviewState = { confirmed: [], rejected: [], clips: {} };
    const storeMerging = (p: Record<string, unknown>) => {
      const named = new Set(p.changed as string[]);
      const keep = (list: Json[]) => list.filter((k) => !named.has(String(k)));
      const take = (list: string[], into: Json[]) => [...into, ...list.filter((k) => named.has(k) && !into.includes(k))];
      const clips = { ...(file.clips ?? {}) };
      for (const k of named) {
        if (k in (p.clips as object)) clips[k] = (p.clips as Record<string, Json>)[k]!;
        else delete clips[k];
      }
      file = { confirmed: take(p.confirmed as string[], keep(file.confirmed)), rejected: take(p.rejected as string[], keep(file.rejected)), clips };
      return { ok: true, state: JSON.parse(JSON.stringify(file)) };
    };
    const a = harness(events);
    const b = harness(events);
    a.answer(storeMerging);
    b.answer(storeMerging);
    a.model.load(file);
    b.model.load(file);
    const [g10, g20, g30] = a.list();
    await a.model.applyReviewAction("confirm", g10!);
    await b.model.applyReviewAction("reject", b.list()[1]!);
    expect(file.confirmed).toEqual(["D09_a.mp4|t:10.000"]);
    expect(file.rejected).toEqual(["D09_a.mp4|t:20.000"]);
    await a.model.applyReviewAction("confirm", g30!);
    expect(file.rejected).toEqual(["D09_a.mp4|t:20.000"]);
    expect(a.model.status(g20!)).toBe("rejected");
    expect(a.model.status(g10!)).toBe("confirmed");
    expect(a.model.status(g30!)).toBe("confirmed");
  });

  it("an accepted save puts memory in its stored form", async () => {
    const h = harness(eventsOf(goal(10)));
    h.model.load({ confirmed: [`${A}|0`, "gone|t:1.000"], rejected: [] });
    await h.model.persistReviewState();
    expect([...h.model.data.confirmed]).toEqual(["D09_a.mp4|t:10.000", "gone|t:1.000"]);
  });
});
