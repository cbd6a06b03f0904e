// The outer shape of answers is narrowed where the bridge takes them: a list that is not
// one reads as empty, a record that is not one as null, so that screens never index null.
import { describe, expect, it } from "vitest";
import { createApi } from "../src/backend/api";
import type { Project } from "../src/backend/records";

const project: Project = {
  id: "p_1",
  name: "A",
  cameraType: "fixed",
  goalSides: "both",
  media: [],
  ballColor: "white",
  frameStep: 2,
  createdAt: "2026-01-01T00:00:00Z",
  updatedAt: "2026-01-01T00:00:00Z",
  status: { roi: false, mask: false, audio: false, subtitles: false, tested: false },
};

type Case = { name: string; answer: unknown; call: (api: ReturnType<typeof createApi>) => Promise<unknown>; want: unknown };
const cases: Case[] = [
  { name: "listProjects of null", answer: null, call: (a) => a.listProjects(), want: [] },
  { name: "listProjects of an object", answer: { items: [project] }, call: (a) => a.listProjects(), want: [] },
  { name: "listProjects of a list", answer: [project], call: (a) => a.listProjects(), want: [project] },
  {
    name: "listProjects with a damaged project: an empty record with its reason",
    answer: [project, { id: "p_2", name: "p_2", damaged: "EOF while parsing a value at line 1 column 0", updatedAt: "2026-01-02T00:00:00+00:00" }],
    call: (a) => a.listProjects(),
    want: [
      project,
      {
        ...project,
        id: "p_2",
        name: "p_2",
        cameraType: "",
        goalSides: "",
        ballColor: "",
        frameStep: 0,
        createdAt: "",
        updatedAt: "2026-01-02T00:00:00+00:00",
        damaged: "EOF while parsing a value at line 1 column 0",
      },
    ],
  },
  { name: "listEvents of null", answer: null, call: (a) => a.listEvents("p_1"), want: [] },
  { name: "listEvents of files", answer: [{ file: "events_a.json", items: [{ t_sec: 3 }] }], call: (a) => a.listEvents("p_1"), want: [{ file: "events_a.json", items: [{ t_sec: 3 }] }] },
  { name: "getProject of a list", answer: [], call: (a) => a.getProject("p_1"), want: null },
  { name: "getProject of text", answer: "p_1", call: (a) => a.getProject("p_1"), want: null },
  { name: "getExportDraft of null", answer: null, call: (a) => a.getExportDraft("p_1"), want: null },
  { name: "removeMedia of an unknown project", answer: null, call: (a) => a.removeMedia({ id: "x", name: "a" }), want: null },
  { name: "listTrash without a list", answer: { items: null, ttlDays: 30 }, call: (a) => a.listTrash(), want: { items: [], ttlDays: 30 } },
  { name: "listGlobalKits of null", answer: null, call: (a) => a.listGlobalKits(), want: { items: [] } },
  { name: "listJobHistory keeps the other fields", answer: { ok: true, items: [{ jobId: "j", at: "t" }] }, call: (a) => a.listJobHistory("p_1"), want: { ok: true, items: [{ jobId: "j", at: "t" }] } },
  { name: "pickAudio of null (cancelled)", answer: null, call: (a) => a.pickAudio(), want: [] },
];

describe("answers narrowed at the bridge", () => {
  for (const c of cases) {
    it(c.name, async () => {
      const api = createApi(async () => c.answer);
      await expect(c.call(api)).resolves.toEqual(c.want);
    });
  }

  it("other answers pass through untouched", async () => {
    const poll = { ok: true, status: "running", progressPct: null };
    const api = createApi(async () => poll);
    await expect(api.jobPoll("j")).resolves.toBe(poll);
  });
});
