import { beforeEach, describe, expect, it } from "vitest";
import { browserMock as mock, resetBrowserMock } from "../src/backend/mock";
import { previewGeneration } from "../src/backend/previewGeneration";
import type { UpdateProjectInput } from "../src/backend/records";

beforeEach(() => resetBrowserMock());

const newProject = (name = "A", mediaPaths: string[] = []) => mock.createProject({ name, cameraType: "fixed", mediaPaths });

describe("every method answers in a plain browser", () => {
  // one sensible argument per method shape; a method missing here fails the count check
  const ARGS: Record<string, unknown[]> = {
    addMedia: [{ id: "p_x" }],
    addMediaPaths: [{ id: "p_x", paths: [] }],
    removeMedia: [{ id: "p_x", name: "a" }],
    renameMedia: [{ id: "p_x", from: "a", to: "b" }],
    reorderMedia: [{ id: "p_x", names: [] }],
    addCloudMedia: [{ id: "p_x", entries: [] }],
    promoteDeferredMedia: [{ id: "p_x", cloudMediaKey: "m", videoPath: "/v" }],
  };
  it("with no project stored", async () => {
    const names = Object.keys(mock);
    expect(names).toHaveLength(91);
    for (const name of names) {
      const fn = (mock as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[name];
      await expect(fn(...(ARGS[name] ?? ["p_x"])), name).resolves.not.toBeInstanceOf(Error);
    }
  });
});

describe("projects", () => {
  it("creates records with the defaults and a fresh id", async () => {
    const p = await mock.createProject({ cameraType: "", mediaPaths: ["/v/a.mp4", "C:\\v\\b.mp4"] });
    expect(p).toMatchObject({
      name: "未命名项目",
      cameraType: "fixed",
      goalSides: "both",
      ballColor: "white",
      frameStep: 2,
      status: { roi: false, mask: false, audio: false, subtitles: false, tested: false },
      media: [
        { name: "a.mp4", path: "/v/a.mp4", source: "/v/a.mp4" },
        { name: "b.mp4", path: "C:\\v\\b.mp4", source: "C:\\v\\b.mp4" },
      ],
    });
    expect(p.id).toMatch(/^p_[0-9a-z]+_[0-9a-z]{6}$/);
    expect(p.createdAt).toBe(p.updatedAt);
  });

  it("lists newest first and answers copies", async () => {
    const a = await newProject("A");
    await new Promise((r) => setTimeout(r, 5));
    const b = await newProject("B");
    await new Promise((r) => setTimeout(r, 5));
    await mock.renameProject({ id: a.id, name: "A2" });
    const list = await mock.listProjects();
    expect(list.map((p: { name: string }) => p.name)).toEqual(["A2", "B"]);
    list[0].name = "changed";
    expect((await mock.getProject(a.id))!.name).toBe("A2");
    expect(await mock.getProject("nope")).toBeNull();
    expect(b.id).not.toBe(a.id);
  });

  it("merges a status patch flag by flag", async () => {
    const p = await newProject();
    const q = await mock.updateProject({ id: p.id, patch: { name: "N", status: { roi: true } } });
    expect(q!.name).toBe("N");
    expect(q!.status).toEqual({ roi: true, mask: false, audio: false, subtitles: false, tested: false });
  });

  it("patches as the store does: one media item by name, the rest kept; null and blanks remove", async () => {
    const p = await newProject("A", ["/v/a.mp4", "/v/b.mp4", "/v/c.mp4"]);
    // patches as the screens send them: snake_case twins, partial media items, nulls
    const patch = (value: object) => value as UpdateProjectInput["patch"];
    await mock.updateProject({ id: p.id, patch: patch({ venueComplexId: 7, unitId: "3", capturedAt: "2026-01-02T03:04:00Z", media: [{ name: "b.mp4", capturedAt: "2026-01-02T03:04:00Z", venue_complex_id: "7" }] }) });
    const q = await mock.updateProject({
      id: p.id,
      patch: patch({ venueComplexId: null, unit_id: "  ", capturedAt: null, note: " n ", frameStep: -1, media: [{ name: " b.mp4 ", captured_at: null }, { name: "nope", cdnUrl: "x" }, "junk"] }),
    });
    expect(q!.media.map((m) => m.name)).toEqual(["a.mp4", "b.mp4", "c.mp4"]);
    expect(q!.media[1]).toEqual({ name: "b.mp4", path: "/v/b.mp4", source: "/v/b.mp4", venueComplexId: 7 });
    expect(q).not.toHaveProperty("venueComplexId");
    expect(q).not.toHaveProperty("unitId");
    expect(q).not.toHaveProperty("capturedAt");
    expect(q!.note).toBe("n");
    expect(q!.frameStep).toBe(2);
    // the membership and order of media are not the patch's to change
    const r = await mock.updateProject({ id: p.id, patch: patch({ media: [{ name: "c.mp4" }], status: { roi: true, mask: "yes" } }) });
    expect(r!.media.map((m) => m.name)).toEqual(["a.mp4", "b.mp4", "c.mp4"]);
    expect(r!.status).toMatchObject({ roi: true, mask: false });
  });

  it("makes the sample project with its calibration", async () => {
    const s = await mock.createSampleProject();
    expect(s).toMatchObject({ name: "演示样例", cameraType: "fixed", goalSides: "both", media: [] });
    expect(s.status.roi).toBe(true);
    const p = await newProject();
    expect((await mock.seedSampleCalibration(p.id))!.status.roi).toBe(true);
    expect(await mock.seedSampleCalibration("nope")).toBeNull();
  });
});

describe("media", () => {
  it("adds, renames, reorders and removes", async () => {
    const p = await newProject("A", ["/v/a.mp4"]);
    let q = await mock.addMediaPaths({ id: p.id, paths: ["/other/a.mp4", "/v/b.mp4", "/v/c.mp4"] });
    expect(q!.media.map((m: { name: string }) => m.name)).toEqual(["a.mp4", "b.mp4", "c.mp4"]);
    q = await mock.renameMedia({ id: p.id, from: "b.mp4", to: "bb.mp4" });
    q = await mock.reorderMedia({ id: p.id, names: ["c.mp4", "zz", "c.mp4", "a.mp4"] });
    expect(q!.media.map((m: { name: string }) => m.name)).toEqual(["c.mp4", "a.mp4", "bb.mp4"]);
    q = await mock.removeMedia({ id: p.id, name: "a.mp4" });
    expect(q!.media.map((m: { name: string }) => m.name)).toEqual(["c.mp4", "bb.mp4"]);
    const { items } = await mock.listTrash();
    expect(items[0]).toMatchObject({ kind: "media", name: "a.mp4", daysLeft: 30, meta: { projectId: p.id, media: { name: "a.mp4" } } });
    await mock.restoreTrash(items[0].id);
    expect((await mock.getProject(p.id))!.media.map((m: { name: string }) => m.name)).toEqual(["c.mp4", "bb.mp4", "a.mp4"]);
  });

  it("adds cloud media and promotes it once downloaded", async () => {
    const p = await newProject();
    await mock.addCloudMedia({ id: p.id, entries: [{ path: "/cache/k.cover.jpg", cloudMediaKey: "k", videoDeferred: 1, cdnUrl: "https://c/k" }] as never });
    const q = await mock.promoteDeferredMedia({ id: p.id, cloudMediaKey: "k", videoPath: "/cache/k.mp4" });
    expect(q!.media).toEqual([
      { name: "k.mp4", path: "/cache/k.mp4", source: "/cache/k.mp4", cloudMediaKey: "k", coverStillPath: "/cache/k.cover.jpg", videoDeferred: false, cdnUrl: "https://c/k" },
    ]);
  });

  it("answers null for an unknown project", async () => {
    expect(await mock.addMediaPaths({ id: "nope", paths: ["/a"] })).toBeNull();
    expect(await mock.addMedia({ id: "nope" })).toBeNull();
  });
});

describe("trash", () => {
  it("deletes a project into the trash and restores it first", async () => {
    const a = await newProject("A");
    const b = await newProject("B");
    expect(await mock.deleteProject(a.id)).toBe(true);
    const { items, ttlDays } = await mock.listTrash();
    expect(ttlDays).toBe(30);
    expect(items[0]).toMatchObject({ kind: "project", name: "A", meta: { projectId: a.id } });
    expect(Date.parse(items[0].expiresAt) - Date.parse(items[0].deletedAt)).toBe(30 * 86_400_000);
    expect(await mock.restoreTrash(items[0].id)).toEqual({ ok: true });
    expect((await mock.listProjects()).map((p: { id: string }) => p.id)).toContain(b.id);
    expect((await mock.listTrash()).items).toEqual([]);
    // an unknown id answers too, and leaves the trash alone
    expect(await mock.deleteProject("nope")).toBe(true);
    expect((await mock.listTrash()).items).toEqual([]);
  });

  it("gives distinct ids to entries made in one millisecond and empties", async () => {
    const p = await newProject("A", ["/a", "/b", "/c"]);
    for (const name of ["a", "b", "c"]) await mock.removeMedia({ id: p.id, name });
    const ids = (await mock.listTrash()).items.map((t: { id: string }) => t.id);
    expect(new Set(ids).size).toBe(3);
    expect(await mock.emptyTrash()).toEqual({ ok: true, purged: 3 });
  });

  it("keeps a deleted global kit's record and restores it", async () => {
    const kit = await mock.upsertGlobalKit({ name: "近端" });
    expect(kit.id).toMatch(/^kit_\d+$/);
    const same = await mock.upsertGlobalKit({ id: kit.id, name: "近端 2" });
    expect((await mock.listGlobalKits()).items).toEqual([same]);
    expect(await mock.deleteGlobalKit(kit.id)).toEqual({ ok: true, id: kit.id });
    const { items } = await mock.listTrash();
    expect(items[0]).toMatchObject({ kind: "kit", name: "近端 2", meta: { kitId: kit.id } });
    await mock.restoreTrash(items[0].id);
    expect((await mock.listGlobalKits()).items[0].id).toBe(kit.id);
  });
});

describe("history, jobs and coverage", () => {
  it("records job history newest first without duplicates", async () => {
    await mock.recordJobHistory({ id: "p", entry: { jobId: "j1", status: "running" } });
    await mock.recordJobHistory({ id: "p", entry: { jobId: "j2" } });
    const { items } = await mock.recordJobHistory({ id: "p", entry: { jobId: "j1", status: "done" } });
    expect(items.map((e: { jobId: string; status?: string }) => [e.jobId, e.status])).toEqual([
      ["j1", "done"],
      ["j2", undefined],
    ]);
    for (let i = 0; i < 120; i++) await mock.recordJobHistory({ id: "p", entry: {} });
    expect((await mock.listJobHistory("p")).items).toHaveLength(100);
  });

  it("keeps 200 project history entries", async () => {
    let list: { id: string }[] = [];
    for (let i = 0; i < 205; i++) list = (await mock.appendHistory({ id: "p", entry: { type: "save", n: i } })) as { id: string }[];
    expect(list).toHaveLength(200);
    expect(list[0]).toMatchObject({ n: 204 });
    expect(list[0].id).toMatch(/^h_\d+$/);
  });

  it("appends or replaces scan coverage ranges", async () => {
    await mock.saveScanCoverage({ id: "p", video: "a.mp4", ranges: [[0, 300]] });
    await mock.saveScanCoverage({ id: "p", video: "a.mp4", ranges: [[600, 900]] });
    let cov = (await mock.getScanCoverage("p")).videos;
    expect(cov["a.mp4"].ranges).toEqual([[0, 300], [600, 900]]);
    await mock.saveScanCoverage({ id: "p", video: "a.mp4", ranges: [[0, 60]], replace: true });
    const { coverage } = await mock.saveScanCoverage({ id: "p", ranges: [[1, 2]] } as never);
    cov = coverage.videos;
    expect(cov["a.mp4"].ranges).toEqual([[0, 60]]);
    expect(cov.mock.ranges).toEqual([[1, 2]]);
  });

  it("stores export drafts per project", async () => {
    expect(await mock.getExportDraft("p")).toBeNull();
    const { draft } = await mock.saveExportDraft({ id: "p", draft: { exportMode: "merge" } });
    expect(draft.updatedAt).toBeTruthy();
    expect(await mock.getExportDraft("p")).toEqual(draft);
  });

  it("answers every poll as a finished export", async () => {
    const { jobId } = await mock.jobStart({ command: "export-clips" } as never);
    const poll = await mock.jobPoll(jobId);
    expect(poll).toMatchObject({ status: "done", progressPct: 100, result: { fileCount: 1, merged: "/mock/Downloads/goals_merged.mp4" } });
    expect(poll.subtasks!.map((s: { id: string }) => s.id)).toEqual(["prep", "cut", "merge", "finish", "done"]);
  });

  const exportCases: [string | undefined, unknown, string][] = [
    [undefined, "/Users/mock/Downloads/goals_merged.mp4", "goals_merged.mp4"],
    ["separate", null, "000_studio_000_00-00-10.mp4"],
  ];
  for (const [mode, merged, file] of exportCases) {
    it(`exports in mode ${mode ?? "default"}`, async () => {
      const r = await mock.exportClips({ exportMode: mode } as never);
      expect(r).toMatchObject({ exportMode: mode ?? "merge", merged, files: [file], fileCount: 1 });
    });
  }
});

describe("files, stills and preview", () => {
  it("draws placeholders as SVG data URLs", async () => {
    const still = await mock.readImageDataUrl("/x.png");
    expect(still.dataUrl.startsWith("data:image/svg+xml,")).toBe(true);
    const svg = decodeURIComponent(still.dataUrl.slice("data:image/svg+xml,".length));
    expect(svg).toContain('width="640"');
    expect(svg).toContain("#1a1e1b");
    expect(svg).toContain("mock still");
    const kit = decodeURIComponent((await mock.kitAsset({} as never)).dataUrl);
    expect(kit).toContain('width="320"');
    expect(kit).toContain('font-size="12"');
  });

  const frames: [unknown, string][] = [
    [{ t: 12.5 }, "/mock/frame_12.5.jpg"],
    [{}, "/mock/frame_0.jpg"],
  ];
  for (const [arg, path] of frames) it(`grabFrame ${JSON.stringify(arg)}`, async () => expect((await mock.grabFrame(arg as never)).path).toBe(path));

  const plays: [Parameters<typeof mock.mediaPlayUrl>[0], Record<string, unknown>][] = [
    ["/v.mp4", { url: "file:///v.mp4", proxy: false, transcode: false, mode: "direct" }],
    [{ path: "https://c/v.mp4", mode: "proxy" }, { url: "https://c/v.mp4", proxy: true, mode: "proxy" }],
    [{ path: "/v.mp4", mode: "proxy", transcode: false }, { proxy: false, mode: "direct" }],
    [{ path: "/v.mp4", transcode: true }, { proxy: true, transcode: true, mode: "proxy" }],
  ];
  for (const [arg, want] of plays) it(`mediaPlayUrl ${JSON.stringify(arg)}`, async () => expect(await mock.mediaPlayUrl(arg)).toMatchObject(want));

  it("clamps volume, coerces muted and advances the preview generation", async () => {
    expect(await mock.previewSetVolume(1.7)).toEqual({ ok: true, volume: 1 });
    expect(await mock.previewSetVolume("abc")).toEqual({ ok: true, volume: 0 });
    expect(await mock.previewSetMuted(undefined)).toEqual({ ok: true, muted: false });
    const before = previewGeneration.token();
    await mock.previewClose();
    expect(previewGeneration.token()).toBe(before + 1);
  });

  it("names cache files by media key", async () => {
    expect(await mock.ensureMediaCached({ mediaKey: "k1", cdnUrl: "https://c" })).toEqual({
      path: "/mock/cache/k1.mp4",
      skipped: true,
      reason: "browser mock",
      cdnUrl: "https://c",
    });
    expect((await mock.ensureMediaCached()).path).toBe("/mock/cache/x.mp4");
    expect(await mock.ensureCoverStill({ mediaKey: "k1" })).toMatchObject({ path: "/mock/cache/k1.cover.jpg", skipped: true, source: "mock" });
    expect(await mock.saveExportAsset({ id: "p" } as never)).toEqual({
      ok: true,
      path: "/mock/export_assets/asset.png",
      name: "asset.png",
      rel: "out/export_assets/asset.png",
    });
  });
});
