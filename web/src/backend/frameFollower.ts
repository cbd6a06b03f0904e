// Keeps the native player window over the page's player element: measures the
// element and sends its rectangle whenever layout, viewport or window change.
import { logBiz } from "../core/applog";
import { api, isDesktopShell, isNativePreviewBlocked } from "./bridge";
import { loadShell } from "./desktop";

export interface PreviewFrame {
  x: number;
  y: number;
  w: number;
  h: number;
  ignoreMouse: boolean;
  viewportH: number;
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
  height: number;
}

const MIN_SIDE = 32;
const MOVE_EPSILON = 0.5;

/** The frame of a box, clipped by another and by the viewport; null when nothing shows. */
export function frameFromBoxes(
  box: Box,
  clip: Box | null,
  viewport: { width: number; height: number },
  ignoreMouse: boolean,
): PreviewFrame | null {
  if (!(box.width > 0) || !(box.height > 0)) return null;
  let { left, top, right, bottom } = box;
  if (clip) {
    left = Math.max(left, clip.left);
    top = Math.max(top, clip.top);
    right = Math.min(right, clip.right);
    bottom = Math.min(bottom, clip.bottom);
  }
  if (viewport.width > 0 && viewport.height > 0) {
    left = Math.max(0, left);
    top = Math.max(0, top);
    right = Math.min(viewport.width, right);
    bottom = Math.min(viewport.height, bottom);
  }
  const w = right - left;
  const h = bottom - top;
  if (!(w > 1) || !(h > 1)) return null;
  return { x: left, y: top, w: Math.max(MIN_SIDE, w), h: Math.max(MIN_SIDE, h), ignoreMouse: !!ignoreMouse, viewportH: viewport.height };
}

export function viewportSize(): { width: number; height: number } {
  const root = typeof document !== "undefined" ? document.documentElement : undefined;
  return {
    width: window.innerWidth || root?.clientWidth || 0,
    height: window.innerHeight || root?.clientHeight || 0,
  };
}

export function frameRect(
  el: Element | null | undefined,
  { ignoreMouse = false, clipElement }: { ignoreMouse?: boolean; clipElement?: Element | null } = {},
): PreviewFrame | null {
  if (!el) return null;
  const clip = clipElement ? clipElement.getBoundingClientRect() : null;
  return frameFromBoxes(el.getBoundingClientRect(), clip, viewportSize(), ignoreMouse);
}

/** The workspace player's frame. */
export function playerFrame(): PreviewFrame | null {
  return frameRect(document.getElementById("player"), {
    ignoreMouse: true,
    clipElement: document.querySelector(".kv-preview-stage"),
  });
}

/** True when the new frame differs enough from the last one sent to be worth a call. */
export function frameMoved(last: PreviewFrame | null, next: PreviewFrame): boolean {
  if (!last || last.ignoreMouse !== next.ignoreMouse) return true;
  return (
    Math.abs(last.x - next.x) > MOVE_EPSILON ||
    Math.abs(last.y - next.y) > MOVE_EPSILON ||
    Math.abs(last.w - next.w) > MOVE_EPSILON ||
    Math.abs(last.h - next.h) > MOVE_EPSILON
  );
}

export interface FollowerOptions {
  /** The screen's own reasons to keep the preview hidden (calibration, export studio). */
  mustHide?: () => boolean;
  measure?: () => PreviewFrame | null;
  send?: (frame: PreviewFrame) => Promise<unknown>;
}

const RETRY_MS = [80, 200, 400];

export function createFrameFollower(opts: FollowerOptions = {}) {
  const mustHide = opts.mustHide ?? (() => false);
  const measure = opts.measure ?? playerFrame;
  const send = opts.send ?? ((f: PreviewFrame) => api.previewSetFrame(f));

  let lastSent: PreviewFrame | null = null;
  let waiting: PreviewFrame | null = null;
  let sending = false;
  let rafId: number | undefined;
  let retries: ReturnType<typeof setTimeout>[] = [];
  let observer: ResizeObserver | undefined;
  let unlisteners: (() => void)[] = [];
  let installs = 0;

  // Latest wins: one call at a time; frames measured meanwhile replace each other.
  async function pump(): Promise<void> {
    if (sending) return;
    sending = true;
    try {
      while (waiting) {
        const frame = waiting;
        waiting = null;
        await send(frame).catch(() => {});
      }
    } finally {
      sending = false;
    }
    if (waiting) void pump();
  }

  function sync(): void {
    if (mustHide() || isNativePreviewBlocked()) return;
    const frame = measure();
    if (!frame || !frameMoved(lastSent, frame)) return;
    lastSent = frame;
    logBiz("workspace", "previewFrameSync", `预览框 ${Math.round(frame.w)}×${Math.round(frame.h)}`, {
      x: Math.round(frame.x),
      y: Math.round(frame.y),
      w: Math.round(frame.w),
      h: Math.round(frame.h),
      viewportH: Math.round(frame.viewportH || 0),
    });
    waiting = frame;
    void pump();
  }

  function cancelFrame(): void {
    if (rafId !== undefined) cancelAnimationFrame(rafId);
    rafId = undefined;
  }

  function schedule(): void {
    cancelFrame();
    rafId = requestAnimationFrame(() => {
      sync();
      rafId = requestAnimationFrame(() => {
        rafId = undefined;
        sync();
      });
    });
  }

  function clearRetries(): void {
    for (const t of retries) clearTimeout(t);
    retries = [];
  }

  function burst(): void {
    clearRetries();
    schedule();
    retries = RETRY_MS.map((ms) => setTimeout(sync, ms));
  }

  function install(): void {
    remove();
    const mine = ++installs;
    lastSent = null;
    window.addEventListener("resize", burst);
    window.visualViewport?.addEventListener("resize", burst);
    window.visualViewport?.addEventListener("scroll", burst);
    if (typeof ResizeObserver !== "undefined") {
      observer = new ResizeObserver(() => schedule());
      const targets = [
        document.querySelector(".ws-layout"),
        document.querySelector(".kv-preview-stage"),
        document.getElementById("player"),
        document.querySelector(".preview-wrap"),
      ];
      for (const t of targets) if (t) observer.observe(t);
    }
    if (isDesktopShell) {
      const keep = (un: () => void) => {
        // removed or installed again while subscribing: let go at once
        if (mine !== installs) safely(un);
        else unlisteners.push(un);
      };
      loadShell()
        .then((shell) => {
          const win = shell.currentWindow();
          win.onResized(burst).then(keep, () => {});
          win.onMoved(schedule).then(keep, () => {});
          shell.listen("native-preview-parent-resized", burst).then(keep, () => {});
        })
        .catch(() => {});
    }
    schedule();
  }

  function remove(): void {
    installs++;
    cancelFrame();
    clearRetries();
    observer?.disconnect();
    observer = undefined;
    window.removeEventListener("resize", burst);
    window.visualViewport?.removeEventListener("resize", burst);
    window.visualViewport?.removeEventListener("scroll", burst);
    for (const un of unlisteners) safely(un);
    unlisteners = [];
  }

  return { install, schedule, burst, remove, sync };
}

function safely(fn: () => void): void {
  try {
    fn();
  } catch {
    // already gone
  }
}
