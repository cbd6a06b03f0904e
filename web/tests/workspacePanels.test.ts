// The workspace's media, audio and history panels: keyword marks, the venue write, the media
// list's reorder and rename arguments, labels, the extraction's outcomes, and failing commands
// reaching the user over the in-browser imitation of the back end.
import { afterEach, describe, expect, it, vi } from "vitest";
import { api } from "../src/backend/bridge";
import type { EngineAnswer, Project } from "../src/backend/records";
import { createScope, type Scope } from "../src/core/scope";
import { extractOutcome, NO_TRACK_TOAST } from "../src/screens/workspace/audio/audioPanel";
import { highlightHtml, splitAtKeywords, subtitleLineHtml, type Subtitles } from "../src/screens/workspace/audio/subtitles";
import { historyLine } from "../src/screens/workspace/history/historyPanel";
import { offeredItems, pickerToast } from "../src/screens/workspace/media/libraryPicker";
import { captureHint, grantSignature, mediaLabel, readGrants, renameArgs, reorderedNames, venueLabel, venuePatch, type VenueGrant } from "../src/screens/workspace/media/mediaModel";
import { getAction, registerAction } from "../src/screens/workspace/context";
import { renderWorkspace } from "../src/screens/workspace/load";
import { sessionOf } from "../src/screens/workspace/project/session";
import type { JobRecord } from "../src/screens/workspace/jobs/model";

const toasts = () => [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent ?? "");
const q = <T extends HTMLElement = HTMLElement>(sel: string) => document.querySelector<T>(sel);

let scope: Scope | null = null;

