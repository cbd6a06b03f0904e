// The modal dialog: a card over a backdrop that holds the keyboard until it is answered.
// Its result is a promise; Escape, the backdrop and leaving the screen answer `dismiss`.
import { parkNativePreview, unparkNativePreview } from "../backend/bridge";
import { html, setHtml, type SafeHtml } from "../core/html";
import { delegate } from "../core/delegate";
import { createScope, type Scope } from "../core/scope";
import { icon } from "./icons";
import { focusables, trapFocus } from "./focus";

export interface ModalAction<T> {
  label: string;
  value: T;
  testid: string;
  kind?: "primary" | "danger" | "ghost";
  /** A class besides the look, for code that finds the button again (to disable it). */
  className?: string;
}

export interface ModalOptions<T> {
  title: string;
  body?: SafeHtml;
  actions: ModalAction<T>[];
  /** The answer to Escape, the backdrop, the close button and a disposed parent scope. */
  dismiss: T;
  testid?: string;
  /** Leaving this scope (the screen) closes the dialog with `dismiss`. */
  scope?: Scope;
  /** An action's value is checked here first; answering false keeps the dialog open. */
  accept?: (value: T, dialog: HTMLElement) => boolean;
  /** Wires the body's own controls; runs before focus is placed. */
  onMount?: (dialog: HTMLElement, close: (value: T) => void, scope: Scope) => void;
  /** The control that gets focus first (else the first button of kind primary, else the first control). */
  initialFocus?: string;
}

export interface Modal<T> {
  readonly el: HTMLElement;
  readonly result: Promise<T>;
  close(value: T): void;
}

let seq = 0;

export function openModal<T>(opts: ModalOptions<T>): Modal<T> {
  const id = `kv-modal-${++seq}`;
  const scope = opts.scope ? opts.scope.child(id) : createScope(id);
  const root = document.createElement("div");
  root.className = "modal-backdrop";
  root.setAttribute("data-testid", "modal-backdrop");
  setHtml(
    root,
    html`<div class="modal" role="dialog" aria-modal="true" aria-labelledby="${id}-title" tabindex="-1" data-testid="${opts.testid ?? "modal"}">
  <header class="modal-head"><h2 class="modal-title" id="${id}-title">${opts.title}</h2><button type="button" class="btn btn-ghost btn-sm btn-icon" data-act="modal-close" aria-label="关闭" data-testid="btn-modal-close">${icon("x")}</button></header>
  ${opts.body ? html`<div class="modal-body">${opts.body}</div>` : ""}
  <footer class="modal-actions">${opts.actions.map(
    (a, i) => html`<button type="button" class="btn ${a.kind === "primary" ? "btn-primary" : a.kind === "danger" ? "btn-danger" : "btn-ghost"}${a.className ? ` ${a.className}` : ""}" data-act="modal-answer" data-index="${i}" data-testid="${a.testid}">${a.label}</button>`,
  )}</footer>
</div>`,
  );
  const dialog = root.querySelector(".modal") as HTMLElement;

  let settle: (value: T) => void = () => {};
  const result = new Promise<T>((resolve) => (settle = resolve));
  let done = false;
  const close = (value: T) => {
    if (done) return;
    done = true;
    settle(value);
    scope.dispose();
  };
  document.body.appendChild(root);
  // the native player lies over the page: keep it hidden while the dialog is up
  parkNativePreview(id);
  // registered after drawing: a parent already gone takes the dialog down again at once
  scope.onDispose(() => {
    root.remove();
    unparkNativePreview(id);
    // a parent that went away answers for the user
    if (!done) {
      done = true;
      settle(opts.dismiss);
    }
  });
  // a press on the backdrop itself, outside the card
  scope.listen(root, "click", (e) => {
    if (e.target === root) close(opts.dismiss);
  });
  delegate(root, scope, {
    "modal-close": () => close(opts.dismiss),
    "modal-answer": (button) => {
      const action = opts.actions[Number(button.dataset.index)];
      if (action && (!opts.accept || opts.accept(action.value, dialog))) close(action.value);
    },
  });
  opts.onMount?.(dialog, close, scope);
  trapFocus(dialog, scope, () => close(opts.dismiss));
  const first =
    (opts.initialFocus ? dialog.querySelector<HTMLElement>(opts.initialFocus) : null) ??
    dialog.querySelector<HTMLElement>(".modal-actions .btn-primary, .modal-actions .btn-danger") ??
    focusables(dialog)[0] ??
    dialog;
  first.focus();
  return { el: dialog, result, close };
}
