// Asking the user: confirm and prompt, both answering a promise. Inside the desktop shell
// `window.confirm` is the native dialog, which itself answers with a promise; in a plain
// browser, where it would block the page, the page's own modal asks instead.
import { isDesktopShell } from "../backend/desktop";
import { html } from "../core/html";
import type { Scope } from "../core/scope";
import { openModal } from "./modal";

export interface ConfirmOptions {
  title?: string;
  okText?: string;
  cancelText?: string;
  danger?: boolean;
  scope?: Scope;
  /** Use the page's modal even inside the shell. */
  inPage?: boolean;
}

export async function confirmAsync(message: string, opts: ConfirmOptions = {}): Promise<boolean> {
  if (isDesktopShell && !opts.inPage) return !!(await Promise.resolve(window.confirm(message)));
  return openModal<boolean>({
    title: opts.title ?? "请确认",
    body: html`<p class="modal-message">${message}</p>`,
    actions: [
      { label: opts.cancelText ?? "取消", value: false, testid: "btn-confirm-cancel" },
      { label: opts.okText ?? "确定", value: true, testid: "btn-confirm-ok", kind: opts.danger ? "danger" : "primary" },
    ],
    dismiss: false,
    testid: "confirm-dialog",
    scope: opts.scope,
  }).result;
}

export interface PromptOptions {
  title?: string;
  value?: string;
  placeholder?: string;
  okText?: string;
  cancelText?: string;
  /** An error text for a value that may not be taken, else null. */
  validate?: (value: string) => string | null;
  scope?: Scope;
}

/** The text entered (trimmed), or null when the user cancelled. */
export function promptAsync(message: string, opts: PromptOptions = {}): Promise<string | null> {
  const field = (dialog: HTMLElement) => dialog.querySelector(".kv-prompt-input") as HTMLInputElement;
  const error = (dialog: HTMLElement) => dialog.querySelector(".kv-prompt-error") as HTMLElement;
  const check = (dialog: HTMLElement): string | null => {
    const value = field(dialog).value.trim();
    const problem = opts.validate ? opts.validate(value) : null;
    error(dialog).textContent = problem ?? "";
    error(dialog).hidden = !problem;
    field(dialog).setAttribute("aria-invalid", String(!!problem));
    return problem ? null : value;
  };
  let taken: string | null = null;
  return openModal<boolean>({
    title: opts.title ?? "请输入",
    body: html`<label class="modal-field"><span class="modal-message">${message}</span><input type="text" class="input kv-prompt-input" data-testid="prompt-input" value="${opts.value ?? ""}" placeholder="${opts.placeholder ?? ""}"></label><p class="field-error kv-prompt-error" data-testid="prompt-error" role="alert" hidden></p>`,
    actions: [
      { label: opts.cancelText ?? "取消", value: false, testid: "btn-prompt-cancel" },
      { label: opts.okText ?? "确定", value: true, testid: "btn-prompt-ok", kind: "primary" },
    ],
    dismiss: false,
    testid: "prompt-dialog",
    scope: opts.scope,
    initialFocus: ".kv-prompt-input",
    accept: (ok, dialog) => {
      if (!ok) return true;
      taken = check(dialog);
      return taken !== null;
    },
    onMount: (dialog, close, scope) => {
      const input = field(dialog);
      scope.listen(input, "keydown", (e) => {
        if (e.key !== "Enter" || e.isComposing) return;
        e.preventDefault();
        taken = check(dialog);
        if (taken !== null) close(true);
      });
      scope.listen(input, "input", () => {
        error(dialog).hidden = true;
        input.removeAttribute("aria-invalid");
      });
    },
  }).result.then((ok) => (ok ? taken : null));
}
