// The home screen's frame: the top bar with the theme toggle and the account menu. The project library
// itself is not built yet and shows the plain "即将推出" panel.
import { comingSoonHtml } from "../../ui/comingSoon";
import { storageFailedText, toast } from "../../ui/format";
import { html, setHtml } from "../../core/html";
import { isHomeMounted } from "./homeStore";
import type { Scope } from "../../core/scope";
import type { Navigate } from "../../core/screen";
import { getUser, isLoggedIn } from "../../session";
import { themeToggleHtml, toggleTheme } from "../../core/theme";
import { bindAccountMenu, renderAccountMenu } from "../account";

export type HomeEntry = "cold" | "home" | "return";

function noteFor(entry: HomeEntry): string {
  return entry === "return" ? "项目库" : "本机 + 云端 · 进球发现与剪辑";
}

/**
 * Renders the home frame; answers whether the existing page was reused. `scope` lives as long
 * as the router keeps this frame; a frame drawn anew here gets a child of it.
 */
export function renderHome(
  container: HTMLElement,
  navigate: Navigate,
  { entry = "cold", reuse = false, scope }: { entry?: HomeEntry; reuse?: boolean; scope: Scope },
): boolean {
  const note = container.querySelector(".home-note");
  if (reuse && isHomeMounted(container) && note) {
    note.textContent = noteFor(entry);
    return true;
  }
  setHtml(
    container,
    html`<div class="home-screen" data-testid="screen-home">
  <header class="topbar">
    <div class="brand"><span class="brand-mark">K</span><span class="brand-name">Korvane</span></div>
    <span class="home-note muted">${noteFor(entry)}</span>
    <div class="topbar-spacer"></div>
    ${themeToggleHtml()}
    ${renderAccountMenu(isLoggedIn(), getUser())}
  </header>
  <main class="home-body">${comingSoonHtml("home-coming-soon")}</main>
</div>`,
  );
  const frame = scope.child("home/frame");
  const toggle = container.querySelector<HTMLElement>("[data-theme-toggle]");
  if (toggle) frame.listen(toggle, "click", (e) => {
    try {
      const theme = toggleTheme(e.currentTarget as Element);
      toast(theme === "light" ? "已切换浅色" : "已切换深色");
    } catch (err) {
      toast(storageFailedText(err));
    }
  });
  bindAccountMenu(container, navigate, frame, () => {
    // signed out: the frame is drawn anew, not reused
    frame.dispose();
    container.removeAttribute("data-home-alive");
    renderHome(container, navigate, { entry: "home", reuse: false, scope });
  });
  container.setAttribute("data-home-alive", "1");
  return false;
}
