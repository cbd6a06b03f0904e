// The shell road: a fake script interface records what each method sends.
import { beforeAll, beforeEach, describe, expect, it } from "vitest";

type Call = { cmd: string; args: Record<string, unknown> };
const calls: Call[] = [];
let answers: Record<string, unknown> = {};
let failures: Record<string, unknown> = {};

let bridge: typeof import("../src/backend/bridge");
let applog: typeof import("../src/core/applog");

beforeAll(async () => {
  window.__KV_SHELL__ = {
    platform: "linux",
    invoke: async (cmd, args) => {
      // the shell serialises arguments as JSON: undefined keys disappear
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
      if (cmd in failures) throw failures[cmd];
      return answers[cmd] ?? null;
    },
    listen: async () => () => {},
    convertFileSrc: (p) => p,
    window: {} as KvShellWindow,
  };
  bridge = await import("../src/backend/bridge");
  applog = await import("../src/core/applog");
});

beforeEach(() => {
  calls.length = 0;
  answers = {};
  failures = {};
  applog.clearLogs();
});

// Method name to command: "cmd_" + snake case, with the named exceptions.
const EXCEPTIONS: Record<string, string> = {
  listTrash: "cmd_trash_list",
  restoreTrash: "cmd_trash_restore",
  purgeTrash: "cmd_trash_purge",
  emptyTrash: "cmd_trash_empty",
  pickMediaForCreate: "cmd_pick_media",
  ensureMediaCached: "ensure_media_cached",
  ensureCoverStill: "ensure_cover_still",
  previewClose: "cmd_preview_close",
};
const commandFor = (method: string) => EXCEPTIONS[method] ?? "cmd_" + method.replace(/[A-Z]/g, (c) => "_" + c.toLowerCase());

const NO_ARGS = "cameraTypes listProjects listTrash emptyTrash pickMediaForCreate sampleMediaPaths createSampleProject jobList listGlobalKits downloadsDir pickImages pickAudio previewPlay previewPause previewStatus checkEnv".split(" ");
const BY_ID = "getProject deleteProject restoreTrash purgeTrash seedSampleCalibration openProjectFolder getParams getRois getIgnoreMask clearIgnoreMask listJobHistory listKits listHistory listEvents getReviewState getExportDraft getScanCoverage checkProject".split(" ");
const BY_PAYLOAD = "createProject renameProject updateProject saveParams saveRois saveIgnoreMask grabFrame extractAudio recognizeAudio getSubtitles saveSubtitles runMinuteTest runDetect jobStart recordJobHistory appendJobLog getJobLog upsertGlobalKit globalKitAsset saveKit updateKit deleteKit kitAsset applyKit applyGlobalKit applyKitPayload appendHistory saveCheckpoint mergeDetectEvents saveConfirmed saveReviewState saveExportDraft saveScanCoverage exportClips saveExportAsset previewOpen previewSetFrame".split(" ");
const BY_JOB = ["jobPoll", "jobCancel"];

type Method = (...a: unknown[]) => Promise<unknown>;
const method = (name: string) => (bridge.api as unknown as Record<string, Method>)[name];

describe("method table", () => {
  it("has 91 methods", () => {
    expect(Object.keys(bridge.api)).toHaveLength(91);
    expect(NO_ARGS.length + BY_ID.length + BY_PAYLOAD.length + BY_JOB.length).toBe(73);
  });

  const groups: [string, string[], (m: string) => unknown, (m: string) => Record<string, unknown>][] = [
    ["no arguments", NO_ARGS, () => undefined, () => ({})],
    ["{id}", BY_ID, () => "p_1", () => ({ id: "p_1" })],
    ["{payload}", BY_PAYLOAD, (m) => ({ id: "p_1", tag: m }), (m) => ({ payload: { id: "p_1", tag: m } })],
    ["{jobId}", BY_JOB, () => "job_1", () => ({ jobId: "job_1" })],
  ];
  for (const [name, methods, arg, want] of groups) {
    it(`sends ${name}`, async () => {
      for (const m of methods) {
        calls.length = 0;
        await method(m)(arg(m));
        expect(calls, m).toEqual([{ cmd: commandFor(m), args: want(m) }]);
      }
    });
  }
});

