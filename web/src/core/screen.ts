import type { Disposer, Scope } from "./scope";

/** The router's navigate function, handed to every screen. */
export type Navigate = (screen: string, params?: Record<string, unknown>) => Promise<void>;

/**
 * The one shape of a screen, a route's and a home tab's alike: drawn into `stage`, everything it
 * starts on `scope`, which its owner (the router, the home frame for a tab) disposes on every
 * way out. An answered disposer goes on the same scope.
 */
export type RenderScreen<P = Record<string, unknown>> = (stage: HTMLElement, navigate: Navigate, params: P, scope: Scope) => void | Disposer | Promise<void | Disposer>;
