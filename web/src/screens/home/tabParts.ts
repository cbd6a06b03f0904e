// Pieces the kits, trash and library tabs of home share: rail chips under a sliding
// highlight, and running one change the user asked for.
import { errorText } from "../../core/applog";
import { html, type SafeHtml } from "../../core/html";
import type { Scope } from "../../core/scope";
import { toast } from "../../ui/toast";
import "./tabs.css";

export interface Chip {
  id: string;
  label: string;
  count?: string;
}

/** Chips of one row; `prefix` names their test ids ("<prefix>-chip-<id>"). */
export function chipsHtml(prefix: string, chips: readonly Chip[], chosen: string): SafeHtml {
  return html`<div class="chip-row tab-chips" role="tablist">${chips.map(
    (c) => html`<button type="button" role="tab" class="chip${c.id === chosen ? " on" : ""}" data-act="rail" data-chip="${c.id}" data-testid="${prefix}-chip-${c.id}" aria-selected="${c.id === chosen ? "true" : "false"}">${c.label}${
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
