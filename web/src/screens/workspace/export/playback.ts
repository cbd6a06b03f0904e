// Playing the cut through the native preview: the export play head in seconds of the film, the
// clip and video under it, the held cover intro (the preview stands on the cover frame while
// the intro's seconds pass), clips followed one after another across their joins (transitions
// are not drawn in the preview), and the still that overlay editing shows instead of the player.
import type { MediaItem } from "../../../backend/records";
import { errorText } from "../../../core/applog";
import { formatTime } from "../../../ui/format";
import { toast } from "../../../ui/toast";
import { defineSlice, type Workspace } from "../context";
import { coverInFilm, locateInFilm, mediaToCut, type Film } from "./cut";
import { coverSlice, grabStill, hasOverlay, overlayEditing, pictureSizeOf } from "./editing";
import { docOf, exportStore, setHead, studioClips, studioFilm } from "./store";
import type { PictureSize } from "./watermark";

/** A clip counts as ended this close to its end (the preview reports every 200 ms while playing). */
const END_SLACK = 0.06;
/** How often the play head moves while the intro holds the cover frame. */
const HOLD_TICK_MS = 100;

interface PlaybackSlice {
  /** Ends the intro's hold; null while none runs. */
  hold: (() => void) | null;
  /** A seek to the next clip is under way: reports of the one that ended are moot. */
  switching: boolean;
  /** Seeks asked; only the latest one plays. */
  seq: number;
  /** A still being grabbed, and whether the play head moved meanwhile. */
  grabbing: boolean;
  regrab: boolean;
}

const playbackOf = defineSlice<PlaybackSlice>("exportPlayback", () => ({ hold: null, switching: false, seq: 0, grabbing: false, regrab: false }));

/** The project's media item of a clip's video: by name, or by a path ending in that file name. */
export function mediaOf(ws: Workspace, video: string): MediaItem | null {
  const file = video.slice(Math.max(video.lastIndexOf("/"), video.lastIndexOf("\\")) + 1);
  if (!file) return null;
  const ends = (p: string | undefined) => !!p && (p === file || p.endsWith(`/${file}`) || p.endsWith(`\\${file}`));
  return ws.state.project.media.find((m) => m.name === video) ?? ws.state.project.media.find((m) => ends(m.source) || ends(m.path)) ?? null;
}

export const mediaPath = (m: MediaItem): string => m.source || m.path || "";

/** The film's first clip and the path of its video; null without one. */
function firstClip(ws: Workspace): { path: string; start: number } | null {
  const clip = studioClips(ws)[0];
  const media = clip ? mediaOf(ws, clip.video) : null;
  const path = media ? mediaPath(media) : "";
  return clip && path ? { path, start: clip.start } : null;
}

/** A picture with even sides, as the engine makes the film. */
const evenSides = (p: PictureSize): PictureSize => ({ width: Math.max(2, p.width - (p.width % 2)), height: Math.max(2, p.height - (p.height % 2)) });

/**
 * The merged film's picture: the size of its first clip's video, which the engine gives the whole
 * film (the other clips' pictures are fitted into it). Null while that size is not known.
 */
export function filmPicture(ws: Workspace): PictureSize | null {
  const first = firstClip(ws);
  const size = first ? coverSlice(ws).sizes.get(first.path) : undefined;
  return size ? evenSides(size) : null;
}

/**
 * For overlay editing: the film's picture asked of its first clip's video when no grab has told
 * it and the still under the play head is another video's (that still's own grab tells it
 * otherwise); null when there is nothing to ask.
 */
export function askFilmPicture(ws: Workspace): Promise<PictureSize | null> | null {
  const first = firstClip(ws);
  if (!first || filmPicture(ws)) return null;
  const spot = spotAtHead(ws);
  return spot && mediaPath(spot.media) === first.path ? null : filmPictureSoon(ws);
}

