// The home screen's rails and banner as markup from the store's fields, and the rules for
// which image addresses a card may show.
import { html, type SafeHtml } from "../../core/html";
import type { EnvCheck, MediaItem, Project } from "../../backend/records";
import { cameraLabel, formatDateTime, goalSidesLabel } from "../../ui/format";
import type { HomeFields } from "./homeStore";

/** Only https, inline images and the local media server may be a card's picture. */
export function isAllowedImageSource(src: unknown): src is string {
  if (typeof src !== "string" || !src) return false;
  if (/^data:image\/[a-z0-9.+-]+[;,]/i.test(src)) return true;
  try {
    const u = new URL(src);
    if (u.protocol === "https:") return true;
    return u.protocol === "http:" && u.hostname === "127.0.0.1" && !u.username && !u.password;
  } catch {
    return false;
  }
}

export function localCounterText(f: HomeFields): string {
  if (f.localStatus === "loading" || !f.localProjects) return "加载中…";
  if (f.localStatus === "error" && f.localProjects.length === 0) return "加载失败";
  return `${f.localProjects.length} 个`;
}

export function cloudCounterText(f: HomeFields, loggedIn: boolean): string {
  if (!loggedIn) return "未登录";
  const list = f.cloudProjects;
  if (!list) return f.cloudStatus === "error" ? "同步失败" : f.cloudStatus === "idle" ? "等待同步" : "同步中";
  if (f.cloudStatus === "loading") return `${list.length} 个 · 刷新中`;
  if (f.cloudStatus === "error" || f.cloudError) return `${list.length} 个 · 刷新失败`;
  return `${list.length} 个`;
}

export function projectBadge(p: Project): string {
  return `${cameraLabel(p.cameraType)} · ${goalSidesLabel(p.goalSides)}${p.cloudProjectKey ? " · 已挂云" : ""}`;
}

// A project whose record cannot be read: it cannot be opened, only shown in its folder (to put
// an earlier copy of project.json back) or moved to the trash.
function damagedCardHtml(p: Project): SafeHtml {
  return html`<article class="project-card project-damaged" data-testid="home-project-damaged" data-project-id="${p.id}">
  <div class="project-thumb"><span class="project-badge">已损坏</span></div>
  <div class="project-name" data-testid="home-project-name">${p.name}</div>
  <div class="project-meta" data-testid="home-project-damaged-reason">project.json 无法读取：${p.damaged ?? ""}</div>
  <div class="project-meta muted">可删除，或在文件夹里放回之前的 project.json</div>
  <div class="project-actions">
    <button type="button" class="btn btn-ghost btn-sm" data-act="folder" data-testid="btn-home-project-folder">打开文件夹</button>
    <button type="button" class="btn btn-ghost btn-sm" data-act="delete" data-testid="btn-home-project-delete">删除</button>
  </div>
</article>`;
}

function projectCardHtml(p: Project): SafeHtml {
  if (p.damaged !== undefined) return damagedCardHtml(p);
  const media = Array.isArray(p.media) ? p.media.length : 0;
  return html`<article class="project-card" data-testid="home-project-card" data-project-id="${p.id}">
  <button type="button" class="project-thumb" data-act="open" data-testid="home-project-thumb" aria-label="打开 ${p.name}"><span class="project-badge">${projectBadge(p)}</span></button>
  <div class="project-name" data-testid="home-project-name">${p.name}</div>
  <div class="project-meta muted">${media} 段素材 · ${formatDateTime(p.updatedAt)}</div>
  <div class="project-actions">
    <button type="button" class="btn btn-primary btn-sm" data-act="open" data-testid="btn-home-project-open">打开</button>
    <button type="button" class="btn btn-ghost btn-sm" data-act="rename" data-testid="btn-home-project-rename">重命名</button>
    <button type="button" class="btn btn-ghost btn-sm" data-act="folder" data-testid="btn-home-project-folder">打开文件夹</button>
    <button type="button" class="btn btn-ghost btn-sm" data-act="delete" data-testid="btn-home-project-delete">删除</button>
  </div>
</article>`;
}

export function localRailBodyHtml(f: HomeFields): SafeHtml {
  if (f.localStatus === "loading" || !f.localProjects) return html`<p class="muted" data-testid="home-local-loading">正在读取本机项目…</p>`;
  if (f.localStatus === "error" && f.localProjects.length === 0) {
    return html`<div class="rail-error"><p data-testid="home-local-error">${f.localError || "读取失败"}</p><button type="button" class="btn btn-ghost btn-sm" data-act="retry" data-testid="btn-home-local-retry">重试</button></div>`;
  }
  if (f.localProjects.length === 0) {
    return html`<div class="project-grid"><button type="button" class="project-card project-new" data-act="new" data-testid="btn-home-empty-new">新建项目</button></div>`;
  }
  return html`<div class="project-grid">${f.localProjects.map(projectCardHtml)}</div>`;
}

export function envBannerHtml(env: EnvCheck | null): SafeHtml {
  const failing = env && Array.isArray(env.checks) ? env.checks.filter((c) => !c.ok) : [];
  if (!env || failing.length === 0) return html``;
  const kind = env.ok ? "warn" : "block";
  return html`<div class="env-banner env-${kind}" data-testid="home-env-banner" data-kind="${kind}">
  <strong>${env.ok ? "环境有警告" : "环境未满足，部分功能不可用"}</strong>
  <ul>${failing.map((c) => html`<li data-level="${c.level}"><span class="env-level">${c.level}</span> ${c.label} — ${c.detail}</li>`)}</ul>
</div>`;
}

const IMAGE_EXT = /\.(jpe?g|png|webp|gif)$/i;

/** What a project's cover depends on: one key per media signature. */
export function thumbKey(p: Project): string {
  const items = (Array.isArray(p.media) ? p.media : []).map(
    (m: MediaItem) => `${m.name}|${m.coverStillPath ?? ""}|${m.source || m.path}|${m.videoDeferred ? 1 : 0}|${m.cdnUrl ?? ""}`,
  );
  return `${p.id}::${items.join(";")}`;
}

/** The cover still to read, else the video to grab a frame of, else nothing. */
export function coverSource(p: Project): { still: string } | { video: string } | null {
  const media = Array.isArray(p.media) ? p.media : [];
  const still = media.find((m) => m.coverStillPath);
  if (still?.coverStillPath) return { still: still.coverStillPath };
  const video = media.find((m) => !m.videoDeferred && !IMAGE_EXT.test(m.source || m.path));
  return video ? { video: video.source || video.path } : null;
}
