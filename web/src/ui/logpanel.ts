// The log panel: a draggable floating button that opens a drawer with filters,
// the newest records, a detail view and a copy action.
import { clearLogs, filterLogs, getLogs, subscribeLogs, type LogFilter } from "../core/applog";
import { html, setHtml } from "../core/html";
import { createScope } from "../core/scope";
import { bindDrawer } from "./drawer";
import { icon, iconLabel, setButtonLabel } from "./icons";
import { copyText, detailText, FAB_DEFAULT_SIZE, moduleColor, moduleSlug, rowSummary, rowTime } from "./logview";
import { makeDraggable } from "./panel";
import { keepClearOfToasts } from "./toast";
import { delegate } from "../core/delegate";

export interface LogPanel {
  open(): void;
  close(): void;
  toggle(): void;
  paint(): void;
}

const FAB_POS_KEY = "korvane.logFabPos.v1";
const DRAWER_ID = "kv-log-drawer";
const COPIED_MS = 2200;

const LEVEL_CHIPS: [string, string][] = [
  ["", "全部"],
  ["debug", "debug"],
  ["info", "info"],
  ["warn", "warn"],
  ["error", "error"],
];
const KIND_CHIPS: [string, string][] = [
  ["", "全部"],
  ["nav", "导航"],
  ["render", "渲染"],
  ["api", "API"],
  ["biz", "业务"],
  ["system", "系统"],
];

type PanelRoot = HTMLElement & { __kvLogPanel?: LogPanel };

function chips(key: "level" | "kind", list: [string, string][]) {
  return list.map(
    ([value, label]) =>
      html`<button type="button" class="log-chip" data-act="filter" data-filter-key="${key}" data-filter-value="${value}" aria-pressed="false" data-testid="log-${key}-${value || "all"}">${label}</button>`,
  );
}

function panelMarkup() {
  return html`<button type="button" class="log-fab" data-testid="btn-log-panel" title="运行日志 · 可拖动" aria-expanded="false" aria-controls="${DRAWER_ID}">日志</button>
<div class="log-backdrop" data-testid="log-backdrop" hidden></div>
<section class="log-drawer" id="${DRAWER_ID}" data-testid="log-panel" role="dialog" aria-modal="true" aria-label="运行日志">
  <header class="log-head">
    <h2 class="log-title">运行日志</h2>
    <div class="log-actions">
      <button type="button" class="btn btn-ghost btn-sm" data-act="clear" data-testid="btn-log-clear">${iconLabel("eraser", "清空")}</button>
      <button type="button" class="btn btn-ghost btn-sm" data-act="copy" aria-label="复制可见日志" data-testid="btn-log-copy">${iconLabel("copy", "复制可见")}</button>
      <button type="button" class="btn btn-ghost btn-sm btn-icon" data-act="close" aria-label="关闭" data-testid="btn-log-close">${icon("x")}</button>
    </div>
  </header>
  <div class="log-filters">
    <div class="log-chip-row" role="group" aria-label="级别">${chips("level", LEVEL_CHIPS)}</div>
    <div class="log-chip-row" role="group" aria-label="类型">${chips("kind", KIND_CHIPS)}</div>
    <div class="log-search-row">
      <input type="search" class="input input-sm" data-filter-input="module" placeholder="模块" aria-label="模块" data-testid="log-filter-module">
      <input type="search" class="input input-sm" data-filter-input="q" placeholder="关键词" aria-label="关键词" data-testid="log-filter-q">
    </div>
  </div>
  <div class="log-list" data-testid="log-list" role="listbox" aria-label="日志列表"></div>
  <pre class="log-detail" data-testid="log-detail">选中一条查看 data / curl</pre>
  <footer class="log-count" data-testid="log-count"></footer>
</section>`;
}

