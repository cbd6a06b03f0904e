// The chosen home tab for this window's session (a deep link may have left one there too).
export const HOME_TAB_KEY = "kv_home_tab";

// a link to the cloud projects lands on the projects tab, where their rail is
const ALIASES: Record<string, string> = { cloud: "projects" };

export function readHomeTab(tabs: readonly string[]): string {
  let stored = "";
  try {
    stored = sessionStorage.getItem(HOME_TAB_KEY) ?? "";
  } catch {
    // storage off: the first tab
  }
  const tab = ALIASES[stored] ?? stored;
  return tabs.includes(tab) ? tab : (tabs[0] ?? "projects");
}

export function rememberHomeTab(tab: string): void {
  try {
    sessionStorage.setItem(HOME_TAB_KEY, tab);
  } catch {
    // not remembered: home opens on the first tab next time
  }
}
