// The bug report in a page without the shell: the key chord, the controls, the editor and
// what it sends. The screenshot library is replaced: happy-dom draws nothing.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toastLog } from "./toastLog";
import { buildBugFields, initBugReport, bindBugReportControl, EDITOR_ID, NOT_READY, setBugReportContext } from "../src/telemetry/bugreport/bugReport";
import { flushCrashes } from "../src/telemetry/apm";

const PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
vi.mock("html-to-image", () => ({ toPng: vi.fn(async () => PNG) }));

// the editor module loads cold on a busy machine
const SOON = { timeout: 15000 };
const editor = () => document.getElementById(EDITOR_ID);
const parked = () => document.documentElement.getAttribute("data-native-preview-parked") === "1";
const toasts = () => [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent);

function chord(target: EventTarget, init: KeyboardEventInit = { key: "B", ctrlKey: true, shiftKey: true }): KeyboardEvent {
  const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e;
}

function closeEditor(): void {
  editor()?.querySelector<HTMLElement>('[data-act="cancel"]')?.click();
}

beforeEach(async () => {
  await initBugReport();
});

afterEach(async () => {
  closeEditor();
  await vi.waitFor(() => expect(parked()).toBe(false), SOON);
  document.querySelectorAll('[data-testid="toast"], input, textarea, [contenteditable]').forEach((el) => el.remove());
  localStorage.clear();
  vi.unstubAllGlobals();
});

describe("key chord", () => {
  const targets: [string, () => EventTarget, boolean][] = [
    ["a text field", () => document.body.appendChild(document.createElement("input")), false],
    ["a text area", () => document.body.appendChild(document.createElement("textarea")), false],
    ["editable content", () => {
      const div = document.createElement("div");
      div.contentEditable = "true";
      return document.body.appendChild(div);
    }, false],
    ["the page", () => document.body, true],
  ];
  for (const [where, target, opens] of targets) {
    it(`Ctrl+Shift+B in ${where} ${opens ? "opens the editor" : "does nothing"}`, async () => {
      const e = chord(target());
      expect(e.defaultPrevented).toBe(opens);
      if (opens) {
        await vi.waitFor(() => expect(editor()?.querySelector("img")?.getAttribute("src")).toBe(PNG), SOON);
        expect(parked()).toBe(true);
      } else {
        await new Promise((r) => setTimeout(r, 20));
        expect(editor()).toBeNull();
      }
    });
  }

  it("Ctrl+B without Shift is no chord", () => {
    expect(chord(document.body, { key: "b", ctrlKey: true }).defaultPrevented).toBe(false);
  });

  it("a component without report: the keys and the controls show the same toast and release the preview", async () => {
    const real = window.brBugReport;
    window.brBugReport = { init() {} };
    const rejections: unknown[] = [];
    const onRejection = (e: PromiseRejectionEvent) => rejections.push(e.reason);
    window.addEventListener("unhandledrejection", onRejection);
    const shown = toastLog();
    try {
      chord(document.body);
      await vi.waitFor(() => expect(shown()).toEqual([NOT_READY]), SOON);
      const root = document.createElement("div");
      const button = root.appendChild(document.createElement("button"));
      button.setAttribute("data-bug-report", "");
      document.body.appendChild(root);
      bindBugReportControl(root);
      button.click();
      expect(button.disabled).toBe(true);
      await vi.waitFor(() => expect(shown()).toEqual([NOT_READY, NOT_READY]), SOON);
      expect(button.disabled).toBe(false);
      expect(parked()).toBe(false);
      expect(rejections).toEqual([]);
      root.remove();
    } finally {
      window.removeEventListener("unhandledrejection", onRejection);
      window.brBugReport = real;
    }
  });
});

describe("crashes once the component runs", () => {
  const crashes = () => JSON.parse(localStorage.getItem("kv-apm-crashes") ?? "[]") as { kind: string; name: string; reason: string }[];

  it("a script error and an unhandled rejection are queued, each once", async () => {
    expect(window.__KV_BUG_REPORT_INIT__).toBe(true);
    // queued, not sent: no flush may reach the next test's fetch
    window.__KV_APM_DRY__ = true;
    const error = new TypeError("x is undefined");
    window.dispatchEvent(new ErrorEvent("error", { message: error.message, error }));
    const rejection = new Event("unhandledrejection");
    Object.defineProperty(rejection, "reason", { value: new RangeError("out of range") });
    window.dispatchEvent(rejection);
    const ours = crashes().filter((c) => ["x is undefined", "out of range"].includes(c.reason));
    expect(ours.map(({ kind, name, reason }) => ({ kind, name, reason }))).toEqual([
      { kind: "script", name: "TypeError", reason: "x is undefined" },
      { kind: "script", name: "RangeError", reason: "out of range" },
    ]);
    await flushCrashes();
    delete window.__KV_APM_DRY__;
  });
});

