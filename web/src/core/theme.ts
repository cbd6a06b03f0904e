// Dark and light themes: applying one to the page and the native window, the
// top-bar toggle, the shared switch control and the circular reveal.
import { Emitter } from "./event";
import { attrs, html, type SafeHtml } from "./html";
import { clampTheme, loadSettings, saveSettings, type Theme } from "./settingsStore";

export { clampTheme, type Theme } from "./settingsStore";

export const THEME_WINDOW_BG: Readonly<Record<Theme, string>> = Object.freeze({ dark: "#0c0d0e", light: "#eef0ec" });

function root(): HTMLElement {
  return document.documentElement;
}

export function currentTheme(): Theme {
  return clampTheme(root().getAttribute("data-theme"));
}

/** Every theme the page switches to; the desktop's window follows it (backend/windowChrome.ts). */
export const themeApplied = new Emitter<Theme>();

/**
 * GTK keeps its own title bar and decorations, so the page never draws under an
 * overlay title bar: no `shell-overlay` class, no drag regions.
 */
export function enableOverlayChrome(): void {
  root().classList.remove("shell-overlay");
}

// The theme asked for last: a reveal that runs after a newer request applies the newer one.
let requested: Theme | undefined;

function switchTo(): void {
  const theme = requested ?? currentTheme();
  root().setAttribute("data-theme", theme);
  root().style.colorScheme = theme;
  themeApplied.emit(theme);
}

type ViewTransitionDoc = Document & { startViewTransition?: (cb: () => void) => { finished: Promise<void> } };

export function applyTheme(theme: unknown, { originEl }: { originEl?: Element | null } = {}): Theme {
  const target = clampTheme(theme);
  requested = target;
  const el = root();
  if (clampTheme(el.getAttribute("data-theme") ?? "dark") === target) {
    switchTo();
    syncThemeToggleButtons(target);
    return target;
  }
  const r = originEl?.getBoundingClientRect();
  const ox = r ? r.left + r.width / 2 : window.innerWidth / 2;
  const oy = r ? r.top + r.height / 2 : window.innerHeight / 2;
  const dx = Math.max(ox, window.innerWidth - ox);
  const dy = Math.max(oy, window.innerHeight - oy);
  el.style.setProperty("--theme-ox", `${ox}px`);
  el.style.setProperty("--theme-oy", `${oy}px`);
  el.style.setProperty("--theme-r", `${Math.ceil(Math.hypot(dx, dy))}px`);
  const clear = () => {
    for (const p of ["--theme-ox", "--theme-oy", "--theme-r"]) el.style.removeProperty(p);
  };
  const doc = document as ViewTransitionDoc;
  if (typeof doc.startViewTransition === "function") {
    try {
      doc.startViewTransition(switchTo).finished.then(clear, clear);
    } catch {
      switchTo();
      clear();
    }
  } else {
    switchTo();
    clear();
  }
  syncThemeToggleButtons(target);
  return target;
}

export function applyStoredTheme(originEl?: Element | null): Theme {
  return applyTheme(loadSettings().uiTheme, { originEl });
}

/** Saves and applies the opposite theme; a failing storage write throws before anything changes. */
export function toggleTheme(originEl?: Element | null): Theme {
  const next: Theme = (requested ?? currentTheme()) === "light" ? "dark" : "light";
  saveSettings({ uiTheme: next });
  return applyTheme(next, { originEl });
}

export function themeToggleHtml({ testid = "btn-theme-toggle" }: { testid?: string } = {}): SafeHtml {
  const light = currentTheme() === "light";
  return html`<div class="theme-toggle-bar" title="浅色模式"><span class="theme-toggle-label">${light ? "浅色" : "深色"}</span><button type="button" class="toggle${light ? " on" : ""}" role="switch" aria-checked="${String(light)}" aria-label="浅色模式" data-theme-toggle data-testid="${testid}"><i></i></button></div>`;
}

function setToggleState(btn: Element, on: boolean): void {
  btn.classList.toggle("on", on);
  btn.setAttribute("aria-checked", String(on));
}

export function syncThemeToggleButtons(theme: Theme = currentTheme()): void {
  const light = theme === "light";
  document.querySelectorAll("[data-theme-toggle]").forEach((btn) => {
    setToggleState(btn, light);
    const label = btn.closest(".theme-toggle-bar")?.querySelector(".theme-toggle-label");
    if (label) label.textContent = light ? "浅色" : "深色";
  });
  document.querySelectorAll('[data-toggle="uiThemeLight"]').forEach((btn) => {
    setToggleState(btn, light);
    const hint = btn.closest(".toggle-ctrl")?.querySelector("[data-toggle-hint]");
    if (hint) hint.textContent = light ? "已开启" : "已关闭";
  });
}

export interface SwitchOptions {
  on: boolean;
  testid?: string;
  ariaLabel?: string;
  extra?: Record<string, string>;
}

export function switchHtml({ on, testid, ariaLabel, extra = {} }: SwitchOptions): SafeHtml {
  const more = attrs({ "data-testid": testid, "aria-label": ariaLabel, ...extra });
  return html`<div class="toggle-ctrl"><span class="toggle-hint" data-toggle-hint>${on ? "已开启" : "已关闭"}</span><button type="button" class="toggle${on ? " on" : ""}" role="switch" aria-checked="${String(on)}"${more}><i></i></button></div>`;
}

/** Flips the switch, or sets it when `on` is given; answers the new state. */
export function setSwitch(btn: Element, on?: boolean): boolean {
  const next = on ?? !btn.classList.contains("on");
  setToggleState(btn, next);
  const hint = btn.closest(".toggle-ctrl")?.querySelector("[data-toggle-hint]");
  if (hint) hint.textContent = next ? "已开启" : "已关闭";
  const row = btn.closest(".setting-row") as HTMLElement | null;
  if (row) {
    row.classList.remove("toggle-ripple");
    void row.offsetWidth; // restart the animation
    row.classList.add("toggle-ripple");
  }
  return next;
}
