// Project covers for the home cards: a cover still when the project has one, else one frame
// of its first video grabbed by the engine (off the main thread). Two at a time, each media
// signature once per page, and only while home is shown and not paused.
import { api } from "../../backend/bridge";
import type { Project } from "../../backend/records";
import type { Scope } from "../../core/scope";
import { isHomeSyncPaused } from "./homeStore";
import { coverSource, isAllowedImageSource, thumbKey } from "./rails";

const covers = new Map<string, Promise<string | null>>();
const WORKERS = 2;

async function loadCover(p: Project): Promise<string | null> {
  const source = coverSource(p);
  if (!source) return null;
  if ("still" in source) {
    const answer = await api.readImageDataUrl(source.still);
    return answer?.dataUrl?.startsWith("data:") ? answer.dataUrl : null;
  }
  for (const t of [1, 0]) {
    try {
      const answer = await api.grabFrame({ id: p.id, videoPath: source.video, t });
      if (answer?.ok !== false && answer?.dataUrl) return answer.dataUrl;
    } catch {
      // a video too short for second 1 is tried at 0
    }
  }
  return null;
}

export function coverFor(p: Project): Promise<string | null> {
  const key = thumbKey(p);
  let cover = covers.get(key);
  if (!cover) {
    cover = loadCover(p).catch(() => null);
    covers.set(key, cover);
  }
  return cover;
}

function homeShown(): boolean {
  const pane = document.getElementById("pane-home");
  return !!pane && !pane.hidden && !isHomeSyncPaused();
}

/** Fills the cards' thumbnails under `root`; stops when `scope` is disposed or home is left. */
export function fillThumbnails(root: HTMLElement, projects: Project[], scope: Scope): void {
  const queue = [...projects];
  const worker = async () => {
    for (let p = queue.shift(); p; p = queue.shift()) {
      if (scope.disposed || !homeShown()) return;
      const src = await coverFor(p);
      const thumb = root.querySelector<HTMLElement>(`[data-project-id="${CSS.escape(p.id)}"] .project-thumb`);
      if (!src || !isAllowedImageSource(src) || scope.disposed || !thumb?.isConnected) continue;
      thumb.style.backgroundImage = `url("${src.replace(/["\\\n]/g, "")}")`;
      thumb.setAttribute("data-has-cover", "1");
    }
  };
  for (let i = 0; i < WORKERS; i++) void worker();
}
