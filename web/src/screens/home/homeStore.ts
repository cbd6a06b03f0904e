// What the router needs of the home screen's store: whether the home frame is
// mounted, and pausing its background loading while another screen is shown.
import { logBiz } from "../../core/applog";

let paused = false;

/** The home frame exists in its pane: the pane carries the mark the home screen sets after drawing. */
export function isHomeMounted(pane: Element): boolean {
  return pane.getAttribute("data-home-alive") === "1";
}

export function isHomeSyncPaused(): boolean {
  return paused;
}

export function pauseHomeSync(reason = "leave-home"): void {
  if (!paused) logBiz("homeStore", "pause", `暂停后台同步（${reason}）`, { reason });
  paused = true;
}

export function resumeHomeSync(): void {
  paused = false;
}
