// The new-project wizard against a stubbed back end.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../src/backend/bridge";
import type { CameraType, CreateProjectInput, Project } from "../src/backend/records";
import { createScope, type Scope } from "../src/core/scope";
import { NO_SAMPLE_TEXT, fileName, renderWizard } from "../src/screens/wizard/wizard";

const SAMPLE = ["/opt/kv/video/sample/D09.mp4", "/opt/kv/video/sample/D14.mp4"];

let root: HTMLElement;
let scope: Scope;
let navigate: ReturnType<typeof vi.fn>;

const q = (testid: string) => root.querySelector<HTMLElement>(`[data-testid="${testid}"]`);
const click = (testid: string) => {
  const el = q(testid);
  if (!el) throw new Error(`no ${testid}`);
  el.click();
};
const meta = () => q("wizard-step-meta")?.textContent;
const toasts = () => [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent);
const mediaNames = () => [...root.querySelectorAll('[data-testid="media-list"] .wizard-media-name')].map((n) => n.textContent);
const flush = () => new Promise((r) => setTimeout(r, 0));

function typeName(text: string): void {
  const input = q("input-name") as HTMLInputElement;
  input.value = text;
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

function project(input: CreateProjectInput): Project {
  return { id: "p_1_ab", name: input.name ?? "", cameraType: input.cameraType } as Project;
}

async function open(): Promise<void> {
  await renderWizard(root, navigate as never, {}, scope);
}

async function toStep3(name = ""): Promise<void> {
  await open();
  typeName(name);
  click("wizard-next");
  click("wizard-next");
}

beforeEach(() => {
  document.body.replaceChildren();
  root = document.createElement("div");
  document.body.appendChild(root);
  scope = createScope("wizard-test");
  navigate = vi.fn(() => Promise.resolve());
  vi.spyOn(api, "cameraTypes").mockResolvedValue([
    { id: "fixed", label: "固定监控", ready: true },
    { id: "fisheye", label: "360 鱼眼", ready: false },
    { id: "bodycam", label: "人体挂件", ready: false },
    { id: "tracking", label: "主动跟踪", ready: false },
  ]);
  vi.spyOn(api, "sampleMediaPaths").mockResolvedValue(SAMPLE);
});

afterEach(() => {
  scope.dispose();
  vi.restoreAllMocks();
});

describe("file names", () => {
  const cases: [string, string][] = [
    ["/a/b/D09.mp4", "D09.mp4"],
    ["C:\\rec\\D14.mp4", "D14.mp4"],
    ["plain.mp4", "plain.mp4"],
  ];
  for (const [path, want] of cases) it(path, () => expect(fileName(path)).toBe(want));
});

describe("wizard steps", () => {
  it("creates an untitled project from a blank name, with the defaults", async () => {
    const create = vi.spyOn(api, "createProject").mockImplementation((input) => Promise.resolve(project(input)));
    await toStep3("   ");
    click("btn-sample-media");
    await vi.waitFor(() => expect(mediaNames()).toEqual(["D09.mp4", "D14.mp4"]));
    click("wizard-next");
    expect(meta()).toBe("STEP 4 OF 4");
    click("wizard-create");
    await vi.waitFor(() => expect(navigate).toHaveBeenCalledWith("workspace", { projectId: "p_1_ab" }));
    expect(create).toHaveBeenCalledWith({ name: "未命名项目", cameraType: "fixed", goalSides: "both", mediaPaths: SAMPLE });
    expect(toasts()).toContain("项目已创建");
  });

  it("names the chosen files the back end left out as no readable video", async () => {
    const refused = ["「notes.txt」不是可读的视频，未导入"];
    vi.spyOn(api, "createProject").mockImplementation((input) => Promise.resolve({ ...project(input), refused }));
    await toStep3("夜场");
    click("btn-sample-media");
    await vi.waitFor(() => expect(mediaNames()).toHaveLength(2));
    click("wizard-next");
    click("wizard-create");
    await vi.waitFor(() => expect(navigate).toHaveBeenCalledWith("workspace", { projectId: "p_1_ab" }));
    expect(toasts()).toEqual(refused);
  });

  it("keeps step 3's next button disabled until a file is chosen, and a new choice replaces the list", async () => {
    const pick = vi.spyOn(api, "pickMediaForCreate").mockResolvedValue(["/x/a.mp4"]);
    await toStep3("周日夜场");
    expect(meta()).toBe("STEP 3 OF 4");
    expect(q("media-list")?.textContent).toContain("还没有素材");
    expect(q("wizard-next")?.hasAttribute("disabled")).toBe(true);
    click("wizard-next");
    expect(meta()).toBe("STEP 3 OF 4");
    click("btn-pick-media");
    await vi.waitFor(() => expect(mediaNames()).toEqual(["a.mp4"]));
    expect(q("wizard-next")?.hasAttribute("disabled")).toBe(false);
    click("btn-sample-media");
    await vi.waitFor(() => expect(mediaNames()).toEqual(["D09.mp4", "D14.mp4"]));
    expect(pick).toHaveBeenCalledTimes(1);
  });

  it("shows a toast and keeps the list when the sample folder is empty or the picker answers nothing", async () => {
    vi.spyOn(api, "pickMediaForCreate").mockResolvedValue([]);
    await toStep3();
    click("btn-sample-media");
    await vi.waitFor(() => expect(mediaNames()).toEqual(["D09.mp4", "D14.mp4"]));
    vi.mocked(api.sampleMediaPaths).mockResolvedValue([]);
    click("btn-sample-media");
    await vi.waitFor(() => expect(toasts()).toContain(NO_SAMPLE_TEXT));
    click("btn-pick-media");
    await vi.waitFor(() => expect(toasts()).toHaveLength(2));
    expect(mediaNames()).toEqual(["D09.mp4", "D14.mp4"]);
  });

  it("keeps name, camera type, recordings and goal sides going back from step 4 to step 1", async () => {
    const create = vi.spyOn(api, "createProject").mockImplementation((input) => Promise.resolve(project(input)));
    await toStep3("  夜场 A  ");
    click("btn-sample-media");
    await vi.waitFor(() => expect(mediaNames()).toHaveLength(2));
    click("wizard-next");
    click("sides-single");
    expect(q("sides-single")?.classList.contains("selected")).toBe(true);
    for (const want of [3, 2, 1]) {
      click("wizard-back");
      expect(meta()).toBe(`STEP ${want} OF 4`);
      if (want === 3) expect(mediaNames()).toEqual(["D09.mp4", "D14.mp4"]);
      if (want === 2) expect(q("type-fixed")?.classList.contains("selected")).toBe(true);
    }
    expect((q("input-name") as HTMLInputElement).value).toBe("夜场 A");
    for (let i = 0; i < 3; i++) click("wizard-next");
    expect(q("sides-single")?.classList.contains("selected")).toBe(true);
    click("wizard-create");
    await vi.waitFor(() => expect(create).toHaveBeenCalledTimes(1));
    expect(create).toHaveBeenCalledWith({ name: "夜场 A", cameraType: "fixed", goalSides: "single", mediaPaths: SAMPLE });
  });

  it("does not let a camera type that is not ready be chosen", async () => {
    await open();
    click("wizard-next");
    const fisheye = q("type-fisheye") as HTMLButtonElement;
    expect(fisheye.disabled).toBe(true);
    expect(fisheye.textContent).toContain("360 鱼眼 · 后续");
    fisheye.disabled = false; // even a forced click leaves the choice alone
    fisheye.click();
    expect(q("type-fixed")?.classList.contains("selected")).toBe(true);
    expect(q("type-fisheye")?.classList.contains("selected")).toBe(false);
  });

  it("keeps the built-in camera types when the back end fails to answer them", async () => {
    vi.mocked(api.cameraTypes).mockRejectedValue(new Error("boom"));
    await open();
    click("wizard-next");
    expect([...root.querySelectorAll("[data-type]")].map((c) => c.getAttribute("data-type"))).toEqual(["fixed", "fisheye", "bodycam", "tracking"]);
  });

  it("uses the camera types the back end answers", async () => {
    const answered: CameraType[] = [{ id: "fixed", label: "固定机位", ready: true }];
    vi.mocked(api.cameraTypes).mockResolvedValue(answered);
    await open();
    click("wizard-next");
    expect(q("type-fixed")?.textContent).toContain("固定机位");
    expect(q("type-fisheye")).toBeNull();
  });

  it("creates one project for a double press and stays on step 4 after a failure", async () => {
    let fail!: (err: unknown) => void;
    const create = vi.spyOn(api, "createProject").mockImplementation(() => new Promise<Project>((_, reject) => (fail = reject)));
    await toStep3("x");
    click("btn-sample-media");
    await vi.waitFor(() => expect(mediaNames()).toHaveLength(2));
    click("wizard-next");
    const button = q("wizard-create") as HTMLButtonElement;
    button.click();
    button.click();
    q("wizard-create")?.click();
    expect(q("wizard-create")?.hasAttribute("disabled")).toBe(true);
    expect(create).toHaveBeenCalledTimes(1);
    fail(new Error("未知镜头类型"));
    await vi.waitFor(() => expect(toasts()).toContain("未知镜头类型"));
    expect(meta()).toBe("STEP 4 OF 4");
    expect(q("wizard-create")?.hasAttribute("disabled")).toBe(false);
    expect(navigate).not.toHaveBeenCalled();
  });

  it("cancels to home and escapes a file name from the back end", async () => {
    await open();
    click("wizard-cancel");
    expect(navigate).toHaveBeenCalledWith("home");
    vi.mocked(api.sampleMediaPaths).mockResolvedValue(["/v/<img src=x onerror=alert(1)>.mp4"]);
    click("wizard-next");
    click("wizard-next");
    click("btn-sample-media");
    await flush();
    await vi.waitFor(() => expect(mediaNames()).toEqual(["<img src=x onerror=alert(1)>.mp4"]));
    expect(root.querySelector("img")).toBeNull();
  });

  it("leaves nothing running and draws nothing once its scope is gone", async () => {
    let answer!: (paths: string[]) => void;
    vi.mocked(api.sampleMediaPaths).mockImplementation(() => new Promise<string[]>((r) => (answer = r)));
    await toStep3();
    click("btn-sample-media");
    scope.dispose();
    root.replaceChildren();
    answer(SAMPLE);
    await flush();
    expect(root.childElementCount).toBe(0);
    expect(toasts()).toEqual([]);
  });
});
