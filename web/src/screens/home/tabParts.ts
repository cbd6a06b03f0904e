// Pieces the kits, trash and library tabs of home share: rail chips under a sliding
// highlight, and running one change the user asked for.
import { errorText } from "../../core/applog";
import { html, type SafeHtml } from "../../core/html";
import type { Scope } from "../../core/scope";
import { toast } from "../../ui/format";
import "./tabs.css";

export interface Chip {
  id: string;
  label: string;
  count?: string;
}

/** Chips of one row; `prefix` names their test ids ("<prefix>-chip-<id>"). */
export function chipsHtml(prefix: string, chips: readonly Chip[], chosen: string): SafeHtml {
  return html`<div class="chip-row tab-chips" role="tablist">${chips.map(
    (c) => html`<button type="button" role="tab" class="chip${c.id === chosen ? " on" : ""}" data-chip="${c.id}" data-testid="${prefix}-chip-${c.id}" aria-selected="${c.id === chosen ? "true" : "false"}">${c.label}${
      c.count ? html` <span class="chip-count">${c.count}</span>` : ""
    }</button>`,
  )}<span class="chip-slider" aria-hidden="true"></span></div>`;
}

/** Places each row's highlight over its chosen chip; again on every resize of the window. */
export function placeSliders(root: HTMLElement): void {
  for (const row of root.querySelectorAll<HTMLElement>(".tab-chips")) {
    const slider = row.querySelector<HTMLElement>(".chip-slider");
    const on = row.querySelector<HTMLElement>(".chip.on");
    if (!slider) continue;
    slider.style.opacity = on ? "1" : "0";
    if (on) {
      slider.style.left = `${on.offsetLeft}px`;
      slider.style.width = `${on.offsetWidth}px`;
    }
  }
}

export function followResize(root: HTMLElement, scope: Scope): void {
  scope.listen(window, "resize", () => placeSliders(root));
}

/**
 * Runs a change: its failure is shown in a toast and answered as the message; success shows
 * `done` and runs `after`. Answers null on success.
 */
export async function runChange(run: () => Promise<unknown>, done: string, after?: () => Promise<unknown> | unknown): Promise<string | null> {
  try {
    await run();
  } catch (err) {
    const text = errorText(err);
    toast(text, { kind: "error" });
    return text;
  }
  toast(done);
  await after?.();
  return null;
}

/** The rail a click on a chip chose: "cloud" or "local"; null for any other click. */
export function railOf(e: Event): "cloud" | "local" | null {
  const chip = (e.target as Element | null)?.closest<HTMLElement>("[data-chip]");
  return chip ? (chip.dataset.chip === "cloud" ? "cloud" : "local") : null;
}

/** The element of a click that carries `data-act`, and its action. */
export function actionOf(e: Event): { el: HTMLElement; act: string } | null {
  const el = (e.target as Element | null)?.closest<HTMLElement>("[data-act]");
  const act = el?.getAttribute("data-act");
  return el && act ? { el, act } : null;
}

/** One click listener for a tab: a chip picks a rail, anything with `data-act` is an action. */
export function bindTabClicks(container: HTMLElement, scope: Scope, onRail: (rail: "cloud" | "local") => void, onAct: (hit: { el: HTMLElement; act: string }) => void): void {
  scope.listen(container, "click", (e) => {
    const rail = railOf(e);
    if (rail) return onRail(rail);
    const hit = actionOf(e);
    if (hit) onAct(hit);
  });
}
