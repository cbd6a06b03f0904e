// The bug-report editor: a screenshot of the interface taken in the page, a description,
// and sending both with the report fields to the bug-report service. Loaded on first use,
// with the screenshot library.
import { toPng } from "html-to-image";
import { errorText } from "../../core/applog";
import { toast } from "../../ui/toast";
import { html, setHtml } from "../../core/html";
import { configuredHosts } from "../hosts";
import { redactRecord, redactSecrets } from "../redact";
import { bugReportShortcut, EDITOR_ID } from "./editorAccess";
import "./editor.css";
import { delegate } from "../../core/delegate";
import { createScope } from "../../core/scope";

export const SUBMIT_PATH = "/api/bugs/report/submit";

export interface EditorSource {
  fields: () => Record<string, string>;
  user: () => string;
  endpoint: () => string;
}

interface Shot {
  dataUrl: string;
  width: number;
  height: number;
}

/** What the service receives. */
export interface BugReportBody {
  fields: Record<string, string>;
  user: string;
  description: string;
  screenshot: { type: "image/png"; width: number; height: number; data: string } | null;
  at: string;
}

export function reportBody(source: EditorSource, description: string, shot: Shot | null): BugReportBody {
  return {
    fields: redactRecord(source.fields()),
    user: redactSecrets(source.user()),
    description: redactSecrets(description),
    screenshot: shot ? { type: "image/png", width: shot.width, height: shot.height, data: shot.dataUrl.slice(shot.dataUrl.indexOf(",") + 1) } : null,
    at: new Date().toISOString(),
  };
}

export async function submitReport(body: BugReportBody, endpoint: string): Promise<void> {
  const hosts = configuredHosts();
  const res = await fetch(hosts.bugReport + SUBMIT_PATH, {
    method: "POST",
    headers: {
      Accept: "application/json",
      "Content-Type": "application/json",
      "X-Access-Key": hosts.accessKey,
      "X-Bug-Endpoint": endpoint,
    },
    body: JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`上报失败 HTTP ${res.status}`);
}

// The editor and toasts stay out of the picture.
function pictured(node: HTMLElement): boolean {
  return !(node instanceof HTMLElement) || (node.id !== EDITOR_ID && !node.classList.contains("toast"));
}

async function takeScreenshot(): Promise<Shot> {
  const width = window.innerWidth || document.documentElement.clientWidth;
  const height = window.innerHeight || document.documentElement.clientHeight;
  const dataUrl = await toPng(document.body, {
    filter: pictured,
    width,
    height,
    pixelRatio: 1,
    skipFonts: true,
    backgroundColor: getComputedStyle(document.body).backgroundColor || undefined,
  });
  if (!dataUrl.startsWith("data:image/png;base64,") || dataUrl.length <= "data:image/png;base64,".length) {
    throw new Error("截图为空");
  }
  return { dataUrl, width, height };
}

export function openEditor(source: EditorSource): HTMLElement {
  const root = document.createElement("div");
  root.id = EDITOR_ID;
  root.className = "br-editor";
  root.setAttribute("role", "dialog");
  root.setAttribute("aria-modal", "true");
  root.setAttribute("aria-label", "上报问题");
  root.setAttribute("data-testid", "bug-report-editor");
  setHtml(
    root,
    html`<div class="br-panel">
  <div class="br-head"><h2>上报问题</h2><span class="muted">${bugReportShortcut()}</span></div>
  <div class="br-shot" data-testid="bug-report-shot"><p class="muted" data-role="shot-status">正在截图…</p></div>
  <label class="br-label" for="br-bug-description">问题描述</label>
  <textarea id="br-bug-description" rows="4" data-testid="bug-report-description" placeholder="遇到了什么问题？怎样操作能重现？"></textarea>
  <p class="br-status" role="status" data-testid="bug-report-status"></p>
  <div class="br-actions">
    <button type="button" class="btn btn-ghost" data-act="cancel" data-testid="btn-bug-report-cancel">取消</button>
    <button type="button" class="btn btn-primary" data-act="send" data-testid="btn-bug-report-send">发送</button>
  </div>
</div>`,
  );
  document.body.appendChild(root);

  const shotBox = root.querySelector<HTMLElement>(".br-shot")!;
  const text = root.querySelector<HTMLTextAreaElement>("textarea")!;
  const status = root.querySelector<HTMLElement>(".br-status")!;
  const send = root.querySelector<HTMLButtonElement>('[data-act="send"]')!;
  let shot: Shot | null = null;
  let sending = false;

  const capture = takeScreenshot().then(
    (s) => {
      shot = s;
      const img = document.createElement("img");
      img.src = s.dataUrl;
      img.alt = "界面截图";
      img.setAttribute("data-testid", "bug-report-shot-img");
      shotBox.replaceChildren(img);
    },
    (err: unknown) => {
      shotBox.querySelector('[data-role="shot-status"]')!.textContent = `截图失败：${errorText(err)}（仍可只发送描述）`;
    },
  );

  // the editor's listeners live as long as it shows
  const scope = createScope("bug-report-editor");
  const close = () => {
    scope.dispose();
    root.remove();
  };
  scope.listen(
    window,
    "keydown",
    (e) => {
      if (e.key === "Escape" && !sending) {
        e.preventDefault();
        close();
      }
    },
    true,
  );

  const submit = async () => {
    const description = text.value.trim();
    if (!description) {
      status.textContent = "请先描述遇到的问题";
      text.focus();
      return;
    }
    sending = true;
    send.disabled = true;
    send.textContent = "发送中…";
    status.textContent = "";
    try {
      await capture;
      await submitReport(reportBody(source, description, shot), source.endpoint());
      close();
      toast("问题已上报，感谢反馈");
    } catch (err) {
      status.textContent = `发送失败：${errorText(err)}`;
      toast(`发送失败：${errorText(err)}`);
    } finally {
      sending = false;
      send.disabled = false;
      send.textContent = "发送";
    }
  };

  delegate(root, scope, {
    cancel: () => (sending ? undefined : close()),
    send: () => (sending ? undefined : void submit()),
  });
  text.focus();
  return root;
}
