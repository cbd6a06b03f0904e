// The media panel's 上传云端: the dialog follows the pipeline's progress, a new cloud project's
// key is saved into the local project, and cancelling stops the upload with a plain note.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PlaceOptions, UploadProgress } from "../src/cloud/upload";

const updateProject = vi.fn();
vi.mock("../src/backend/bridge", () => ({ api: { updateProject: (arg: unknown) => updateProject(arg) }, parkNativePreview() {}, unparkNativePreview() {} }));

let place: (opts: PlaceOptions) => Promise<{ action: string; detail: string; asset: unknown }>;
vi.mock("../src/cloud/upload", async (original) => ({
  ...(await original<typeof import("../src/cloud/upload")>()),
  bindCloudProject: async (_p: unknown, opts: { persist?: (k: string) => Promise<unknown> }) => {
    await opts.persist?.("cp9");
    return { cloudProjectKey: "cp9", created: true, detail: "" };
  },
  ensureMediaInCloudProject: (_key: string, _media: unknown, opts: PlaceOptions) => place(opts),
}));

const { uploadCurrentToCloud } = await import("../src/screens/workspace/media/cloudUpload");
const { fakeWorkspace } = await import("./fakeWorkspace");
const session = await import("../src/session");

const q = <T extends Element = HTMLElement>(testid: string) => document.querySelector<T>(`[data-testid="${testid}"]`);
const toasts = () => [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent);

beforeEach(() => {
  session.setSession({ token: "at0" });
  updateProject.mockReset();
  updateProject.mockImplementation(async ({ patch }: { patch: Record<string, unknown> }) => ({ id: "p_1", name: "测试", media: [], ...patch }));
});

afterEach(() => {
  document.body.innerHTML = "";
  localStorage.clear();
});

describe("上传云端", () => {
  it("shows the pipeline's detail and bytes, saves the cloud key and toasts the placement", async () => {
    let report: ((p: UploadProgress) => void) | null = null;
    let finish: () => void = () => {};
    place = (opts) =>
      new Promise((resolve) => {
        report = (p) => opts.onProgress?.(p);
        finish = () => resolve({ action: "uploaded", detail: "已直传并挂到云端：<b>x</b>.mp4", asset: {} });
      });
    const ws = fakeWorkspace();
    const run = uploadCurrentToCloud(ws);
    await vi.waitFor(() => expect(report).not.toBeNull());
    expect(q("upload-dialog")).toBeTruthy();
    report!({ phase: "upload", detail: "上传分片 2/5", pct: 40, loaded: 16 << 20, total: 40 << 20 });
    expect([q("upload-detail")?.textContent, q<HTMLProgressElement>("upload-progress")?.value, q("upload-bytes")?.textContent]).toEqual(["上传分片 2/5", 40, "16.0 MB / 40.0 MB"]);
    finish();
    await run;
    expect(q("upload-dialog")).toBeNull();
    expect(toasts()).toContain("已直传并挂到云端：<b>x</b>.mp4");
    expect(updateProject.mock.calls[0][0]).toMatchObject({ id: ws.state.projectId, patch: { cloudProjectKey: "cp9", note: "编辑器自动关联云端，用于上传与节点任务" } });
    expect(ws.state.project.cloudProjectKey).toBe("cp9");
  });

  it("取消上传 aborts the running upload and says so without an error", async () => {
    let signal: AbortSignal | undefined;
    place = (opts) =>
      new Promise((_, reject) => {
        signal = opts.signal;
        opts.signal?.addEventListener("abort", () => reject(new Error("已取消上传")));
      });
    const ws = fakeWorkspace();
    const run = uploadCurrentToCloud(ws);
    await vi.waitFor(() => expect(signal).toBeDefined());
    q("btn-upload-cancel")?.click();
    await run;
    expect(signal?.aborted).toBe(true);
    expect(toasts()).toContain("已取消上传");
    expect(document.querySelector('[data-testid="toast"].toast-error')).toBeNull();
  });

  it("signed out: asks to sign in and starts nothing", async () => {
    session.clearSession();
    place = () => Promise.reject(new Error("should not run"));
    await uploadCurrentToCloud(fakeWorkspace());
    expect(toasts()).toContain("请先回首页登录云端账号");
    expect(q("upload-dialog")).toBeNull();
  });
});