/** As `filmPicture`, asking the first clip's video for its size when no grab has told it yet. */
export async function filmPictureSoon(ws: Workspace): Promise<PictureSize | null> {
  const first = firstClip(ws);
  if (!first) return null;
  const size = await pictureSizeOf(ws, first.path, first.start);
  return size ? evenSides(size) : null;
}

/** What the export play head shows: the clip, its video, the second of it, whether in the intro. */
export function spotAtHead(ws: Workspace, film: Film = studioFilm(ws)) {
  const spot = locateInFilm(film, exportStore(ws).head, docOf(ws).coverSec);
  if (!spot) return null;
  const media = mediaOf(ws, spot.clip.clip.video);
  return media ? { ...spot, media } : null;
}

/**
 * The play head's clip and video become the workspace's current ones (its second the play head),
 * without a redraw: the preview opens that video the next time it is shown.
 */
export function locateHead(ws: Workspace, spot = spotAtHead(ws)): void {
  if (!spot) return;
  if (spot.media.name !== ws.state.currentMedia) {
    ws.state.currentMedia = spot.media.name;
    ws.preview.forget();
  }
  ws.state.playhead = spot.mediaSec;
}

function stopHold(ws: Workspace): void {
  const p = playbackOf(ws);
  p.hold?.();
  p.hold = null;
}

function showPlaying(ws: Workspace, on: boolean): void {
  exportStore(ws).playing = on;
  for (const b of document.querySelectorAll<HTMLElement>('[data-act="cut-play"]')) {
    b.textContent = on ? "❚❚" : "▶";
    b.setAttribute("aria-pressed", String(on));
  }
}

/** The still under the play head for overlay editing; one grab at a time, the latest wins. */
export function refreshStill(ws: Workspace): void {
  if (ws.state.mode !== "export") return;
  const p = playbackOf(ws);
  if (p.grabbing) {
    p.regrab = true;
    return;
  }
  const spot = spotAtHead(ws);
  const path = spot ? mediaPath(spot.media) : "";
  if (!spot || !path) return;
  locateHead(ws, spot);
  p.grabbing = true;
  p.regrab = false;
  void grabStill(ws, path, spot.mediaSec).finally(() => {
    p.grabbing = false;
    if (p.regrab && !ws.scope.disposed) refreshStill(ws);
  });
}

/**
 * The export play head to `t` (seconds of the film) and the preview there: the video of the
 * clip under it becomes the current one, and with `play` it plays from there. Inside the intro
 * the preview stands on the cover frame and the intro's seconds pass before the cut plays.
 */
export async function seekCut(ws: Workspace, t: number, play = false): Promise<void> {
  const p = playbackOf(ws);
  const seq = ++p.seq;
  stopHold(ws);
  setHead(ws, t);
  const spot = spotAtHead(ws);
  if (!spot) return;
  if (overlayEditing(ws)) return refreshStill(ws);
  ws.state.playhead = spot.mediaSec;
  if (spot.media.name !== ws.state.currentMedia) {
    // the video under the head becomes current; the preview opens it at the head
    ws.selectMedia(spot.media.name);
    await new Promise<void>((resolve) => ws.scope.frame(() => resolve()));
  }
  if (seq !== p.seq) return;
  try {
    await ws.preview.sync();
    if (seq !== p.seq) return;
    const d = docOf(ws);
    ws.preview.applyAudio(d.videoMuted, d.videoVolume);
    await ws.preview.seek(spot.mediaSec, play && !spot.inIntro);
  } catch (err) {
    toast(`预览失败：${errorText(err)}`, { kind: "error" });
    return;
  }
  if (seq !== p.seq || !play) return;
  showPlaying(ws, true);
  if (spot.inIntro) holdIntro(ws);
}

/** The intro's seconds pass on the cover frame; then the cut plays from its start. */
function holdIntro(ws: Workspace): void {
  const p = playbackOf(ws);
  let last = performance.now();
  p.hold = ws.scope.interval(() => {
    const now = performance.now();
    const film = studioFilm(ws);
    const head = setHead(ws, exportStore(ws).head + (now - last) / 1000);
    last = now;
    if (head < film.intro) return;
    stopHold(ws);
    void seekCut(ws, film.intro, true);
  }, HOLD_TICK_MS);
}

