// The cover and watermark sections of the studio bound into a page: the cloud's templates replace
// the built-in chips when signed in (a failed read keeps the built-in ones and says so), the
// cover switch, the live text edit, and a still that cannot be grabbed is told once, not retried.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../src/backend/bridge";
import type { EventsFile } from "../src/backend/records";
import { setHtml } from "../src/core/html";
import { createScope, type Scope } from "../src/core/scope";
import { cloudListCoverTemplates } from "../src/cloud/services";
import { isLoggedIn } from "../src/session";
import { panelsAt } from "../src/screens/workspace/context";
import { coverOf, coverSlice } from "../src/screens/workspace/export/editing";
import "../src/screens/workspace/export/picture";
import "../src/screens/workspace/export/coverEditor";
import { exportState } from "../src/screens/workspace/export/studio";
import { reviewOf } from "../src/screens/workspace/review/review";
import { toast } from "../src/ui/toast";
import { fakeWorkspace, type FakeWorkspace } from "./fakeWorkspace";

vi.mock("../src/ui/toast", () => ({ toast: vi.fn() }));
vi.mock("../src/session", async (orig) => ({ ...(await orig<typeof import("../src/session")>()), isLoggedIn: vi.fn(() => false) }));
vi.mock("../src/cloud/services", async (orig) => ({ ...(await orig<typeof import("../src/cloud/services")>()), cloudListCoverTemplates: vi.fn(async () => []) }));

const events: EventsFile[] = [{ file: "events_D09_a.json", items: [{ video: "D09_a.mp4", t_sec: 12 }] }];
const K1 = "D09_a.mp4|t:12.000";
const toasts = () => vi.mocked(toast).mock.calls.map((c) => c[0]);

let scope: Scope;

function studio(): FakeWorkspace {
  const ws = fakeWorkspace({ events, mode: "export" });
  reviewOf(ws).load({ confirmed: [K1], rejected: [], clips: { [K1]: { start: 2, end: 20, goalT: 12, trimmed: true } } });
  const st = exportState(ws);
  st.opts = { ...st.opts, exportMode: "merge", selected: [K1], order: [K1] };
  return ws;
}

function mount(ws: FakeWorkspace): HTMLElement {
  scope?.dispose();
  scope = createScope("studio-test");
  const panel = panelsAt("body", ws)[0]!;
  document.body.innerHTML = "";
  const el = document.createElement("div");
  document.body.appendChild(el);
  setHtml(el, panel.render(ws));
  panel.bind!(ws, el, scope);
  return el;
}

const chips = () => [...document.querySelectorAll('[data-testid="export-cover-templates"] button')].map((b) => b.textContent);

beforeEach(() => {
  vi.spyOn(api, "grabFrame").mockResolvedValue({ ok: true, dataUrl: "data:image/jpeg;base64,AA", width: 1280, height: 720 });
});

afterEach(() => {
  scope?.dispose();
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
    coverSlice(ws).elId = coverOf(ws).elements[0]!.id;
    const el = mount(ws);
    const box = el.querySelector<HTMLInputElement>('[data-testid="export-cover-enabled"]')!;
    box.checked = false;
    box.dispatchEvent(new Event("change", { bubbles: true }));
    expect([coverOf(ws).enabled, coverSlice(ws).elId]).toEqual([false, null]);
    mount(ws).querySelector<HTMLElement>('[data-testid="export-cover-template-lower-third"]')!.click();
    expect(coverOf(ws).enabled).toBe(true);
    expect(coverOf(ws).elements.map((e) => e.role)).toEqual(["badge", "title", "subtitle"]);
    expect(coverSlice(ws).elId).toBe("title");
  });

  it("typing shows the text on the picture at once and commits when the field is left", () => {
    const ws = studio();
    coverSlice(ws).elId = "title";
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
    expect(coverOf(ws).elements.find((e) => e.id === "title")!.text).toBe("");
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

  it("grabs the frame of the clip under the export play head", async () => {
    const ws = studio();
    exportState(ws).mergedSec = 3;
    mount(ws);
    await vi.waitFor(() => expect(coverSlice(ws).still?.url).toBe("data:image/jpeg;base64,AA"));
    expect(api.grabFrame).toHaveBeenCalledWith({ id: ws.state.projectId, videoPath: "/src/D09_a.mp4", t: 5 });
    expect(coverSlice(ws).still).toMatchObject({ width: 1280, height: 720 });
  });
});
