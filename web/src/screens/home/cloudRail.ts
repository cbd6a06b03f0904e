// The cloud project rail's body for each state of the held cloud list.
import { html, type SafeHtml } from "../../core/html";
import { cloudProjectKey, cloudProjectName } from "../../cloud/services";
import type { Project } from "../../backend/records";
import type { HomeFields } from "./homeStore";

/** The local project linked to a cloud key, if one is. */
export function mountedProject(f: HomeFields, key: string): Project | undefined {
  return key ? (f.localProjects ?? []).find((p) => p.cloudProjectKey === key) : undefined;
}

/** The local projects that give the listed cloud cards their covers. */
export function mountedProjects(f: HomeFields): Project[] {
  const keys = new Set((f.cloudProjects ?? []).map(cloudProjectKey));
  return (f.localProjects ?? []).filter((p) => p.cloudProjectKey && keys.has(p.cloudProjectKey));
}

export function cloudRailBodyHtml(f: HomeFields, loggedIn: boolean): SafeHtml {
  if (!loggedIn) {
    return html`<div class="rail-empty"><p class="muted">登录后可看账号下的云端工程，挂载到本机后用封面帧标定</p><button type="button" class="btn btn-ghost btn-sm" data-act="login" data-testid="btn-home-cloud-login">登录云端</button></div>`;
  }
  const list = f.cloudProjects;
  if (!list && f.cloudStatus === "error") {
    return html`<div class="rail-error"><p data-testid="home-cloud-error">${f.cloudError || "云端暂不可用"}</p><p class="muted">不影响本机项目使用</p><button type="button" class="btn btn-ghost btn-sm" data-act="cloud-retry" data-testid="btn-home-cloud-retry">重试</button></div>`;
  }
  if (!list) {
    return html`<div class="project-grid">${[0, 1, 2].map(() => html`<div class="project-card skeleton"></div>`)}</div><p class="muted">通常几秒到十几秒 · 可先用上方本机项目</p>`;
  }
  if (list.length === 0) return html`<div class="rail-empty"><p>暂无云端工程</p><p class="muted">本机项目可照常打开</p></div>`;
  return html`<div class="project-grid">${list.map((item) => {
    const key = cloudProjectKey(item);
    const local = mountedProject(f, key);
    // the mounted project's id lets the cover workers find this card
    return html`<article class="project-card" data-testid="home-cloud-card" data-cloud-key="${key}" data-project-id="${local?.id ?? ""}">
  <div class="project-thumb"><span class="project-badge">云端${local ? " · 已挂载" : ""}</span></div>
  <div class="project-name">${cloudProjectName(item)}</div>
  <div class="project-meta muted">${key}</div>
  <div class="project-actions">
    <button type="button" class="btn btn-primary btn-sm" data-act="cloud-open" data-testid="btn-home-cloud-open">${local ? "打开挂载" : "挂载并打开"}</button>
    <button type="button" class="btn btn-ghost btn-sm" data-act="cloud-delete" data-testid="btn-home-cloud-delete">删除</button>
  </div>
</article>`;
  })}</div>`;
}