export function mountLogPanel(_body: HTMLElement = document.body): LogPanel {
  const existing = document.querySelector(".log-panel-root") as PanelRoot | null;
  if (existing?.__kvLogPanel) return existing.__kvLogPanel;

  const rootEl = document.createElement("div") as PanelRoot;
  rootEl.className = "log-panel-root";
  setHtml(rootEl, panelMarkup());
  document.body.appendChild(rootEl);
  // the panel lives as long as the page; its scope holds what it listens to
  const scope = createScope("logpanel");

  const q = <T extends Element>(sel: string) => rootEl.querySelector(sel) as T;
  const fab = q<HTMLButtonElement>(".log-fab");
  const backdrop = q<HTMLElement>(".log-backdrop");
  const list = q<HTMLElement>(".log-list");
  const detail = q<HTMLElement>(".log-detail");
  const count = q<HTMLElement>(".log-count");
  const keyword = q<HTMLInputElement>('[data-filter-input="q"]');
  const copyBtn = q<HTMLButtonElement>('[data-act="copy"]');

  const filter: Required<LogFilter> = { level: "", kind: "", module: "", q: "" };
  let selected: number | null = null;

  function paint(): void {
    rootEl.querySelectorAll<HTMLElement>(".log-chip").forEach((chip) => {
      const key = chip.dataset.filterKey as "level" | "kind";
      const on = filter[key] === (chip.dataset.filterValue ?? "");
      chip.classList.toggle("on", on);
      chip.setAttribute("aria-pressed", String(on));
    });
    const all = getLogs();
    const rows = filterLogs(filter, all);
    count.textContent = `${rows.length} / ${all.length} 条`;
    if (rows.length === 0) {
      setHtml(list, html`<p class="log-empty">没有匹配日志 · 放宽筛选或等操作产生记录</p>`);
    } else {
      setHtml(
        list,
        html`${rows
          .slice()
          .reverse()
          .map(
            (r) =>
              html`<button type="button" class="log-row level-${r.level} mod-${moduleSlug(r.module)}${r.id === selected ? " on" : ""}" role="option" aria-selected="${String(r.id === selected)}" data-act="row" data-log-id="${r.id}" data-testid="log-row"><span class="log-time">${rowTime(r.ts)}</span><span class="log-level">${r.level}</span><span class="log-mod">${r.kind}/${r.module}</span><span class="log-msg">${rowSummary(r)}</span></button>`,
          )}`,
      );
      // colours go through the DOM: the page's policy refuses style attributes
      list.querySelectorAll<HTMLElement>(".log-row").forEach((row, i) => {
        const r = rows[rows.length - 1 - i];
        const { hue, sat } = moduleColor(r.module);
        row.style.setProperty("--log-hue", String(hue));
        row.style.setProperty("--log-sat", `${sat}%`);
      });
    }
    const chosen = selected === null ? undefined : all.find((r) => r.id === selected);
    detail.textContent = chosen ? detailText(chosen) : "选中一条查看 data / curl";
  }

  const drawer = bindDrawer({
    scope,
    root: rootEl,
    panel: q<HTMLElement>(".log-drawer"),
    backdrop,
    trigger: fab,
    parkId: "log",
    initialFocus: () => keyword,
    onOpen: () => {
      document.documentElement.setAttribute("data-log-panel-open", "1");
      paint();
    },
    onClose: () => document.documentElement.removeAttribute("data-log-panel-open"),
  });
  const { open, close, toggle } = drawer;
  // the open drawer reaches the window's foot: the toasts stand beside it
  const drawerEl = q<HTMLElement>(".log-drawer");
  keepClearOfToasts(() => [drawerEl], scope);

  scope.onDispose(
    subscribeLogs(() => {
      if (drawer.isOpen) paint();
    }),
  );

  delegate(rootEl, scope, {
    close: () => close(),
    clear: () => {
      clearLogs();
      selected = null;
      paint();
    },
    copy: () => copyVisible(),
    filter: (chip) => {
      filter[chip.dataset.filterKey as "level" | "kind"] = chip.dataset.filterValue ?? "";
      paint();
    },
    row: (row) => {
      selected = Number(row.dataset.logId);
      paint();
    },
  });
  scope.listen(rootEl, "input", (e) => {
    const input = e.target as HTMLInputElement;
    const key = input.dataset.filterInput as "module" | "q" | undefined;
    if (!key) return;
    filter[key] = input.value;
    paint();
  });

  let copyTimer = () => {};
  function copyVisible(): void {
    const text = copyText(filterLogs(filter));
    copyTimer();
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(text))
      .then(
        () => {
          setButtonLabel(copyBtn, "已复制");
          copyBtn.classList.add("is-copied");
          copyTimer = scope.timeout(() => {
            setButtonLabel(copyBtn, "复制可见");
            copyBtn.classList.remove("is-copied");
          }, COPIED_MS);
        },
        () => setButtonLabel(copyBtn, "复制失败"),
      );
  }

  // floating button: a press that does not move toggles, a longer move drags
  makeDraggable(fab, { scope, storageKey: FAB_POS_KEY, onTap: toggle, fallbackSize: FAB_DEFAULT_SIZE });
  scope.listen(fab, "click", (e) => {
    e.preventDefault();
    e.stopPropagation();
  });

  const panel: LogPanel = { open, close, toggle, paint };
  rootEl.__kvLogPanel = panel;
  return panel;
}
