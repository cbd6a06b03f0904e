// The workspace's side of the native preview: when the player window shows, which video it
// opens, following its position by polling, and seek, play, segment play and audio for the
// tools. Four guards keep late answers harmless: the seek sequence number (also against a
// status asked before a seek landed), the poll generation, the single open in flight and the
// shared preview generation (an open that outlived its screen closes what it opened).
import { api, isNativePreviewBlocked, previewGeneration } from "../../backend/bridge";
import { createFrameFollower, frameRect, playerFrame, type PreviewFrame } from "../../backend/frameFollower";
import type { MediaItem, PreviewOpened, PreviewPreparing } from "../../backend/records";
import { errorText, startTimer } from "../../core/applog";
import type { Scope } from "../../core/scope";
import { formatTime } from "../../ui/format";
import { toast } from "../../ui/toast";
import type { Mode, WorkspacePreview } from "./context";

export const PLACEHOLDER_DURATION = 600;
export const POLL_PLAYING_MS = 200;
export const POLL_PAUSED_MS = 2000;
/** How often an open that makes a copy for the preview is asked how far it got. */
export const POLL_COPY_MS = 500;
/** A segment stops at the first report this close to its end. */
const STOP_AT_SLACK = 0.04;

/** What the preview needs of the workspace it serves. */
export interface PreviewHost {
  readonly scope: Scope;
  /** The workspace element; polling ends once it has left the page. */
  element(): HTMLElement | null;
  mode(): Mode;
  currentItem(): MediaItem | null;
  playhead(): number;
  /** The frame's own reasons to keep the player hidden (e.g. the kits drawer is open). */
  blockedByScreen(): boolean;
  /** The export studio edits overlays on a still: the player stays hidden. */
  overlayEditing(): boolean;
  /** Time updates: the play head, every time label and the tools' listeners. */
  timeUpdate(position: number, duration: number): void;
  /** A cover-only video: fetch its still for calibration; false when there is none to be had. */
  grabStill(): Promise<boolean>;
  setMode(mode: Mode): void;
  redraw(): void;
}

export interface WorkspacePreviewControl extends WorkspacePreview {
  /** The copy an open is making for the preview, as the back end last told. */
  readonly copying: PreviewPreparing | null;
  /** "gstreamer · 硬解" once open, else "". */
  readonly engineLabel: string;
  /** The workspace binds its handlers anew: the follower goes until the next sync. */
  unbind(): void;
  /** Everything stops; the player is hidden (not closed) and late opens close what they open. */
  leave(): void;
}

// Live status-poll chains of every workspace, for the window tests (none after leaving).
let livePollers = 0;
export function livePreviewPollers(): number {
  return livePollers;
}
if (typeof navigator !== "undefined" && navigator.webdriver && typeof window !== "undefined") {
  window.__KV_PREVIEW_POLLERS__ = livePreviewPollers;
}

const CALIBRATING: ReadonlySet<Mode> = new Set<Mode>(["roi", "mask"]);

/** The error text of a failed preview call: text as is, else its message, msg or error, else JSON. */
export function previewErrorText(err: unknown): string {
  let text = "";
  if (typeof err === "string") text = err;
  else if (err && typeof err === "object") {
    const o = err as { message?: unknown; msg?: unknown; error?: unknown };
    const field = [o.message, o.msg, o.error].find((v) => typeof v === "string" && v);
    text = typeof field === "string" ? field : err instanceof Error ? err.message : JSON.stringify(err);
  } else if (err !== undefined && err !== null) text = String(err);
  return text && text !== "{}" ? text : "未知错误";
}

function mediaPath(item: MediaItem): string {
  return item.source || item.path || "";
}

/** The length the back end probed when the video was added; 0 when it has none. */
export function probedLength(item: MediaItem | null): number {
  const d = item?.durationSec;
  return typeof d === "number" && Number.isFinite(d) && d > 0 ? d : 0;
}

