// One listener per panel root and event type, looking up the element's `data-act` in a table:
// the studio's panels say what a control does by its action name, never by its test id.
import { errorText } from "../../../core/applog";
import type { Scope } from "../../../core/scope";
import { toast } from "../../../ui/toast";
import type { Workspace } from "../context";

export type ActHandler = (ws: Workspace, target: HTMLElement, e: Event) => void | Promise<void>;

export type ActTable = Partial<Record<"click" | "change" | "input", Record<string, ActHandler>>>;

export function bindActs(ws: Workspace, el: HTMLElement, scope: Scope, table: ActTable): void {
  for (const [type, acts] of Object.entries(table) as [keyof ActTable, Record<string, ActHandler>][]) {
    scope.listen(el, type, (e) => {
      const target = (e.target as HTMLElement | null)?.closest<HTMLElement>("[data-act]");
      if (!target || !el.contains(target) || (target as HTMLButtonElement).disabled) return;
      const act = acts[target.dataset.act ?? ""];
      if (!act) return;
      try {
        void Promise.resolve(act(ws, target, e)).catch((err: unknown) => toast(errorText(err), { kind: "error" }));
      } catch (err) {
        toast(errorText(err), { kind: "error" });
      }
    });
  }
}
