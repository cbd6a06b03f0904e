// Named line icons drawn on a 24-unit grid, shown at 16 by 16 in the current colour.
import { html, raw, type SafeHtml } from "../core/html";

const PATHS: Record<string, string> = {
  x: "M6 6l12 12M18 6L6 18",
  check: "M5 12.5l4.5 4.5L19 7.5",
  save: "M5 4h11l3 3v13H5zM8 4v5h7V4M8 20v-6h8v6",
  pencil: "M4 20l4-1 11-11-3-3L5 16zM14 6l3 3",
  upload: "M12 16V4M7 9l5-5 5 5M4 16v4h16v-4",
  download: "M12 4v12M7 11l5 5 5-5M4 16v4h16v-4",
  trash: "M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13M10 11v6M14 11v6",
  refresh: "M20 11a8 8 0 0 0-14.5-4.5L4 8M4 4v4h4M4 13a8 8 0 0 0 14.5 4.5L20 16M20 20v-4h-4",
  layers: "M12 4l9 5-9 5-9-5zM3 14l9 5 9-5",
  folder: "M3 6h6l2 2h10v11H3z",
  cloud: "M7 18h10a4 4 0 0 0 .5-8 6 6 0 0 0-11.5 1.5A3.5 3.5 0 0 0 7 18z",
  plus: "M12 5v14M5 12h14",
  film: "M4 4h16v16H4zM8 4v16M16 4v16M4 8h4M4 12h4M4 16h4M16 8h4M16 12h4M16 16h4",
  grip: "M9 6h.01M15 6h.01M9 12h.01M15 12h.01M9 18h.01M15 18h.01",
  home: "M4 11l8-7 8 7M6 9.5V20h12V9.5M10 20v-6h4v6",
  grid: "M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM13 13h7v7h-7z",
  goal: "M3 19V7h18v12M3 7l3 4h12l3-4M6 11v8M18 11v8M10 11v8M14 11v8",
  mask: "M4 5h16v14H4zM4 15l5-5 4 4 3-3 4 4",
  captions: "M3 5h18v14H3zM7 10h4M7 14h7M13 10h4M16 14h1",
  scan: "M4 8V4h4M16 4h4v4M20 16v4h-4M8 20H4v-4M4 12h16",
  review: "M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12zM12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6z",
  export: "M14 4h6v6M20 4l-9 9M18 14v6H4V6h6",
  history: "M3 12a9 9 0 1 0 3-6.7L3 8M3 3v5h5M12 7v5l3 3",
  settings:
    "M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM19 12l2-1-1-3-2 .3-1.5-1.5L16.8 5 14 4l-1 2h-2l-1-2-2.8 1 .3 2L6 8.5 4 8.2 3 11l2 1v.1L3 13l1 3 2-.3 1.5 1.5-.3 2 2.8 1 1-2h2l1 2 2.8-1-.3-2 1.5-1.5 2 .3 1-3-2-1z",
  camera: "M4 8h3l2-3h6l2 3h3v11H4zM12 10a3.5 3.5 0 1 0 0 7 3.5 3.5 0 0 0 0-7z",
  undo: "M9 14L4 9l5-5M4 9h10a6 6 0 0 1 0 12h-3",
  redo: "M15 14l5-5-5-5M20 9H10a6 6 0 0 0 0 12h3",
  brush: "M14 4l6 6-8 8-3-3zM9 15c-3 0-5 2-5 5 3 0 5-2 5-5z",
  lasso: "M12 4c5 0 9 2.5 9 6s-4 6-9 6-9-2.7-9-6 4-6 9-6zM7 15c-1 2 0 4 2 5",
  square: "M5 5h14v14H5z",
  eraser: "M8 20h12M4 15l9-9 6 6-8 8H8z",
  mic: "M12 3a3 3 0 0 0-3 3v6a3 3 0 0 0 6 0V6a3 3 0 0 0-3-3zM5 11a7 7 0 0 0 14 0M12 18v3",
  wave: "M2 12h2M6 8v8M10 5v14M14 9v6M18 7v10M22 12h-2",
  login: "M10 17l5-5-5-5M15 12H3M14 4h6v16h-6",
  logout: "M14 17l5-5-5-5M19 12H8M10 4H4v16h6",
  user: "M12 4a4 4 0 1 0 0 8 4 4 0 0 0 0-8zM4 21a8 8 0 0 1 16 0",
  restore: "M4 12a8 8 0 1 0 2.4-5.7L4 8.5M4 4v4.5h4.5",
  copy: "M9 9h11v11H9zM5 15H4V4h11v1",
  play: "M7 4l13 8-13 8z",
  image: "M4 5h16v14H4zM9 9.5a1.5 1.5 0 1 0 0 .01M20 15l-5-5-9 9",
  search: "M11 4a7 7 0 1 0 0 14 7 7 0 0 0 0-14zM20 20l-4-4",
  list: "M9 6h11M9 12h11M9 18h11M4 6h.01M4 12h.01M4 18h.01",
  alert: "M12 3l10 17H2zM12 10v4M12 17h.01",
  chat: "M4 5h16v11H9l-5 4z",
  checkCircle: "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM8 12l3 3 5-6",
  clock: "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM12 7v5l3 2",
  external: "M14 4h6v6M20 4l-8 8M18 14v6H4V6h6",
  chevLeft: "M15 5l-7 7 7 7",
  chevRight: "M9 5l7 7-7 7",
};

export const ICON_NAMES: readonly string[] = Object.freeze(Object.keys(PATHS));

export function icon(name: string): SafeHtml {
  const d = PATHS[name];
  if (!d) return raw("");
  return html`<svg class="ico" width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="${d}"/></svg>`;
}

export function iconLabel(name: string, label: string): SafeHtml {
  return html`${icon(name)}<span class="ico-btn-label">${label}</span>`;
}

export function setButtonLabel(btn: Element, label: string): void {
  const span = btn.querySelector(".ico-btn-label");
  if (span) span.textContent = label;
  else btn.textContent = label;
}
