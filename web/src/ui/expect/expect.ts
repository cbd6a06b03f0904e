// The expectation panel: a card with named steps and a bar that grows with elapsed time,
// for waits that report no progress of their own. The caller drives the steps and must
// call stop() on every way out; the tickers live on the caller's scope (or one of the
// panel's own), so a screen that goes away takes them with it.
import "./expect.css";
import { html, setDataStyle, setHtml, type SafeHtml } from "../../core/html";
import { createScope, type Scope } from "../../core/scope";
import {
  autoStepIndex,
  barWidthPct,
  DEFAULT_DETAIL,
  DEFAULT_TITLE,
  elapsedLabel,
  expectedPct,
  stepState,
  type ExpectProfile,
  type ExpectStep,
} from "./model";

export * from "./model";

/** page: replaces the container (a stage the next screen replaces anyway); modal: an overlay
 * that leaves the screen behind it intact; inline: the card alone, in place of the container's content. */
export type ExpectMode = "page" | "modal" | "inline";

export const REFRESH_MS = 250;
export const AUTO_MS = 400;

export interface ExpectView {
  title?: string;
  detail?: string;
  steps: readonly ExpectStep[];
  activeId: string | null;
  doneIds: ReadonlySet<string>;
  pct: number;
  elapsed: string;
  hint?: string;
}

function stepsMarkup(view: ExpectView): SafeHtml[] {
  return view.steps.map((s) => {
    const state = stepState(view.steps, view.activeId, view.doneIds, s.id);
    return html`<li class="expect-step" data-step-id="${s.id}" data-state="${state}" data-testid="expect-step"><span class="expect-step-dot" aria-hidden="true"></span><span class="expect-step-label">${s.label}</span></li>`;
  });
}

/** The card alone. */
export function renderExpectCard(view: ExpectView): SafeHtml {
  return html`<div class="expect-card" role="status" aria-live="polite" data-testid="expect-card">
  <h2 class="expect-title" data-testid="expect-title">${view.title || DEFAULT_TITLE}</h2>
  <p class="expect-detail" data-testid="expect-detail">${view.detail || DEFAULT_DETAIL}</p>
  <ol class="expect-steps" data-testid="expect-steps">${stepsMarkup(view)}</ol>
  <div class="expect-bar" role="progressbar" aria-valuemin="0" aria-valuemax="100" aria-valuenow="${view.pct}" data-pct="${view.pct}" data-testid="expect-bar"><div class="expect-bar-fill" data-style-width="${barFill(view.pct)}" data-testid="expect-bar-fill"></div></div>
  <div class="expect-foot"><span class="expect-elapsed" data-testid="expect-elapsed">已用 ${view.elapsed}</span><span class="expect-hint" data-testid="expect-hint">${view.hint ?? ""}</span></div>
</div>`;
}

export function renderExpect(view: ExpectView, mode: ExpectMode): SafeHtml {
  const card = renderExpectCard(view);
  if (mode === "page") return html`<div class="expect-page" data-testid="expect-page">${card}</div>`;
  if (mode === "modal") return html`<div class="expect-overlay" data-testid="expect-overlay">${card}</div>`;
  return html`<div class="expect-inline" data-testid="expect-inline">${card}</div>`;
}

const barFill = (pct: number) => `${barWidthPct(pct)}%`;

export interface ExpectOptions {
  mode?: ExpectMode;
  detail?: string;
  /** Advance the steps from elapsed time; on by default exactly in modal mode. */
  auto?: boolean;
  /** The tickers go on a child of this scope; without one the panel has its own. */
  scope?: Scope;
}

export interface ExpectHandle {
  setStep(id: string, detail?: string): void;
  setDetail(text: string): void;
  /** Ends the tickers; a modal panel leaves, a page or inline panel keeps its last state. */
  stop(): void;
  readonly elapsedMs: number;
  readonly stopped: boolean;
}

// Modal panels in one container share one overlay: it goes when its last card goes.
const overlayUsers = new WeakMap<HTMLElement, number>();

