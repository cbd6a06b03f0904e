// The native preview gate outside the shell: `api` is the browser imitation, spied on.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api, isNativePreviewBlocked, nativePreviewGate, parkNativePreview, unparkNativePreview } from "../src/backend/bridge";

const root = () => document.documentElement;
let hides: ReturnType<typeof vi.fn>;
const events: { open: boolean; id: string }[] = [];
const onGate = (e: Event) => events.push((e as CustomEvent).detail);

beforeEach(() => {
  vi.useFakeTimers();
  hides = vi.fn(() => Promise.resolve({ ok: true }));
  vi.spyOn(api, "previewSetVisible").mockImplementation(hides as never);
  events.length = 0;
  window.addEventListener("kv:native-preview-gate", onGate);
});

afterEach(() => {
  for (const id of ["overlay", "log", "job-inspect"]) unparkNativePreview(id);
  window.removeEventListener("kv:native-preview-gate", onGate);
  vi.useRealTimers();
  root().removeAttribute("data-log-panel-open");
  document.body.replaceChildren();
});

describe("gate", () => {
  it("stays parked until every id is released", () => {
    parkNativePreview("log");
    parkNativePreview("job-inspect");
    unparkNativePreview("log");
    expect(isNativePreviewBlocked()).toBe(true);
    expect(root().getAttribute("data-native-preview-parked")).toBe("1");
    unparkNativePreview("job-inspect");
    expect(isNativePreviewBlocked()).toBe(false);
    expect(root().hasAttribute("data-native-preview-parked")).toBe(false);
    hides.mockClear();
    vi.advanceTimersByTime(2000);
    expect(hides).not.toHaveBeenCalled();
  });

  it("uses overlay for a missing or empty id and tells the page", () => {
    parkNativePreview();
    unparkNativePreview("");
    unparkNativePreview("never-parked");
    expect(events).toEqual([
      { open: true, id: "overlay" },
      { open: false, id: "overlay" },
      { open: false, id: "never-parked" },
    ]);
    expect(isNativePreviewBlocked()).toBe(false);
  });

  it("hides once at once and at most 8 more times, 120 ms apart", () => {
    parkNativePreview("log");
    expect(hides).toHaveBeenCalledTimes(1);
    expect(hides).toHaveBeenCalledWith(false);
    vi.advanceTimersByTime(120 * 3);
    expect(hides).toHaveBeenCalledTimes(4);
    vi.advanceTimersByTime(5000);
    expect(hides).toHaveBeenCalledTimes(9);
  });

  it("stops the repeats when everything is released before the eighth", () => {
    parkNativePreview("log");
    vi.advanceTimersByTime(250);
    unparkNativePreview("log");
    vi.advanceTimersByTime(5000);
    expect(hides).toHaveBeenCalledTimes(3);
  });

  it("counts the log drawer and the job inspector as blocking", () => {
    expect(isNativePreviewBlocked()).toBe(false);
    root().setAttribute("data-log-panel-open", "1");
    expect(isNativePreviewBlocked()).toBe(true);
    root().removeAttribute("data-log-panel-open");
    document.body.innerHTML = '<section class="kv-insp" data-testid="job-inspector"></section>';
    expect(nativePreviewGate.isNativePreviewBlocked()).toBe(true);
    expect(Object.isFrozen(nativePreviewGate)).toBe(true);
  });

  it("ignores a failing hide", async () => {
    hides.mockImplementation(() => Promise.reject("没有预览"));
    expect(() => parkNativePreview("log")).not.toThrow();
    await vi.advanceTimersByTimeAsync(1000);
    expect(hides).toHaveBeenCalledTimes(9);
  });
});
