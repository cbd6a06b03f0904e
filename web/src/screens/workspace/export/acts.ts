// The studio's panels act through the one delegate, a table per event type; a failing action
// says why in a toast.
import { errorText } from "../../../core/applog";
import { delegate, type ActEvent } from "../../../core/delegate";
import type { Scope } from "../../../core/scope";
import { toast } from "../../../ui/toast";
import type { Workspace } from "../context";

export type ActHandler = (ws: Workspace, target: HTMLElement, e: Event) => void | Promise<void>;

export type ActTable = Partial<Record<ActEvent, Record<string, ActHandler>>>;

const failed = (err: unknown) => toast(errorText(err), { kind: "error" });

export function bindActs(ws: Workspace, el: HTMLElement, scope: Scope, table: ActTable): void {
  for (const [type, acts] of Object.entries(table) as [ActEvent, Record<string, ActHandler>][]) {
    const run = Object.fromEntries(
      Object.entries(acts).map(([name, act]) => [
        name,
        (target: HTMLElement, e: Event) => {
          try {
            void Promise.resolve(act(ws, target, e)).catch(failed);
          } catch (err) {
            failed(err);
          }
        },
      ]),
    );
    delegate(el, scope, run, type);
  }
}
