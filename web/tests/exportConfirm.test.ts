// The question before an export: the names and transition it answers, what the studio keeps of
// them, and that cancelling writes and starts nothing.
import { afterEach, describe, expect, it, vi } from "vitest";
import { api } from "../src/backend/bridge";
import type { EventsFile } from "../src/backend/records";
import { askExport, confirmAnswer, confirmPlanOf, withConfirmed, type ConfirmPlan } from "../src/screens/workspace/export/confirm";
import type { PlanClip } from "../src/screens/workspace/export/plan";
import { defaultDoc } from "../src/screens/workspace/export/doc";
import { startExport } from "../src/screens/workspace/export/start";
import { openExport } from "../src/screens/workspace/export/studio";
import { docOf } from "../src/screens/workspace/export/store";
import { reviewOf } from "../src/screens/workspace/review/review";
import { fakeWorkspace } from "./fakeWorkspace";

vi.mock("../src/ui/toast", () => ({ toast: vi.fn() }));

const clip = (key: string, t: number): PlanClip => ({ key, video: "D09_a.mp4", start: t - 5, end: t + 5, t_sec: t, goalT: t, score: null, eventsFile: "e.json", index: 0, trimmed: true });
const clips = [clip("a", 12), clip("b", 3725.4), clip("c", 61)];
const plan = (over: Partial<ConfirmPlan>): ConfirmPlan => ({
  exportMode: "merge",
  clipCount: 2,
  outDir: "/home/u/Downloads",
  outLabel: "我的下载",
  primaryNames: ["goals_merged.mp4"],
  transition: "dissolve",
  transitionDur: 1,
  transitionBlur: "mid",
  ...over,
});

afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = "";
});

describe("the answer", () => {
  it.each([
    {
      name: "a film keeps its transition; the typed name is cleaned",
      plan: plan({}),
      typed: ["  决赛/final<1>.MOV "],
      choice: { transition: "dissolve", transitionDur: 1.5, transitionBlur: "soft" as const },
      want: { outputNames: [], mergedOutputName: "final_1_.mp4", transition: "dissolve", transitionDur: 1.5, transitionBlur: "soft" },
    },
    {
      name: "a film with a hard cut has no overlap and no blur",
      plan: plan({}),
      typed: [""],
      choice: { transition: "cut", transitionDur: 1.5, transitionBlur: "off" as const },
      want: { outputNames: [], mergedOutputName: "goals_merged.mp4", transition: "cut", transitionDur: 0, transitionBlur: "off" },
    },
    {
      name: "separate files always cut; a cleared name falls back to its number",
      plan: plan({ exportMode: "separate", clipCount: 3 }),
      typed: ["", "a:b.mp4", "."],
      choice: { transition: "dissolve", transitionDur: 1, transitionBlur: "mid" as const },
      want: { outputNames: ["000_studio.mp4", "a_b.mp4", "002_studio.mp4"], mergedOutputName: "", transition: "cut", transitionDur: 0, transitionBlur: "off" },
    },
  ])("$name", ({ plan: p, typed, choice, want }) => {
    expect(confirmAnswer(p, typed, choice)).toEqual({ ok: true, exportMode: p.exportMode, ...want });
  });

  it("the studio keeps what the dialog changed, and leaves default names untyped", () => {
    const o = { ...defaultDoc(), exportMode: "separate" as const };
    const p = confirmPlanOf(o, clips, "/o", "我的下载");
    expect(p.primaryNames).toEqual(["000_studio_00-00-12.mp4", "001_studio_01-02-05.mp4", "002_studio_00-01-01.mp4"]);
    const next = withConfirmed(o, clips, confirmAnswer(p, [p.primaryNames[0], "近角.mp4", p.primaryNames[2]], o));
    expect(next.fileNames).toEqual({ b: "近角.mp4" });
    const film = { ...defaultDoc(), exportMode: "merge" as const };
    const back = withConfirmed(film, clips, confirmAnswer(confirmPlanOf(film, clips, "", "我的下载"), ["goals_merged.mp4"], { transition: "fade", transitionDur: 0.5, transitionBlur: "mid" }));
    expect([back.mergedName, back.transition, back.transitionDur, back.transitionBlur]).toEqual(["", "fade", 0.5, "mid"]);
  });
});

describe("the dialog", () => {
  it("separate: one field per file, 文件 1 to 文件 3, the first focused; 开始导出 answers the fields", async () => {
    const p = plan({ exportMode: "separate", clipCount: 3, primaryNames: ["000_a.mp4", "001_b.mp4", "002_c.mp4"], transition: "cut", transitionDur: 0, transitionBlur: "off" });
    const answer = askExport(p);
    const dialog = document.querySelector<HTMLElement>('[data-testid="export-confirm-dialog"]')!;
    expect(dialog.querySelector(".modal-title")?.textContent).toBe("导出文件");
    const fields = [...dialog.querySelectorAll<HTMLInputElement>('[data-testid="export-confirm-name"]')];
    expect(fields.map((f) => f.parentElement?.textContent?.trim())).toEqual(["文件 1", "文件 2", "文件 3"]);
    expect(document.activeElement).toBe(fields[0]);
    expect(dialog.querySelector('[data-testid="export-confirm-hint"]')?.textContent).toBe("3 个 MP4，可逐个改名");
    fields[1].value = "";
    dialog.querySelector<HTMLElement>('[data-testid="btn-export-confirm-start"]')!.click();
    expect((await answer)?.outputNames).toEqual(["000_a.mp4", "001_studio.mp4", "002_c.mp4"]);
  });

  it("merge: the chips follow the studio's rules; duration and blur are off with a hard cut", async () => {
    const answer = askExport(plan({ transition: "cut", transitionBlur: "off" }));
    const q = (id: string) => document.querySelector<HTMLButtonElement>(`[data-testid="${id}"]`)!;
    expect(q("export-confirm-dur-1.5").disabled).toBe(true);
    q("export-confirm-transition-dissolve").click();
    expect(q("export-confirm-blur-mid").getAttribute("aria-pressed")).toBe("true");
    q("export-confirm-dur-1.5").click();
    q("btn-export-confirm-start").click();
    expect(await answer).toMatchObject({ transition: "dissolve", transitionDur: 1.5, transitionBlur: "mid", mergedOutputName: "goals_merged.mp4" });
  });

  it("cancelling writes nothing and starts no job", async () => {
    const events: EventsFile[] = [{ file: "e.json", items: [{ video: "D09_a.mp4", t_sec: 12 }] }];
    const ws = fakeWorkspace({ events });
    reviewOf(ws).load({ confirmed: ["D09_a.mp4|t:12.000"], rejected: [], clips: { "D09_a.mp4|t:12.000": { start: 2, end: 20, goalT: 12, trimmed: true } } });
    vi.spyOn(api, "getExportDraft").mockResolvedValue(null);
    vi.spyOn(api, "downloadsDir").mockResolvedValue({ ok: true, path: "/home/u/Downloads" } as never);
    const save = vi.spyOn(api, "saveConfirmed");
    const start = vi.spyOn(api, "jobStart");
    await openExport(ws);
    const before = JSON.stringify(docOf(ws));
    const run = startExport(ws);
    await vi.waitFor(() => expect(document.querySelector('[data-testid="btn-export-confirm-cancel"]')).not.toBeNull());
    document.querySelector<HTMLElement>('[data-testid="btn-export-confirm-cancel"]')!.click();
    await run;
    expect(save).not.toHaveBeenCalled();
    expect(start).not.toHaveBeenCalled();
    expect(JSON.stringify(docOf(ws))).toBe(before);
  });
});