describe("methods with shapes of their own", () => {
  const cases: [string, unknown[], Call][] = [
    ["addMediaPaths", [{ id: "p", paths: ["/a.mp4"], extra: 1 }], { cmd: "cmd_add_media_paths", args: { id: "p", paths: ["/a.mp4"] } }],
    ["removeMedia", [{ id: "p", name: "a.mp4" }], { cmd: "cmd_remove_media", args: { id: "p", name: "a.mp4" } }],
    ["renameMedia", [{ id: "p", from: "a", to: "b" }], { cmd: "cmd_rename_media", args: { id: "p", from: "a", to: "b" } }],
    ["reorderMedia", [{ id: "p", names: ["b", "a"] }], { cmd: "cmd_reorder_media", args: { id: "p", names: ["b", "a"] } }],
    ["ensureMediaCached", [{ mediaKey: "k", cdnUrl: "https://c/v" }], { cmd: "ensure_media_cached", args: { mediaKey: "k", cdnUrl: "https://c/v", sizeBytes: 0 } }],
    ["ensureMediaCached", [{ mediaKey: "k", sizeBytes: "big" }], { cmd: "ensure_media_cached", args: { mediaKey: "k", sizeBytes: 0 } }],
    ["ensureMediaCached", [{ sizeBytes: 1234 }], { cmd: "ensure_media_cached", args: { sizeBytes: 1234 } }],
    ["ensureCoverStill", [], { cmd: "ensure_cover_still", args: { coverUrl: "", videoCdnUrl: "", tSec: 1 } }],
    ["ensureCoverStill", [{ mediaKey: "k", tSec: 0 }], { cmd: "ensure_cover_still", args: { mediaKey: "k", coverUrl: "", videoCdnUrl: "", tSec: 0 } }],
    ["ensureCoverStill", [{ tSec: "abc" }], { cmd: "ensure_cover_still", args: { coverUrl: "", videoCdnUrl: "", tSec: 0 } }],
    ["ensureCoverStill", [{ tSec: 2.5, coverUrl: "c" }], { cmd: "ensure_cover_still", args: { coverUrl: "c", videoCdnUrl: "", tSec: 2.5 } }],
    ["addCloudMedia", [{ id: "p", entries: [{ name: "x" }] }], { cmd: "cmd_add_cloud_media", args: { payload: { id: "p", entries: [{ name: "x" }] } } }],
    [
      "promoteDeferredMedia",
      [{ id: "p", cloudMediaKey: "m", videoPath: "/v.mp4" }],
      { cmd: "cmd_promote_deferred_media", args: { payload: { id: "p", cloudMediaKey: "m", videoPath: "/v.mp4" } } },
    ],
    ["readImageDataUrl", ["/a.png"], { cmd: "cmd_read_image_data_url", args: { path: "/a.png" } }],
    ["readImageDataUrl", [{ path: "/b.png" }], { cmd: "cmd_read_image_data_url", args: { path: "/b.png" } }],
    ["readImageDataUrl", [{}], { cmd: "cmd_read_image_data_url", args: { path: "" } }],
    ["readImageDataUrl", [], { cmd: "cmd_read_image_data_url", args: { path: "" } }],
    ["deleteGlobalKit", ["kit_1"], { cmd: "cmd_delete_global_kit", args: { payload: { kitId: "kit_1" } } }],
    ["revealPath", ["/out/a.mp4"], { cmd: "cmd_reveal_path", args: { path: "/out/a.mp4" } }],
    ["mediaPlayUrl", ["/v.mp4"], { cmd: "cmd_media_play_url", args: { payload: { path: "/v.mp4", mode: "auto" } } }],
    [
      "mediaPlayUrl",
      [{ path: "/v.mp4", mode: "proxy", transcode: true }],
      { cmd: "cmd_media_play_url", args: { payload: { path: "/v.mp4", mode: "proxy", transcode: true } } },
    ],
    ["previewSeek", [12.5], { cmd: "cmd_preview_seek", args: { seconds: 12.5 } }],
    ["previewSetVisible", [true], { cmd: "cmd_preview_set_visible", args: { visible: true } }],
    ["previewSetMuted", [undefined], { cmd: "cmd_preview_set_muted", args: { muted: false } }],
    ["previewSetMuted", [1], { cmd: "cmd_preview_set_muted", args: { muted: true } }],
    ["previewSetVolume", [1.7], { cmd: "cmd_preview_set_volume", args: { volume: 1 } }],
    ["previewSetVolume", [-3], { cmd: "cmd_preview_set_volume", args: { volume: 0 } }],
    ["previewSetVolume", ["abc"], { cmd: "cmd_preview_set_volume", args: { volume: 0 } }],
    ["previewSetVolume", [0.25], { cmd: "cmd_preview_set_volume", args: { volume: 0.25 } }],
    ["previewClose", [], { cmd: "cmd_preview_close", args: {} }],
  ];
  for (const [name, args, want] of cases) {
    it(`${name}(${JSON.stringify(args).slice(1, -1)})`, async () => {
      await method(name)(...args);
      expect(calls).toEqual([want]);
    });
  }

  it("addMedia with a cancelled picker reads the project", async () => {
    answers = { cmd_pick_media: [], cmd_get_project: { id: "p" } };
    await expect(bridge.api.addMedia({ id: "p" })).resolves.toEqual({ id: "p" });
    expect(calls.map((c) => c.cmd)).toEqual(["cmd_pick_media", "cmd_get_project"]);
    expect(calls[1].args).toEqual({ id: "p" });
  });

  it("addMedia with chosen files adds them", async () => {
    answers = { cmd_pick_media: ["/a.mp4", "/b.mp4"], cmd_add_media_paths: { id: "p", media: [] } };
    await bridge.api.addMedia({ id: "p" });
    expect(calls).toEqual([
      { cmd: "cmd_pick_media", args: {} },
      { cmd: "cmd_add_media_paths", args: { id: "p", paths: ["/a.mp4", "/b.mp4"] } },
    ]);
  });

  it("previewClose advances the generation before calling", async () => {
    const before = bridge.previewGeneration.token();
    const p = bridge.api.previewClose();
    expect(bridge.previewGeneration.isCurrent(before)).toBe(false);
    expect(bridge.previewGeneration.token()).toBe(before + 1);
    await p;
  });
});

