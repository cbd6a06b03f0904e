// A drawer: a side panel over a backdrop, opened and closed in place. While open it holds
// the keyboard (Tab stays inside, Escape closes) and keeps the native preview hidden.
import { parkNativePreview, unparkNativePreview } from "../backend/bridge";
import type { Scope } from "../core/scope";
import { trapFocus } from "./focus";

export interface DrawerOptions {
  scope: Scope;
  /** Gets the class "is-open" while open. */
  root: HTMLElement;
  /** The dialog element that holds the focus. */
  panel: HTMLElement;
  backdrop?: HTMLElement;
  /** The button that opens it; its aria-expanded follows. */
  trigger?: HTMLElement;
  /** Id under which the native preview is parked. */
  parkId: string;
  initialFocus?: () => HTMLElement | null;
  onOpen?: () => void;
  onClose?: () => void;
}

export interface Drawer {
  open(): void;
  close(): void;
  toggle(): void;
  readonly isOpen: boolean;
}

export function bindDrawer(opts: DrawerOptions): Drawer {
  let openScope: Scope | null = null;
  function open(): void {
    if (openScope || opts.scope.disposed) return;
    const scope = (openScope = opts.scope.child(`drawer:${opts.parkId}`));
    opts.root.classList.add("is-open");
    opts.trigger?.setAttribute("aria-expanded", "true");
    if (opts.backdrop) opts.backdrop.hidden = false;
    parkNativePreview(opts.parkId);
    scope.onDispose(() => {
      opts.root.classList.remove("is-open");
      opts.trigger?.setAttribute("aria-expanded", "false");
      if (opts.backdrop) opts.backdrop.hidden = true;
      unparkNativePreview(opts.parkId);
      opts.onClose?.();
    });
    opts.onOpen?.();
    trapFocus(opts.panel, scope, close);
    (opts.initialFocus?.() ?? opts.panel).focus();
  }
  function close(): void {
    const scope = openScope;
    openScope = null;
    scope?.dispose();
  }
  if (opts.backdrop) opts.scope.listen(opts.backdrop, "click", close);
  return {
    open,
    close,
    toggle: () => (openScope ? close() : open()),
    get isOpen() {
      return openScope !== null;
    },
  };
}
