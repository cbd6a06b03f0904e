// The library, kits and trash views of home's tabs, each created the first time its tab is
// shown and kept as long as the frame.
import type { Scope } from "../../core/scope";
import type { Navigate } from "../../core/screen";
import { ensureLocal, invalidateCloud, invalidateLocal, syncCloud } from "./homeStore";
import { renderTrashView } from "./trash";
import { renderKitsView } from "./kits";
import { renderLibraryView } from "./library";

async function reloadLocal(): Promise<void> {
  invalidateLocal();
  await ensureLocal({ force: true });
}

async function reloadCloud(): Promise<void> {
  invalidateCloud();
  await syncCloud({ force: true });
}

/** Creates the view of `tab` in its slot unless it is there already. */
export function showTabView(tab: string, container: HTMLElement, navigate: Navigate, frame: Scope): void {
  const slot = container.querySelector<HTMLElement>(`.kv-home-tab-${tab}`);
  if (!slot || slot.dataset.mounted === "1") return;
  slot.dataset.mounted = "1";
  const scope = frame.child(`home/${tab}`);
  // each view is a screen of its own, on a scope that lives as long as the frame
  if (tab === "trash") renderTrashView(slot, navigate, { onLocalChanged: reloadLocal, onCloudChanged: reloadCloud }, scope);
  else if (tab === "kits") renderKitsView(slot, navigate, {}, scope);
  else if (tab === "library") renderLibraryView(slot, navigate, { onImported: reloadLocal }, scope);
}