describe("call logging", () => {
  it("logs start and response of a call", async () => {
    await bridge.api.listProjects();
    const logs = applog.getLogs();
    expect(logs.map((r) => [r.level, r.kind, r.module, r.event, r.phase, r.message])).toEqual([
      ["debug", "api", "shell", "invoke", "start", "cmd_list_projects"],
      ["debug", "api", "shell", "invoke", "response", "cmd_list_projects"],
    ]);
    expect(logs[0].data).toEqual({ cmd: "cmd_list_projects", argKeys: [] });
    expect(logs[0].curl).toBe("# kvshell invoke cmd_list_projects");
    expect(logs[1].durationMs).toBeGreaterThanOrEqual(0);
  });

  it("keeps a successful preview status out of the log, but not its failure", async () => {
    await bridge.api.previewStatus();
    expect(applog.getLogs()).toHaveLength(0);
    failures = { cmd_preview_status: "没有预览" };
    await expect(bridge.api.previewStatus()).rejects.toBe("没有预览");
    const logs = applog.getLogs();
    expect(logs).toHaveLength(1);
    expect(logs[0]).toMatchObject({ level: "error", phase: "error", message: "cmd_preview_status: 没有预览" });
    expect(logs[0].data).toBeUndefined();
  });

  it("rethrows the back end's text and an Error unchanged", async () => {
    failures = { cmd_get_project: "项目不存在" };
    await expect(bridge.api.getProject("p")).rejects.toBe("项目不存在");
    const err = new Error("boom");
    failures = { cmd_get_project: err };
    await expect(bridge.api.getProject("p")).rejects.toBe(err);
    expect(applog.getLogs().filter((r) => r.level === "error").map((r) => r.message)).toEqual([
      "cmd_get_project: 项目不存在",
      "cmd_get_project: boom",
    ]);
  });

  it("records the argument names", async () => {
    await bridge.api.renameMedia({ id: "p", from: "a", to: "b" });
    expect(applog.getLogs()[0].data).toEqual({ cmd: "cmd_rename_media", argKeys: ["id", "from", "to"] });
  });
});

describe("the native window and the theme", () => {
  it("follows every theme the page applies, once each, after it is asked to", async () => {
    const sent: unknown[] = [];
    const win = window.__KV_SHELL__!.window as unknown as Record<string, unknown>;
    win.setTheme = async (t: unknown) => void sent.push(["theme", t]);
    win.setBackgroundColor = async (c: unknown) => void sent.push(["background", c]);
    const theme = await import("../src/core/theme");
    const chrome = await import("../src/backend/windowChrome");
    const settle = () => new Promise((r) => setTimeout(r, 0));

    theme.applyTheme("light");
    await settle();
    expect(sent).toEqual([]); // nobody follows yet: the page alone changes

    chrome.followThemeInWindow();
    chrome.followThemeInWindow();
    theme.applyTheme("dark");
    await settle();
    expect(sent).toEqual([["theme", "dark"], ["background", "#0c0d0e"]]);
    expect(calls).toEqual([{ cmd: "cmd_set_window_appearance", args: { dark: true } }]);
  });
});