afterEach(() => {
  scope?.dispose();
  scope = null;
  localStorage.clear();
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

let navigate = vi.fn(async (_screen: string, _params?: Record<string, unknown>) => {});

/** Opens the workspace of a new project over the imitation. */
async function open(): Promise<Project> {
  const p = await api.createProject({ name: "周日夜场", cameraType: "fixed", mediaPaths: ["/v/a.mp4", "/v/b.mp4"] });
  const stage = document.createElement("div");
  document.body.appendChild(stage);
  scope = createScope("workspace");
  navigate = vi.fn(async () => {});
  await renderWorkspace(stage, navigate, { projectId: p.id }, scope);
  return p;
}

describe("keyword marks", () => {
  const cases: { text: string; keywords: string[]; pieces: [string, boolean][] }[] = [
    { text: "球进了！球进了", keywords: ["球进了"], pieces: [["球进了", true], ["！", false], ["球进了", true]] },
    { text: "f(x) and fx", keywords: ["(x)"], pieces: [["f", false], ["(x)", true], [" and fx", false]] },
    { text: "a.b axb", keywords: ["a.b"], pieces: [["a.b", true], [" axb", false]] },
    { text: "3*4 = 12", keywords: ["*", "["], pieces: [["3", false], ["*", true], ["4 = 12", false]] },
    { text: "x <b>进球</b> y", keywords: ["<b>"], pieces: [["x ", false], ["<b>", true], ["进球</b> y", false]] },
    { text: "点球大战", keywords: ["点球", "点球大战"], pieces: [["点球大战", true]] },
    { text: "no match", keywords: ["", "zz"], pieces: [["no match", false]] },
    { text: "$1 \\d", keywords: ["\\d", "$1"], pieces: [["$1", true], [" ", false], ["\\d", true]] },
  ];
  it.each(cases)("$text with $keywords", ({ text, keywords, pieces }) => {
    expect(splitAtKeywords(text, keywords).map((p) => [p.text, p.hit])).toEqual(pieces);
  });

  const markup: { text: string; keywords: string[]; out: string }[] = [
    { text: "<img src=x onerror=1>进球", keywords: ["进球"], out: '&lt;img src=x onerror=1&gt;<mark class="ws-kw">进球</mark>' },
    { text: "a <b> c", keywords: ["<b>"], out: 'a <mark class="ws-kw">&lt;b&gt;</mark> c' },
    { text: 'say "hi" & go', keywords: ["&"], out: 'say &quot;hi&quot; <mark class="ws-kw">&amp;</mark> go' },
  ];
  it.each(markup)("escapes every piece of $text", ({ text, keywords, out }) => {
    expect(highlightHtml(text, keywords).toString()).toBe(out);
  });

  it("the subtitle line shows the cue at the play head, and nothing between cues", () => {
    const subs: Subtitles = { engine: "w", note: "", cues: [{ start: 1, end: 2, text: "好球(" }, { start: 5, end: 6, text: "b" }], keywords: ["("], hits: [] };
    expect([1.5, 3, 5].map((t) => subtitleLineHtml(subs, t).toString())).toEqual(['好球<mark class="ws-kw">(</mark>', "", "b"]);
  });
});

describe("venue write", () => {
  const base = (extra: Partial<Project> = {}): Project =>
    ({ id: "p", name: "n", cameraType: "fixed", goalSides: "both", ballColor: "white", frameStep: 2, createdAt: "", updatedAt: "", status: { roi: false, mask: false, audio: false, subtitles: false, tested: false }, media: [{ name: "a.mp4", path: "/a", source: "/a" }, { name: "b.mp4", path: "/b", source: "/b" }], ...extra }) as Project;
  const grants: VenueGrant[] = [{ venue_complex_id: 7, venue_name: "东区", whole_venue: false, units: [{ id: "u1", name: "1号场" }] }];
  const cases: { why: string; project: Project; venue: number; unit: string; opts: object; patch: Record<string, unknown> }[] = [
    {
      why: "an unset project takes the venue as well",
      project: base(),
      venue: 7,
      unit: "u1",
      opts: {},
      patch: { media: [{ name: "b.mp4", venueComplexId: 7, unitId: "u1" }], venueComplexId: 7, unitId: "u1", venueName: "东区" },
    },
    {
      why: "a project with its own venue keeps it",
      project: base({ venueComplexId: 3, unitId: "x" }),
      venue: 7,
      unit: "u1",
      opts: {},
      patch: { media: [{ name: "b.mp4", venueComplexId: 7, unitId: "u1" }] },
    },
    {
      why: "a capture time goes to the item, and to a project without one",
      project: base({ venueComplexId: 3 }),
      venue: 3,
      unit: "",
      opts: { capturedAt: "2026-03-05T10:15:00.000Z", capturedAtSource: "editor" },
      patch: { media: [{ name: "b.mp4", venueComplexId: 3, unitId: null, capturedAt: "2026-03-05T10:15:00.000Z", capturedAtSource: "editor" }], capturedAt: "2026-03-05T10:15:00.000Z" },
    },
    {
      why: "a project with its own capture time keeps it",
      project: base({ capturedAt: "2025-01-01T00:00:00Z" }),
      venue: 0,
      unit: "u1",
      opts: { capturedAt: "2026-03-05T10:15:00.000Z", capturedAtSource: "editor" },
      patch: { media: [{ name: "b.mp4", venueComplexId: null, unitId: null, capturedAt: "2026-03-05T10:15:00.000Z", capturedAtSource: "editor" }] },
    },
    {
      why: "clearing the time clears the project's too, which would show through",
      project: base({ capturedAt: "2025-01-01T00:00:00Z" }),
      venue: 0,
      unit: "",
      opts: { capturedAt: "", capturedAtSource: "" },
      patch: { media: [{ name: "b.mp4", venueComplexId: null, unitId: null, capturedAt: null, capturedAtSource: null }], capturedAt: null },
    },
    {
      why: "clearing the venue clears the project's venue, unit and name",
      project: base({ venueComplexId: 7, unitId: "u1", venueName: "东区" }),
      venue: 0,
      unit: "",
      opts: {},
      patch: { media: [{ name: "b.mp4", venueComplexId: null, unitId: null }], venueComplexId: null, unitId: null, venueName: null },
    },
    {
      why: "clearing the unit keeps the venue and clears the project's unit",
      project: base({ venueComplexId: 7, unitId: "u1" }),
      venue: 7,
      unit: "",
      opts: {},
      patch: { media: [{ name: "b.mp4", venueComplexId: 7, unitId: null }], unitId: null },
    },
    {
      why: "clearing what was never set writes nothing to the project",
      project: base(),
      venue: 0,
      unit: "",
      opts: { capturedAt: "", capturedAtSource: "" },
      patch: { media: [{ name: "b.mp4", venueComplexId: null, unitId: null, capturedAt: null, capturedAtSource: null }] },
    },
  ];
  it.each(cases)("$why", ({ project, venue, unit, opts, patch }) => {
    expect(venuePatch(project, "b.mp4", venue, unit, opts, grants)).toEqual(patch);
  });
});

describe("capture hints and venue labels", () => {
  const proj = (capturedAt?: string) => ({ capturedAt }) as unknown as Project;
  const hints: { item: object; project: Project; hint: string }[] = [
    { item: {}, project: proj("2026-03-05T10:15:00Z"), hint: "已指定" },
    { item: { capturedAt: "2026-03-05T10:15:00Z", capturedAtCamera: "2026-03-05 10:14" }, project: proj(), hint: "已指定" },
    { item: { captured_at_camera: new Date(2026, 2, 5, 10, 14).toISOString() }, project: proj(), hint: "机内时间，可能不准 · 机内 2026/03/05 10:14" },
    { item: {}, project: proj(), hint: "未设置" },
  ];
  it.each(hints)("hint for $item", ({ item, project, hint }) => {
    expect(captureHint(item as never, project)).toBe(hint);
  });

  it("grants: malformed records left out, signature, labels", () => {
    const grants = readGrants([
      { venue_complex_id: 9, venue_name: "", whole_venue: true, units: [] },
      { venue_complex_id: 4, venue_name: "西区", units: [{ id: "u2", name: "" }, { name: "无编号" }] },
      { venue_complex_id: 0 },
      "junk",
    ]);
    expect(grantSignature(grants)).toBe("4:1|9:w");
    expect([venueLabel(grants, 0, ""), venueLabel(grants, 9, ""), venueLabel(grants, 4, "u2"), venueLabel(grants, 5, "x")]).toEqual([
      "未指定",
      "馆#9 · 总相册",
      "西区 · u2",
      "馆#5 · x",
    ]);
  });
});

describe("media list arguments", () => {
  const names = ["one", "two", "three", "four"];
  const moves: { dragged: string; target: string; out: string[] | null }[] = [
    { dragged: "one", target: "three", out: ["two", "three", "one", "four"] },
    { dragged: "four", target: "one", out: ["four", "one", "two", "three"] },
    { dragged: "two", target: "four", out: ["one", "three", "four", "two"] },
    { dragged: "two", target: "two", out: null },
    { dragged: "two", target: "five", out: null },
    { dragged: "five", target: "two", out: null },
  ];
  it.each(moves)("$dragged onto $target", ({ dragged, target, out }) => {
    expect(reorderedNames(names, dragged, target)).toEqual(out);
  });

  const renames: { answer: string | null; out: object | null }[] = [
    { answer: null, out: null },
    { answer: "   ", out: null },
    { answer: "  a.mp4 ", out: null },
    { answer: " 第二段.mp4 ", out: { id: "p", from: "a.mp4", to: "第二段.mp4" } },
  ];
  it.each(renames)("rename answered $answer", ({ answer, out }) => {
    expect(renameArgs("p", "a.mp4", answer)).toEqual(out);
  });

  const labels: { name: string; title: string; subtitle: string; badge: string }[] = [
    { name: "D14_20240305101500.mp4", title: "D14 · 远端/侧路", subtitle: "03-05 10:15", badge: "D14" },
    { name: "goal clip.mov", title: "goal cli · 监控", subtitle: "goal clip.mov", badge: "goa" },
    { name: "/cams/d09_x.mp4", title: "D09 · 近端门向", subtitle: "d09_x.mp4", badge: "D09" },
    { name: "", title: "未命名 · 监控", subtitle: "未命名", badge: "未命名" },
  ];
  it.each(labels)("label of $name", ({ name, title, subtitle, badge }) => {
    const l = mediaLabel(name);
    expect([l.title, l.subtitle, l.badge]).toEqual([title, subtitle, badge]);
  });
});

describe("extraction outcome and small texts", () => {
  const cases: { answer: EngineAnswer; out: object }[] = [
    { answer: { ok: true, wav: "/p/audio/a.wav" }, out: { ok: true, toast: "音轨已抽取并保存为 WAV" } },
    { answer: { ok: true }, out: { ok: true, toast: "音轨已抽取" } },
    { answer: { ok: false, error: "这段视频没有音轨" }, out: { ok: true, skipped: true, toast: NO_TRACK_TOAST } },
    { answer: { ok: false, error: "Stream has No Audio" }, out: { ok: true, skipped: true, toast: NO_TRACK_TOAST } },
    { answer: { ok: false, error: "ffmpeg 崩溃" }, out: { ok: false, error: "ffmpeg 崩溃" } },
    { answer: { ok: false }, out: { ok: false, error: "抽音轨失败" } },
  ];
  it.each(cases)("$answer", ({ answer, out }) => {
    expect(extractOutcome(answer)).toEqual(out);
  });

  it("history lines and the picker's toast", () => {
    const at = new Date(2026, 11, 15, 10, 11, 12, 345).toISOString();
    expect(historyLine({ type: "save", at })).toEqual({ label: "save", at: "2026/12/15 10:11:12" });
    expect(historyLine({})).toEqual({ label: "事件", at: "" });
    const r = { project: null, imported: ["k1"], skipped: ["x", "y"], renamed: [{ from: "a.mp4", to: "a_2.mp4" }], nameTaken: [], refused: [], mode: "cover" as const };
    expect(pickerToast(r)).toBe("已导入 1 条封面帧（可标定） · 跳过 2 · 「a.mp4」已有同名素材，改名为「a_2.mp4」");
    expect(pickerToast({ ...r, imported: [], skipped: [], renamed: [] })).toBe("没有新素材");
  });
});

describe("library picker offer", () => {
  const project = { media: [{ name: "D09_old.mp4", path: "/p/media/D09_old.mp4", source: "/c/D09_old.mp4", cloudMediaKey: "k-old" }] } as unknown as Project;
  const items = [
    { media_key: "k-old", name: "D09_old.mp4", status: "ready", cdn_url: "https://cdn/old.mp4" },
    { media_key: "k1", name: "D09_20240501.mp4", status: "ready", cdn_url: "https://cdn/1.mp4" },
    { media_key: "k2", name: "D14_cover.mp4", status: "ready", meta: { poster_url: "https://cdn/2.jpg" } },
    { media_key: "k3", name: "D09_pending.mp4", status: "pending", cdn_url: "https://cdn/3.mp4" },
    { media_key: "k4", name: "no address.mp4", status: "ready" },
  ];
  const cases: { search: string; keys: string[] }[] = [
    { search: "", keys: ["k1", "k2"] },
    { search: " d09 ", keys: ["k1"] },
    { search: "K2", keys: ["k2"] },
    { search: "old", keys: [] },
  ];
  it.each(cases)("search $search", ({ search, keys }) => {
    expect(offeredItems(items, project, search).map((i) => (i as { media_key: string }).media_key)).toEqual(keys);
  });
});

describe("failing panel commands reach the user", () => {

  const answerOk = async () => {
    await vi.waitFor(() => expect(q('[data-testid="btn-confirm-ok"], [data-testid="btn-prompt-ok"]')).not.toBeNull());
    const field = q<HTMLInputElement>('[data-testid="prompt-input"]');
    if (field) field.value = "新名字.mp4";
    q('[data-testid="btn-confirm-ok"], [data-testid="btn-prompt-ok"]')!.click();
  };

  const cases: { what: string; method: keyof typeof api; run: () => Promise<void> | void }[] = [
    { what: "adding media", method: "addMedia", run: () => q('[data-testid="btn-media-import-local"]')!.click() },
    {
      what: "renaming",
      method: "renameMedia",
      run: async () => {
        q('[data-testid="btn-media-rename"]')!.click();
        await answerOk();
      },
    },
    {
      what: "removing",
      method: "removeMedia",
      run: async () => {
        q('[data-testid="btn-media-remove"]')!.click();
        await answerOk();
      },
    },
    { what: "the goal sides switch", method: "updateProject", run: () => q('[data-testid="switch-goal-sides"]')!.click() },
    { what: "a ball colour", method: "updateProject", run: () => q('[data-testid="btn-ball-black"]')!.click() },
    { what: "extracting audio", method: "extractAudio", run: () => (q('[data-testid="btn-mode-audio"]')!.click(), q('[data-testid="btn-audio-extract"]')!.click()) },
  ];
  it.each(cases)("$what", async ({ method, run }) => {
    const p = await open();
    const before = JSON.stringify((await api.getProject(p.id))?.media);
    vi.spyOn(api, method).mockRejectedValue(new Error("磁盘已满：无法写入"));
    await run();
    await vi.waitFor(() => expect(toasts()).toContain("磁盘已满：无法写入"), { timeout: 3000 });
    expect(JSON.stringify((await api.getProject(p.id))?.media)).toBe(before);
    expect(q('[data-testid="media-heading"], [data-testid="audio-panel"]')).not.toBeNull();
  });
});

describe("renaming a video", () => {
  const rename = async (to: string) => {
    q('[data-testid="btn-media-rename"]')!.click();
    await vi.waitFor(() => expect(q('[data-testid="prompt-input"]')).not.toBeNull());
    q<HTMLInputElement>('[data-testid="prompt-input"]')!.value = to;
    q('[data-testid="btn-prompt-ok"]')!.click();
  };

  it("reads the workspace anew on the renamed video", async () => {
    const p = await open();
    // the studio stores its draft before the rename
    expect(getAction("settleExportDraft")).not.toBeNull();
    await rename("东门.mp4");
    await vi.waitFor(() => expect(navigate).toHaveBeenCalledWith("workspace", { projectId: p.id, media: "东门.mp4" }));
    expect((await api.getProject(p.id))?.media.map((m) => m.name)).toEqual(["东门.mp4", "b.mp4"]);
  });

  it("leaves the name alone when the studio's draft cannot be stored first", async () => {
    const settle = getAction("settleExportDraft");
    registerAction("settleExportDraft", () => Promise.reject(new Error("导出草稿未能保存，素材未改名；请稍后再试")));
    try {
      const p = await open();
      const renamed = vi.spyOn(api, "renameMedia");
      await rename("东门.mp4");
      await vi.waitFor(() => expect(toasts()).toContain("导出草稿未能保存，素材未改名；请稍后再试"));
      expect(renamed).not.toHaveBeenCalled();
      expect(navigate).not.toHaveBeenCalled();
      expect((await api.getProject(p.id))?.media.map((m) => m.name)).toEqual(["a.mp4", "b.mp4"]);
    } finally {
      if (settle) registerAction("settleExportDraft", settle);
    }
  });
});

describe("importing files that are not videos", () => {
  const refused = ["「notes.txt」不是可读的视频，未导入", "「gone.mp4」不存在，未导入"];
  it.each([
    { what: "the media panel's import", press: "btn-media-import-local" },
    { what: "a health tip's import", press: "btn-tip-add_media" },
  ])("$what names each file left out in one notice", async ({ press }) => {
    vi.spyOn(api, "checkProject").mockResolvedValue({ ok: true, blockers: 0, issues: [{ id: "media_missing_1", level: "warn", title: "素材丢失", detail: "", action: "add_media" }] });
    const p = await open();
    const answer = { ...(await api.getProject(p.id))!, refused: [...refused] };
    const add = vi.spyOn(api, "addMedia").mockResolvedValue(answer);
    await vi.waitFor(() => expect(q(`[data-testid="${press}"]`)).not.toBeNull());
    q(`[data-testid="${press}"]`)!.click();
    await vi.waitFor(() => expect(toasts()).toEqual([refused.join("\n")]));
    expect(add).toHaveBeenCalledTimes(1);
    // the project held is the record alone
    expect("refused" in answer).toBe(false);
  });
});

describe("history and recognition in the workspace", () => {

  it("the history lists at most 40 entries as text", async () => {
    const entries = Array.from({ length: 45 }, (_, i) => ({ type: "save", label: i === 0 ? "<b>保存</b>" : `第${i}次`, at: "2026-12-15T08:00:00Z" }));
    vi.spyOn(api, "listHistory").mockResolvedValue(entries);
    await open();
    q('[data-testid="btn-mode-history"]')!.click();
    await vi.waitFor(() => expect(document.querySelectorAll('[data-testid="history-entry"]').length).toBe(40));
    const first = q('[data-testid="history-entry"]')!;
    expect(first.textContent).toContain("<b>保存</b>");
    expect(first.querySelector("b")).toBeNull();
  });

  it("recognition fills the hits and the subtitle line, keywords marked as text", async () => {
    await open();
    vi.spyOn(api, "recognizeAudio").mockResolvedValue({
      ok: true,
      subtitles: { engine: "whisper", note: "", cues: [{ start: 0, end: 5, text: "<i>进球(</i> 了" }], keywords: ["进球("], hits: [{ t: 1, keyword: "进球(", text: "<i>进球(</i> 了" }] },
    });
    q('[data-testid="btn-mode-audio"]')!.click();
    q('[data-testid="btn-audio-recognize"]')!.click();
    await vi.waitFor(() => expect(toasts()).toContain("识别完成 · 关键词命中 1"), { timeout: 3000 });
    expect(document.querySelectorAll('[data-testid="audio-hit"]').length).toBe(1);
    const line = q('[data-testid="ws-subtitle-line"]')!;
    expect(line.innerHTML).toBe('&lt;i&gt;<mark class="ws-kw">进球(</mark>&lt;/i&gt; 了');
    expect(q('[data-testid="audio-subs-state"]')!.textContent).toBe("已有");
  });
});

describe("a video under a scan", () => {
  // Each case: the scan's record in the job center and whether a.mp4 may be renamed and removed.
  const scan = (over: Partial<JobRecord>): JobRecord => ({ id: "scan_plan_1", title: "全片扫描", status: "running", stage: "scan", videoName: "a.mp4", ...over });
  const cases: { name: string; job: JobRecord; refused: boolean }[] = [
    { name: "a local scan running", job: scan({}), refused: true },
    { name: "a local scan paused between its chunks", job: scan({ status: "paused" }), refused: true },
    { name: "a server scan", job: scan({ id: "scan_cloud_1", scanKind: "server", command: "detect-cloud" }), refused: true },
    { name: "a scan of another video", job: scan({ videoName: "b.mp4" }), refused: false },
    { name: "a scan that has ended", job: scan({ status: "cancelled" }), refused: false },
  ];
  it.each(cases)("$name", async ({ job, refused }) => {
    const p = await open();
    sessionOf(p.id).jobs.upsert(job);
    const renamed = vi.spyOn(api, "renameMedia");
    const removed = vi.spyOn(api, "removeMedia");
    for (const [act, verb] of [["rename", "改名"], ["remove", "移除"]] as const) {
      q(`[data-testid="btn-media-${act}"]`)!.click();
      if (refused) {
        await vi.waitFor(() => expect(toasts()).toContain(`「a.mp4」正在扫描，请先终止扫描再${verb}`));
        expect(q('[data-testid="prompt-dialog"], [data-testid="confirm-dialog"]')).toBeNull();
      } else {
        await vi.waitFor(() => expect(q('[data-testid="prompt-dialog"], [data-testid="confirm-dialog"]')).not.toBeNull());
        q('[data-testid="btn-prompt-cancel"], [data-testid="btn-confirm-cancel"]')!.click();
        await vi.waitFor(() => expect(q('[data-testid="prompt-dialog"], [data-testid="confirm-dialog"]')).toBeNull());
      }
    }
    expect([renamed.mock.calls.length, removed.mock.calls.length]).toEqual([0, 0]);
    expect((await api.getProject(p.id))?.media.map((m) => m.name)).toEqual(["a.mp4", "b.mp4"]);
  });
});
