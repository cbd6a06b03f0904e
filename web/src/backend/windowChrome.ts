// The native window's theme and background follow the page's theme.
import { THEME_WINDOW_BG, themeApplied, type Theme } from "../core/theme";
import { isDesktopShell, loadShell } from "./desktop";

/** Every failure is ignored (a browser, an older shell). */
export function syncNativeWindowChrome(theme: Theme): void {
  if (!isDesktopShell) return;
  loadShell()
    .then((shell) => {
      const win = shell.currentWindow();
      Promise.resolve(win.setTheme(theme)).catch(() => {});
      if (typeof win.setBackgroundColor === "function") {
        Promise.resolve(win.setBackgroundColor(THEME_WINDOW_BG[theme])).catch(() => {});
      }
      return shell.invoke("cmd_set_window_appearance", { dark: theme === "dark" });
    })
    .catch(() => {});
}

let following = false;

/** For the page's life, from the next theme applied on (the boot applies the stored one). */
export function followThemeInWindow(): void {
  if (following) return;
  following = true;
  themeApplied.on(syncNativeWindowChrome);
}
