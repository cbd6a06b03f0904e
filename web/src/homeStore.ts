// What the router needs of the home screen's store: whether the home frame is
// mounted, and pausing its background loading while another screen is shown.
import { logBiz } from "./applog";

let homeMounted = false;
let paused = false;

export function isHomeMounted(): boolean {
  return homeMounted;
}

export function setHomeMounted(flag: boolean): void {
  homeMounted = flag;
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
