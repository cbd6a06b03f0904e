// The plain panel shown where a screen or a part of one is not built yet.
import { html, type SafeHtml } from "../core/html";

export function comingSoonHtml(testid = "coming-soon", withBack = false): SafeHtml {
  return html`<div class="empty coming-soon" data-testid="${testid}"><p class="muted">即将推出</p>${
    withBack ? html`<button type="button" class="btn btn-ghost" data-act="home" data-testid="btn-coming-soon-home">← 项目库</button>` : ""
  }</div>`;
}