/** The toast of a failed open: the back end's own sentence, else the open's failure. */
export function openFailureToast(text: string): string {
  return text.startsWith("无法预览") ? text : `预览失败：${text}`;
}

const quietly = (p: Promise<unknown>) => void p.catch(() => {});

export function createWorkspacePreview(host: PreviewHost): WorkspacePreviewControl {
  const scope = host.scope;
  let openedPath = "";
  let lastOpen: PreviewOpened | null = null;
  let ready = false;
  let duration = PLACEHOLDER_DURATION;
  let durationKnown = false;
  let playing = false;
  let stopAt: number | null = null;
  // Where the opened player stands as far as the page knows (the last seek sent, the last
  // position reported): a draw's sync seeks it only when the play head has left that.
  let playerAt = Number.NaN;
  let seekSeq = 0;
  /** Seeks sent and not answered yet. */
  let seeksOut = 0;
  let opening: Promise<void> | null = null;
  let left = false;
  // The cover-only video whose missing still was told in the current mode: every draw syncs,
  // and the user hears of it once per entering a mode.
  let syncedMode: Mode | null = null;
  let coverOnlyTold = "";
  // Videos that cannot be shown, by path: the area stays blank with the sentence, and the
  // selection does not ask again.
  const failures = new Map<string, string>();
  let copying: PreviewPreparing | null = null;

  // status poll: a chain of timers owned by a generation number
  let pollGen = 0;
  let pollAlive = false;
  let pollTimer: (() => void) | null = null;

  const calibrating = () => CALIBRATING.has(host.mode());
  // The probed length stands first: the player's own report may be an estimate (MPEG-PS).
  const length = () => probedLength(host.currentItem()) || (durationKnown ? duration : PLACEHOLDER_DURATION);
  const blocked = () => isNativePreviewBlocked() || host.blockedByScreen() || !!document.querySelector("[data-blocks-preview]");
  const hostEl = () => document.getElementById("player");

  const follower = createFrameFollower({ mustHide: () => calibrating() || host.overlayEditing() || blocked() });

  function setChainAlive(alive: boolean): void {
    if (alive === pollAlive) return;
    pollAlive = alive;
    livePollers += alive ? 1 : -1;
  }

  function stopPoll(): void {
    pollGen += 1;
    pollTimer?.();
    pollTimer = null;
    setChainAlive(false);
  }

  function chainGoes(gen: number): boolean {
    const el = host.element();
    return gen === pollGen && !left && !scope.disposed && !!el && el.isConnected;
  }

  function schedulePoll(gen: number, ms: number): void {
    pollTimer = scope.timeout(() => {
      pollTimer = null;
      void tick(gen);
    }, ms);
  }

  let statusOut = false;
  async function tick(gen: number): Promise<void> {
    if (!chainGoes(gen)) {
      if (gen === pollGen) setChainAlive(false);
      return;
    }
    if (!statusOut) {
      statusOut = true;
      try {
        const asked = seekSeq;
        const st = await api.previewStatus();
        // a seek made or still out while the status was asked: its position is the old one
        const stale = asked !== seekSeq || seeksOut > 0;
        if (gen === pollGen && st && st.open) onStatus(st.t, st.duration, st.playing, stale);
      } catch {
        // the next tick asks again
      } finally {
        statusOut = false;
      }
    }
    if (!chainGoes(gen)) {
      if (gen === pollGen) setChainAlive(false);
      return;
    }
    schedulePoll(gen, playing ? POLL_PLAYING_MS : POLL_PAUSED_MS);
  }

  function startPoll(): void {
    stopPoll();
    if (left || scope.disposed) return;
    const gen = pollGen;
    setChainAlive(true);
    schedulePoll(gen, 0);
  }

  function showPlaying(on: boolean): void {
    playing = on;
    for (const btn of document.querySelectorAll<HTMLElement>("[data-play-button]")) btn.textContent = on ? "❚❚" : "▶";
  }

  function onStatus(t: unknown, d: unknown, isPlaying: unknown, stale = false): void {
    if (typeof d === "number" && d > 0) {
      duration = d;
      durationKnown = true;
    }
    if (stale) return;
    const at = typeof t === "number" && Number.isFinite(t) ? t : 0;
    playerAt = at;
    host.timeUpdate(at, length());
    showPlaying(!!isPlaying);
    if (stopAt !== null && playing && at >= stopAt - STOP_AT_SLACK) {
      stopAt = null;
      quietly(api.previewPause());
      showPlaying(false);
      host.timeUpdate(Math.min(at, length()), length());
    }
  }

  function setVisible(on: boolean): void {
    quietly(api.previewSetVisible(on));
  }

  function place(frame: PreviewFrame | null): void {
    if (frame) quietly(api.previewSetFrame(frame));
  }

  function updateVisibility(hide = false): void {
    if (hide || blocked() || calibrating() || host.overlayEditing()) return setVisible(false);
    setVisible(true);
    place(playerFrame());
  }

  function dropChip(): void {
    copying = null;
    document.querySelector(".kv-chip-loading")?.remove();
  }

  /** The failure sentence of the current video in its blank area (none: the area is clear). */
  function showFailure(text: string): void {
    const el = document.querySelector<HTMLElement>('[data-testid="ws-preview-failed"]');
    if (!el) return;
    el.textContent = text;
    el.hidden = !text;
  }

  /** While an open makes a copy for the preview, the chip tells how far it got. */
  function followCopy(path: string): () => void {
    let stopped = false;
    const ask = async () => {
      if (stopped) return;
      const st = await api.previewStatus().catch(() => null);
      if (stopped) return;
      const mine = st?.preparing?.find((p) => p.path === path) ?? null;
      if (mine) {
        copying = mine;
        const chip = document.querySelector<HTMLElement>(".kv-chip-loading");
        if (chip) chip.textContent = `${mine.way === "transcode" ? "预览转码中" : "预览缓存中"}${typeof mine.pct === "number" ? ` ${Math.floor(mine.pct)}%` : ""}…`;
      }
      scope.timeout(() => void ask(), POLL_COPY_MS);
    };
    scope.timeout(() => void ask(), POLL_COPY_MS);
    return () => {
      stopped = true;
    };
  }

  function engineText(open: PreviewOpened | null): string {
    if (!open?.engine) return "";
    return `${open.engine}${open.hw ? " · 硬解" : ""}${open.remuxed ? " · 缓存" : ""}`;
  }

  function showEngine(): void {
    const chip = document.querySelector<HTMLElement>(".kv-chip-engine");
    if (!chip) return;
    chip.textContent = engineText(lastOpen);
    chip.hidden = !lastOpen;
  }

  const twoFrames = () => new Promise<void>((resolve) => scope.frame(() => scope.frame(() => resolve())));

  async function seekTo(value: number, play: boolean, failText: string): Promise<boolean> {
    const seq = ++seekSeq;
    host.timeUpdate(value, length());
    seeksOut += 1;
    playerAt = value;
    try {
      await api.previewSeek(value).finally(() => (seeksOut -= 1));
      if (seq !== seekSeq) return false;
      if (play) {
        await api.previewPlay();
        if (seq !== seekSeq) return false;
        showPlaying(true);
      }
      return true;
    } catch (err) {
      // a newer seek makes this one's failure moot
      if (seq === seekSeq) {
        playerAt = Number.NaN;
        if (play) stopAt = null;
        toast(`${failText}${previewErrorText(err)}`, { kind: "error" });
      }
      return false;
    }
  }

  async function open(item: MediaItem, path: string, first: PreviewFrame): Promise<void> {
    playerAt = Number.NaN;
    const gen = previewGeneration.token();
    stopPoll();
    if (!previewGeneration.isCurrent(gen)) return;
    if (calibrating()) {
      setVisible(false);
      openedPath = "";
      ready = true;
      dropChip();
      return;
    }
    if (item.videoDeferred) {
      setVisible(false);
      openedPath = "";
      ready = true;
      dropChip();
      const gotStill = await host.grabStill().catch(() => false);
      if (left) return;
      if (gotStill) {
        if (host.mode() !== "mask") host.setMode("roi");
        else host.redraw();
      } else if (coverOnlyTold !== path) {
        coverOnlyTold = path;
        toast("当前只有封面帧，请先画球门/蒙层；整片在扫描时再下");
      }
      return;
    }
    const known = failures.get(path);
    if (known !== undefined) {
      // told once already: the area keeps its sentence, and nothing else shows in it
      openedPath = "";
      lastOpen = null;
      quietly(api.previewClose());
      ready = true;
      dropChip();
      showFailure(known);
      return;
    }
    showFailure("");
    toast("准备原生预览（监控素材首次约几秒流复制缓存）…");
    const timer = startTimer("workspace", "previewOpen", "原生预览 open/remux", { kind: "api", data: { path } });
    let answer: PreviewOpened;
    const stopFollowing = followCopy(path);
    try {
      answer = await api.previewOpen({ path, ...first });
      if (!answer || answer.ok === false) throw answer?.note || "未知错误";
      timer.end("done", answer.remuxed ? "previewOpen ok（含 remux）" : "previewOpen ok", { remuxed: !!answer.remuxed, duration: answer.duration });
    } catch (err) {
      const text = previewErrorText(err);
      timer.fail(text);
      openedPath = "";
      lastOpen = null;
      if (!previewGeneration.isCurrent(gen) || left) return;
      failures.set(path, text);
      // whatever the player showed before is no picture of this video
      quietly(api.previewClose());
      ready = true;
      dropChip();
      if (host.currentItem() && mediaPath(host.currentItem() as MediaItem) === path) showFailure(text);
      toast(openFailureToast(text), { kind: "error" });
      console.error("[workspace] preview open failed", err);
      return;
    } finally {
      stopFollowing();
    }
    if (!previewGeneration.isCurrent(gen) || left) {
      // the user left (or the preview was closed) while it opened
      openedPath = "";
      quietly(api.previewClose());
      return;
    }
    await twoFrames();
    const el = hostEl();
    const frame = playerFrame() ?? (el ? frameRect(el, { ignoreMouse: true }) : null) ?? first;
    lastOpen = answer;
    openedPath = path;
    if (answer.remuxed) toast(answer.note || "已生成预览缓存（流复制，未重编码）");
    if (typeof answer.duration === "number" && answer.duration > 0) {
      duration = answer.duration;
      durationKnown = true;
    }
    // what changed while it opened decides: an overlay, a tool's own picture (the studio's still)
    // or a calibration mode keeps the player hidden
    if (blocked() || host.overlayEditing() || calibrating()) {
      setVisible(false);
      ready = true;
      dropChip();
      // Hidden, the player still reports its length and position to the tools.
      host.timeUpdate(host.playhead(), length());
      showEngine();
      startPoll();
      return;
    }
    setVisible(true);
    place(frame);
    const at = host.playhead();
    if (at > 0) quietly(api.previewSeek(at));
    playerAt = Math.max(0, at);
    ready = true;
    dropChip();
    host.timeUpdate(at, length());
    showEngine();
    startPoll();
    follower.install();
  }

  async function sync(force = false): Promise<void> {
    await twoFrames();
    if (left || scope.disposed) return;
    if (host.mode() !== syncedMode) {
      syncedMode = host.mode();
      coverOnlyTold = "";
    }
    const item = host.currentItem();
    const el = hostEl();
    if (!item || !el) {
      // nothing to show: close what may be open
      if (openedPath || lastOpen) quietly(api.previewClose());
      openedPath = "";
      lastOpen = null;
      return;
    }
    const box = el.getBoundingClientRect();
    if (!(box.width > 0) || !(box.height > 0)) return; // collapsed layout: nothing to place
    const path = mediaPath(item);
    const frame = playerFrame();
    if (!frame || !path) {
      toast(`预览失败：缺少${path ? "预览区域" : "素材路径"}`, { kind: "error" });
      return;
    }
    if (host.overlayEditing()) {
      // hidden, not closed: the player shows again at once when the tool's picture goes
      setVisible(false);
      ready = true;
      return;
    }
    if (!force && !calibrating() && openedPath === path && lastOpen?.ok) {
      if (blocked()) return setVisible(false);
      setVisible(true);
      place(frame);
      const at = host.playhead();
      if (at !== playerAt) {
        playerAt = at;
        quietly(api.previewSeek(at));
      }
      host.timeUpdate(at, length());
      follower.install();
      startPoll();
      return;
    }
    if (opening) {
      await opening;
      if (openedPath !== path && !left) return sync(force);
      return;
    }
    const run = open(item, path, frame);
    opening = run;
    try {
      await run;
    } finally {
      if (opening === run) opening = null;
    }
  }

  function leave(): void {
    if (left) return;
    left = true;
    stopPoll();
    follower.remove();
    openedPath = "";
    stopAt = null;
    previewGeneration.bump();
    setVisible(false);
  }
  scope.onDispose(leave);

  // overlays park and release the player through the gate; this screen decides what shows
  const offGate = scope.listen(window, "kv:native-preview-gate", () => {
    const el = host.element();
    if (!el || !el.isConnected) return offGate();
    updateVisibility(blocked());
  });

  return {
    sync,
    updateVisibility,
    seek: async (seconds, play = false) => {
      const value = Math.max(0, Number(seconds) || 0);
      // a paused player already standing there, as its last seek or report says: a decision
      // re-selecting its own candidate asks for the time it is at, and a seek would redo the frame
      if (!play && !playing && ready && seeksOut === 0 && value === playerAt) return;
      // While the player opens there is none to seek (the back end answers "没有预览"); the open
      // lands on the play head, so moving the play head is the whole seek.
      if (!play && opening) {
        seekSeq += 1;
        host.timeUpdate(value, length());
        return;
      }
      await seekTo(value, play, "无法定位：");
    },
    async togglePlay() {
      if (!host.currentItem() || calibrating()) return;
      try {
        stopAt = null;
        if (playing) {
          await api.previewPause();
          showPlaying(false);
        } else {
          await sync();
          await api.previewPlay();
          showPlaying(true);
        }
        startPoll();
      } catch (err) {
        toast(`无法播放：${previewErrorText(err)}`, { kind: "error" });
      }
    },
    async pause() {
      stopAt = null;
      try {
        await api.previewPause();
      } catch {
        // nothing playing to pause
      }
      showPlaying(false);
    },
    async playSegment(start, end) {
      const from = Math.max(0, start);
      const to = Math.max(from + 0.2, end);
      try {
        await sync();
      } catch (err) {
        toast(`无法播放本段：${errorText(err)}`, { kind: "error" });
        return;
      }
      stopAt = to;
      if (await seekTo(from, true, "无法播放本段：")) {
        startPoll();
        toast(`播放本段 ${formatTime(from)} – ${formatTime(to)}`);
      }
    },
    clearStopAt() {
      stopAt = null;
    },
    applyAudio(muted, volume) {
      void api
        .previewSetMuted(muted)
        .then(() => api.previewSetVolume(muted ? 0 : volume))
        .catch(() => {});
    },
    placeSoon: () => follower.schedule(),
    placeBurst: () => follower.burst(),
    get duration() {
      return length();
    },
    get durationKnown() {
      return probedLength(host.currentItem()) > 0 || durationKnown;
    },
    get failure() {
      const item = host.currentItem();
      return (item && failures.get(mediaPath(item))) || "";
    },
    get copying() {
      return copying;
    },
    get playing() {
      return playing;
    },
    get ready() {
      return ready;
    },
    get engineLabel() {
      return engineText(lastOpen);
    },
    forget() {
      playerAt = Number.NaN;
      openedPath = "";
      lastOpen = null;
      ready = false;
      duration = PLACEHOLDER_DURATION;
      durationKnown = false;
    },
    unbind: () => follower.remove(),
    leave,
  };
}
