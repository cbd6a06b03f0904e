// The cover and watermark sections of the studio bound into a page: the cloud's templates replace
// the built-in chips when signed in (a failed read keeps the built-in ones and says so), the
// cover switch, the live text edit, and a still that cannot be grabbed is told once, not retried.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../src/backend/bridge";
import { cloudListCoverTemplates } from "../src/cloud/services";
import { isLoggedIn } from "../src/session";
import { coverSlice } from "../src/screens/workspace/export/editing";
import { docOf, exportStore } from "../src/screens/workspace/export/store";
import { toast } from "../src/ui/toast";
import type { FakeWorkspace } from "./fakeWorkspace";
import { endStudios, mergedStudio, mountStudio } from "./exportStudioPage";

vi.mock("../src/ui/toast", () => ({ toast: vi.fn() }));
vi.mock("../src/session", async (orig) => ({ ...(await orig<typeof import("../src/session")>()), isLoggedIn: vi.fn(() => false) }));
vi.mock("../src/cloud/services", async (orig) => ({ ...(await orig<typeof import("../src/cloud/services")>()), cloudListCoverTemplates: vi.fn(async () => []) }));

const toasts = () => vi.mocked(toast).mock.calls.map((c) => c[0]);
const studio = mergedStudio;
const mount = (ws: FakeWorkspace): HTMLElement => mountStudio(ws).el;

const chips = () => [...document.querySelectorAll('[data-testid="export-cover-templates"] button')].map((b) => b.textContent);

beforeEach(() => {
  vi.spyOn(api, "grabFrame").mockResolvedValue({ ok: true, dataUrl: "data:image/jpeg;base64,AA", width: 1280, height: 720 });
});

afterEach(() => {
  endStudios();
  vi.restoreAllMocks();
  vi.mocked(toast).mockClear();
  vi.mocked(isLoggedIn).mockReturnValue(false);
  vi.mocked(cloudListCoverTemplates).mockReset().mockResolvedValue([]);
  document.body.innerHTML = "";
});

describe("template chips", () => {
  it.each([
    { name: "signed out: the built-in ones, the cloud not asked", signedIn: false, answer: async () => [{ id: "c1", name: "云" }], want: "居中主副", asked: 0, told: [] as string[] },
    { name: "signed in: the cloud's", signedIn: true, answer: async () => [{ id: "c1", name: "云一" }, { code: "c2", label: "云二" }], want: "云一,云二", asked: 1, told: [] },
    { name: "signed in, an empty answer: the built-in ones", signedIn: true, answer: async () => [{ name: "无 id" }], want: "居中主副", asked: 1, told: [] },
    { name: "signed in, a failed read: the built-in ones and a toast", signedIn: true, answer: async (): Promise<unknown[]> => Promise.reject(new Error("网络断开")), want: "居中主副", asked: 1, told: ["云端封面模版未能读取，先用内置模版：网络断开"] },
  ])("$name", async ({ signedIn, answer, want, asked, told }) => {
    vi.mocked(isLoggedIn).mockReturnValue(signedIn);
    vi.mocked(cloudListCoverTemplates).mockImplementation(answer);
    const ws = studio();
    mount(ws);
    await vi.waitFor(() => expect(vi.mocked(cloudListCoverTemplates)).toHaveBeenCalledTimes(asked));
    // the answer (or the failure) settles before the next draws
    await new Promise((resolve) => setTimeout(resolve, 0));
    mount(ws);
    mount(ws);
    expect(vi.mocked(cloudListCoverTemplates)).toHaveBeenCalledTimes(asked);
    expect(want.includes(",") ? chips().join(",") : chips()[0]).toBe(want);
    expect(toasts()).toEqual(told);
  });
});

describe("the cover editor", () => {
  it("switching the cover off clears the selection; a template brings the elements back selected", () => {
    const ws = studio();
    exportStore(ws).sel.elId = docOf(ws).coverTitle.elements[0]!.id;
    const el = mount(ws);
    const box = el.querySelector<HTMLInputElement>('[data-testid="export-cover-enabled"]')!;
    box.checked = false;
    box.dispatchEvent(new Event("change", { bubbles: true }));
    expect([docOf(ws).coverTitle.enabled, exportStore(ws).sel.elId]).toEqual([false, null]);
    mount(ws).querySelector<HTMLElement>('[data-testid="export-cover-template-lower-third"]')!.click();
    expect(docOf(ws).coverTitle.enabled).toBe(true);
    expect(docOf(ws).coverTitle.elements.map((e) => e.role)).toEqual(["badge", "title", "subtitle"]);
    expect(exportStore(ws).sel.elId).toBe("title");
  });

  it("typing shows the text on the picture at once and commits when the field is left", () => {
    const ws = studio();
    exportStore(ws).sel.elId = "title";
    const el = mount(ws);
    const field = el.querySelector<HTMLInputElement>('[data-testid="export-cover-text"]')!;
    const before = ws.redraws;
    field.value = "决赛";
    field.dispatchEvent(new Event("input", { bubbles: true }));
    expect(el.querySelector('[data-el-id="title"] .kv-ov-txt')!.textContent).toBe("决赛");
    expect(ws.redraws).toBe(before);
    field.value = "";
    field.dispatchEvent(new Event("input", { bubbles: true }));
    expect(el.querySelector('[data-el-id="title"] .kv-ov-txt')!.textContent).toBe("文字");
    field.dispatchEvent(new Event("change", { bubbles: true }));
    expect(ws.redraws - before).toBe(1);
    expect(docOf(ws).coverTitle.elements.find((e) => e.id === "title")!.text).toBe("");
  });
});

describe("the still under the picture", () => {
  it("tells a failed grab once and does not ask again at the next draws", async () => {
    vi.mocked(api.grabFrame).mockRejectedValue(new Error("引擎不在"));
    const ws = studio();
    mount(ws);
    await vi.waitFor(() => expect(toasts()).toEqual(["截取画面失败：引擎不在"]));
    mount(ws);
    mount(ws);
    expect(api.grabFrame).toHaveBeenCalledTimes(1);
  });

  it("grabs the frame of the clip under the export play head, past the film's 2 s intro", async () => {
    const ws = studio();
    exportStore(ws).head = 5;
    mount(ws);
    await vi.waitFor(() => expect(coverSlice(ws).still?.url).toBe("data:image/jpeg;base64,AA"));
    expect(api.grabFrame).toHaveBeenCalledWith({ id: ws.state.projectId, videoPath: "/src/D09_a.mp4", t: 5 });
    expect(coverSlice(ws).still).toMatchObject({ width: 1280, height: 720 });
  });
});