/** ▶: plays the cut from the export play head (from its start once at its end). */
export async function playCut(ws: Workspace): Promise<void> {
  const film = studioFilm(ws);
  if (film.laid.length === 0 || film.length <= 0) return;
  const sl = coverSlice(ws);
  if (overlayEditing(ws)) {
    sl.overlayOn = false;
    ws.redraw();
  }
  const st = exportStore(ws);
  const from = st.head >= film.length - 0.05 ? 0 : st.head;
  await seekCut(ws, from, true);
}

export interface PauseHow {
  /** The preview is sought to the export play head afterwards. */
  andSeek?: boolean;
  /** The picture stays the player (a scrub, a change to separate files): no overlay editing. */
  stayOnPlayer?: boolean;
}

/**
 * Pauses the cut; the picture goes back to overlay editing when a merged film has something
 * laid over it, unless the pause is for something that shows the player itself.
 */
export async function pauseCut(ws: Workspace, how: PauseHow = {}): Promise<void> {
  const st = exportStore(ws);
  const was = st.playing;
  playbackOf(ws).seq += 1;
  stopHold(ws);
  showPlaying(ws, false);
  await ws.preview.pause();
  if (was && !how.stayOnPlayer && hasOverlay(ws) && !coverSlice(ws).overlayOn) {
    coverSlice(ws).overlayOn = true;
    ws.redraw();
    return refreshStill(ws);
  }
  if (how.andSeek) await seekCut(ws, st.head, false);
}

/** Overlay editing shown: turned on, or, when it is on, the still under the play head again. */
export function showOverlayEditing(ws: Workspace): void {
  if (!hasOverlay(ws)) return;
  const sl = coverSlice(ws);
  if (!sl.overlayOn) {
    void pauseCut(ws);
    sl.overlayOn = true;
    ws.redraw();
  }
  ws.preview.updateVisibility();
  refreshStill(ws);
}

/** The play button and the space bar in the studio. */
export function toggleCut(ws: Workspace): Promise<void> {
  return exportStore(ws).playing ? pauseCut(ws, { andSeek: true }) : playCut(ws);
}

/**
 * The preview's time reports while the cut plays: the export play head follows the player, and
 * a clip that has ended hands over to the next one; after the last the cut stops at its end.
 */
export function followCut(ws: Workspace, position: number): void {
  const st = exportStore(ws);
  const p = playbackOf(ws);
  if (ws.state.mode !== "export" || !st.playing || p.hold || p.switching) return;
  const film = studioFilm(ws);
  const here = spotAtHead(ws, film);
  const m = mediaToCut(film.laid, position, here?.key ?? "", ws.state.currentMedia ?? "");
  if (!m) return;
  setHead(ws, film.intro + m.mergedSec);
  if (m.localSec < Math.max(0.05, m.clip.length) - END_SLACK) return;
  const next = film.laid[m.clipIndex + 1];
  p.switching = true;
  const done = () => {
    p.switching = false;
  };
  if (next) {
    void seekCut(ws, film.intro + next.startMerged, true).finally(done);
    return;
  }
  setHead(ws, film.length);
  void pauseCut(ws)
    .then(() => (overlayEditing(ws) ? undefined : ws.preview.seek(m.clip.clip.end)))
    .finally(done);
}

/** The transport's and the chips' texts for the play head. */
export function headTexts(ws: Workspace): { time: string; seg: string; cover: string } {
  const film = studioFilm(ws);
  const st = exportStore(ws);
  const spot = locateInFilm(film, st.head, docOf(ws).coverSec);
  return {
    time: `${formatTime(st.head)} / ${formatTime(film.length)}`,
    seg: !spot ? "段 0/0" : spot.inIntro ? "封面静帧" : `段 ${spot.clipIndex + 1}/${film.laid.length}`,
    cover: `封面 ${formatTime(coverInFilm(film, docOf(ws).coverSec))}`,
  };
}
