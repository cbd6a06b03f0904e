// The trash entries every trash view of home shows (the 回收站 tab and the inline trash of the
// projects tab): one list per rail, loaded here and announced through one Emitter, so that what
// one view restored or purged is gone from the other too (no DOM).
import { api } from "../../backend/bridge";
import { errorText } from "../../core/applog";
import { Emitter } from "../../core/event";
import { cloudListTrash } from "../../cloud/services";
import { isLoggedIn, ownerChanged, sessionChanges, sessionOwner } from "../../session";
import { toast } from "../../ui/toast";
import { cloudRows, localRow, type TrashRail, type TrashRow } from "./trashRows";

export interface TrashRailList {
  rows: TrashRow[];
  loading: boolean;
  /** The last load's failure, "" when it worked. */
  error: string;
}

const lists: Record<TrashRail, TrashRailList> = {
  local: { rows: [], loading: false, error: "" },
  cloud: { rows: [], loading: false, error: "" },
};
// a load answered after a newer one began (an action reloads while a first load is out) is dropped
const generation: Record<TrashRail, number> = { local: 0, cloud: 0 };

/** Every change of either list: a load begun, answered or failed. */
export const trashChanges = new Emitter<void>(() => {});

export function trashList(rail: TrashRail): TrashRailList {
  return lists[rail];
}

async function loadRail(rail: TrashRail): Promise<void> {
  const mine = ++generation[rail];
  const list = lists[rail];
  if (rail === "cloud" && !isLoggedIn()) {
    Object.assign(list, { rows: [], loading: false, error: "" });
    trashChanges.emit();
    return;
  }
  list.loading = true;
  trashChanges.emit();
  const now = Date.now();
  let rows: TrashRow[] = [];
  let error = "";
  try {
    if (rail === "cloud") rows = cloudRows(await cloudListTrash(), now);
    else {
      const local = await api.listTrash();
      // a damaged index was kept aside and the entries taken back from their bags: the store says where
      if (typeof local.setAside === "string") toast(local.setAside, { kind: "error" });
      rows = local.items.map((i) => localRow(i, now));
    }
  } catch (err) {
    error = errorText(err);
  }
  if (mine !== generation[rail]) return;
  Object.assign(list, { rows, loading: false, error });
  trashChanges.emit();
}

/** Loads the rails again (both by default); answers when each has its answer. */
export function reloadTrash(rails: readonly TrashRail[] = ["local", "cloud"]): Promise<void> {
  return Promise.all(rails.map(loadRail)).then(() => undefined);
}

// What was read for one account is never shown to the next.
let owner = sessionOwner();
sessionChanges.on(() => {
  const next = sessionOwner();
  const changed = ownerChanged(owner, next);
  owner = next;
  if (!changed) return;
  generation.cloud++;
  Object.assign(lists.cloud, { rows: [], loading: false, error: "" });
  trashChanges.emit();
});
