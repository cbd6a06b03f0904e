// The workspace's cloud library picker: what it offers, what it imports and in which order,
// and what reaches the user when the service or the import fails.
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Project } from "../src/backend/records";
import { setSession } from "../src/session";

vi.mock("../src/cloud/services", async (original) => ({ ...(await original<typeof import("../src/cloud/services")>()), cloudListLibrary: vi.fn() }));
vi.mock("../src/screens/home/libraryImport", async (original) => ({
  ...(await original<typeof import("../src/screens/home/libraryImport")>()),
  importLibraryItemsToProject: vi.fn(),
}));

const services = await import("../src/cloud/services");
const imports = await import("../src/screens/home/libraryImport");
const { openLibraryPicker } = await import("../src/screens/workspace/media/libraryPicker");

const q = <T extends HTMLElement = HTMLElement>(sel: string) => document.querySelector<T>(sel);
const toasts = () => [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent ?? "");

const project = { id: "p1", cameraType: "fixed", media: [{ name: "old.mp4", path: "/p/old.mp4", source: "/c/old.mp4", cloudMediaKey: "k-old" }] } as unknown as Project;
const items = [
  { media_key: "k-old", name: "old.mp4", status: "ready", cdn_url: "https://cdn/old.mp4" },
  { media_key: "k1", name: "<b>D09</b>_a.mp4", status: "ready", cdn_url: "https://cdn/1.mp4" },
  { media_key: "k2", name: "D14_b.mp4", status: "ready", meta: { poster_url: "https://cdn/2.jpg" } },
];

afterEach(() => {
  document.body.innerHTML = "";
  localStorage.clear();
  vi.mocked(services.cloudListLibrary).mockReset();
  vi.mocked(imports.importLibraryItemsToProject).mockReset();
});

async function opened(list: unknown[] | Error) {
  setSession({ token: "t", user: { name: "coach" } });
  if (list instanceof Error) vi.mocked(services.cloudListLibrary).mockRejectedValue(list);
  else vi.mocked(services.cloudListLibrary).mockResolvedValue(list);
  const answer = openLibraryPicker({ projectId: "p1", project });
  await vi.waitFor(() => expect(q('[data-testid="library-picker"]')).not.toBeNull());
  return { answer };
}

const check = (key: string) => {
  const box = q<HTMLInputElement>(`[data-testid="library-picker-check"][data-key="${key}"]`)!;
  box.checked = true;
  box.dispatchEvent(new Event("change", { bubbles: true }));
};

describe("library picker", () => {
  it("signed out it asks to sign in and answers nothing", async () => {
    expect(await openLibraryPicker({ projectId: "p1", project })).toBeNull();
    expect(toasts()).toContain("请先登录云端账号");
    expect(services.cloudListLibrary).not.toHaveBeenCalled();
  });

  it("offers the new ready items as text, imports the chosen ones in list order and answers the project", async () => {
    const updated = { ...project, media: [...project.media, { name: "D14_b.mp4", path: "/s.jpg", source: "/s.jpg" }] } as Project;
    vi.mocked(imports.importLibraryItemsToProject).mockResolvedValue({ project: updated, imported: ["k1", "k2"], skipped: [], renamed: [], nameTaken: [], refused: [], mode: "cover" });
    const { answer } = await opened(items);
    await vi.waitFor(() => expect(q('[data-testid="library-picker-count"]')!.textContent).toBe("0 选中 · 2 可选"));
    expect(q('[data-testid="library-picker-list"] b')).toBeNull();
    expect(q<HTMLButtonElement>('[data-testid="btn-library-picker-ok"]')!.disabled).toBe(true);
    check("k2");
    check("k1");
    expect(q('[data-testid="library-picker-count"]')!.textContent).toBe("2 选中 · 2 可选");
    q('[data-testid="btn-library-picker-ok"]')!.click();
    expect(await answer).toBe(updated);
    const [id, chosen] = vi.mocked(imports.importLibraryItemsToProject).mock.calls[0]!;
    expect([id, chosen.map((i) => (i as { media_key: string }).media_key)]).toEqual(["p1", ["k1", "k2"]]);
    expect(toasts()).toContain("已导入 2 条封面帧（可标定）");
  });

  it("a failing list shows its message in the list; cancelling answers nothing", async () => {
    const { answer } = await opened(new Error("服务器开小差"));
    await vi.waitFor(() => expect(q('[data-testid="library-picker-error"]')?.textContent).toBe("服务器开小差"));
    q('[data-testid="btn-library-picker-cancel"]')!.click();
    expect(await answer).toBeNull();
    expect(imports.importLibraryItemsToProject).not.toHaveBeenCalled();
  });

  it("a failing import is toasted and answers nothing", async () => {
    vi.mocked(imports.importLibraryItemsToProject).mockRejectedValue(new Error("截帧失败：D14_b.mp4"));
    const { answer } = await opened(items);
    await vi.waitFor(() => expect(q('[data-testid="library-picker-check"][data-key="k2"]')).not.toBeNull());
    check("k2");
    q('[data-testid="btn-library-picker-ok"]')!.click();
    expect(await answer).toBeNull();
    expect(toasts()).toContain("截帧失败：D14_b.mp4");
  });
});