describe("sending", () => {
  it("posts the fields, the description and the PNG to the bug-report service", async () => {
    const calls: { url: string; init: RequestInit }[] = [];
    vi.stubGlobal("fetch", vi.fn(async (url: string, init: RequestInit) => (calls.push({ url, init }), { ok: true, status: 200 })));
    localStorage.setItem("kv_cloud_token", "tok_abcdefghijklmnopqrstuvwxyz");
    localStorage.setItem("kv_cloud_user", JSON.stringify({ displayName: "李雷" }));
    setBugReportContext({ screen: "workspace", params: { projectId: "p_1", cloudKey: "ck9" } });
    chord(document.body);
    await vi.waitFor(() => expect(editor()?.querySelector("img")).toBeTruthy(), SOON);
    const box = editor()!;
    const send = box.querySelector<HTMLButtonElement>('[data-act="send"]')!;
    send.click();
    expect(box.querySelector('[data-testid="bug-report-status"]')!.textContent).toBe("请先描述遇到的问题");
    expect(calls).toEqual([]);
    box.querySelector("textarea")!.value = "导出卡住 Bearer tok_abcdefghijklmnopqrstuvwxyz";
    send.click();
    await vi.waitFor(() => expect(editor()).toBeNull(), SOON);
    expect(calls.length).toBe(1);
    expect(calls[0].url).toBe("https://bugs.korvane.app/api/bugs/report/submit");
    expect((calls[0].init.headers as Record<string, string>)["X-Bug-Endpoint"]).toBe("web");
    const body = JSON.parse(String(calls[0].init.body));
    expect(body.fields).toMatchObject({ product: "Korvane", module: "工作台", account: "李雷", key_info: "project=p_1 cloud=ck9" });
    expect(body.description).toBe("导出卡住 Bearer tok_ab…wxyz");
    expect(body.screenshot).toEqual({ type: "image/png", width: expect.any(Number), height: expect.any(Number), data: PNG.split(",")[1] });
    expect(toasts()).toContain("问题已上报，感谢反馈");
  });

  it("a refused report keeps the editor open with the reason", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => ({ ok: false, status: 502 })));
    chord(document.body);
    await vi.waitFor(() => expect(editor()?.querySelector("img")).toBeTruthy(), SOON);
    editor()!.querySelector("textarea")!.value = "白屏";
    editor()!.querySelector<HTMLButtonElement>('[data-act="send"]')!.click();
    await vi.waitFor(() => expect(editor()!.querySelector('[data-testid="bug-report-status"]')!.textContent).toBe("发送失败：上报失败 HTTP 502"), SOON);
    expect(parked()).toBe(true);
  });
});

describe("fields", () => {
  const cases: { name: string; screen: string; params: Record<string, unknown>; user: Record<string, unknown> | null; endpoint: "desktop" | "web"; want: Record<string, string> }[] = [
    {
      name: "inside the shell, a project open",
      screen: "workspace",
      params: { projectId: "p_7", cloudKey: "c_2" },
      user: { nickname: "韩梅梅" },
      endpoint: "desktop",
      want: { software: "Korvane 0.1.0 kvshell", module: "工作台", account: "韩梅梅", key_info: "project=p_7 cloud=c_2" },
    },
    {
      name: "a browser, nobody signed in",
      screen: "boot",
      params: {},
      user: null,
      endpoint: "web",
      want: { software: "Korvane 0.1.0 Web", module: "启动", account: "未登录", key_info: "无工程", context_note: "浏览器预览" },
    },
    {
      name: "a screen without a label keeps its name",
      screen: "trash",
      params: { cloudKey: "k" },
      user: {},
      endpoint: "web",
      want: { module: "trash", account: "已登录", key_info: "cloud=k" },
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const fields = buildBugFields({ screen: c.screen, params: c.params }, c.user, c.endpoint, { bundleId: "app.test.korvane", development: false });
      expect(fields).toMatchObject({ product: "Korvane", package_name: "app.test.korvane", app_version: "0.1.0", api_version: "spa/video", environment: "生产", business: "进球剪辑", ...c.want });
    });
  }

  it("the shell's note names it and says the player window was hidden", () => {
    expect(buildBugFields({ screen: "home", params: {} }, null, "desktop").context_note).toBe("kvshell 桌面壳：原生预览截图可能空白，上报前已藏播放窗");
  });
});
