// The history panel (right, "history"): the project's activity, newest first. The frame reads
// the list when the mode is entered and after every checkpoint.
import type { HistoryEntry } from "../../../backend/records";
import { html, type SafeHtml } from "../../../core/html";
import { formatDateTime } from "../../../ui/format";
import { registerPanel, type Workspace } from "../context";
import { historyOf } from "./state";

export const HISTORY_SHOWN = 40;

export function historyLine(e: HistoryEntry): { label: string; at: string } {
  return { label: e.label || e.type || "事件", at: formatDateTime(e.at, { seconds: true }) };
}

function panelHtml(ws: Workspace): SafeHtml {
  const items = historyOf(ws).items;
  const entries = items.filter((e): e is HistoryEntry => !!e && typeof e === "object" && !Array.isArray(e)).slice(0, HISTORY_SHOWN);
  return html`<aside class="ws-history" data-testid="history-panel">
  <h3 class="ws-section-title">历史记录</h3>
  <p class="muted">保存、扫描、套件、复核都会记一笔。</p>
  ${
    entries.length === 0
      ? html`<p class="muted" data-testid="history-empty">暂无记录</p>`
      : html`<ul class="ws-progress" data-keep-scroll="history-list">${entries.map((e) => {
          const { label, at } = historyLine(e);
          return html`<li class="ws-progress-row" data-testid="history-entry"><span>${label}</span><span class="muted">${at}</span></li>`;
        })}</ul>`
  }
</aside>`;
}

registerPanel({ id: "history", place: "right", modes: ["history"], render: panelHtml });