function claimOverlay(container: HTMLElement): HTMLElement {
  let overlay = [...container.children].find((el): el is HTMLElement => el instanceof HTMLElement && el.classList.contains("expect-overlay"));
  if (!overlay) {
    overlay = document.createElement("div");
    overlay.className = "expect-overlay";
    overlay.setAttribute("data-testid", "expect-overlay");
    container.appendChild(overlay);
  }
  overlayUsers.set(overlay, (overlayUsers.get(overlay) ?? 0) + 1);
  return overlay;
}

function releaseOverlay(overlay: HTMLElement): void {
  const left = (overlayUsers.get(overlay) ?? 1) - 1;
  if (left > 0) {
    overlayUsers.set(overlay, left);
    return;
  }
  overlayUsers.delete(overlay);
  overlay.remove();
}

export function runExpect(container: HTMLElement, profile: ExpectProfile, options: ExpectOptions = {}): ExpectHandle {
  const mode = options.mode ?? "page";
  const auto = options.auto ?? mode === "modal";
  const scope = options.scope ? options.scope.child("expect") : createScope("expect");
  const steps = profile.steps ?? [];
  const started = Date.now();
  const done = new Set<string>();
  let activeId: string | null = steps[0]?.id ?? null;
  let detail = options.detail || steps[0]?.label || DEFAULT_DETAIL;
  let stopped = false;

  const elapsed = () => Date.now() - started;
  const view = (): ExpectView => {
    const ms = elapsed();
    return { title: profile.title, detail, steps, activeId, doneIds: done, pct: expectedPct(ms, profile.expectMs), elapsed: elapsedLabel(ms), hint: profile.expectLabel };
  };

  // first paint
  let root: HTMLElement;
  if (mode === "modal") {
    const overlay = claimOverlay(container);
    root = document.createElement("div");
    root.className = "expect-modal";
    setHtml(root, renderExpectCard(view()));
    overlay.appendChild(root);
    scope.onDispose(() => {
      root.remove();
      releaseOverlay(overlay);
    });
  } else {
    setHtml(container, renderExpect(view(), mode));
    root = container;
  }

  const card = root.querySelector<HTMLElement>(".expect-card")!;
  const part = (cls: string) => card.querySelector<HTMLElement>(cls)!;
  const titleEl = part(".expect-title");
  const detailEl = part(".expect-detail");
  const barEl = part(".expect-bar");
  const fillEl = part(".expect-bar-fill");
  const elapsedEl = part(".expect-elapsed");
  const hintEl = part(".expect-hint");
  const stepEls = [...card.querySelectorAll<HTMLElement>(".expect-step")];

  const paint = () => {
    const v = view();
    titleEl.textContent = v.title || DEFAULT_TITLE;
    detailEl.textContent = v.detail || DEFAULT_DETAIL;
    barEl.dataset.pct = String(v.pct);
    barEl.setAttribute("aria-valuenow", String(v.pct));
    elapsedEl.textContent = `已用 ${v.elapsed}`;
    hintEl.textContent = v.hint ?? "";
    stepEls.forEach((el, i) => el.setAttribute("data-state", stepState(steps, activeId, done, steps[i].id)));
    setDataStyle(fillEl, "width", barFill(v.pct));
  };

  const setStep = (id: string, text?: string) => {
    if (stopped) return;
    if (steps.length === 0) {
      if (text !== undefined) detail = text;
      paint();
      return;
    }
    const at = steps.findIndex((s) => s.id === id);
    if (at < 0) return;
    for (let i = 0; i < at; i++) done.add(steps[i].id);
    activeId = id;
    detail = text || steps[at].label;
    paint();
  };

  scope.interval(paint, REFRESH_MS);
  if (auto && autoStepIndex(0, { expectMs: profile.expectMs, steps }) >= 0) {
    scope.interval(() => {
      const want = autoStepIndex(elapsed(), { expectMs: profile.expectMs, steps });
      const current = steps.findIndex((s) => s.id === activeId);
      // time only moves the panel forward: a step the caller has reached is never taken back
      if (want > current) setStep(steps[want].id);
    }, AUTO_MS);
  }
  // the owner's scope going away is a stop as well
  scope.onDispose(() => {
    stopped = true;
  });

  return {
    setStep,
    setDetail(text: string) {
      if (stopped) return;
      detail = text;
      paint();
    },
    stop() {
      scope.dispose();
    },
    get elapsedMs() {
      return elapsed();
    },
    get stopped() {
      return stopped;
    },
  };
}
