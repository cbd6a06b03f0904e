// The cloud project rail's body for each state of the held cloud list.
import { html, type SafeHtml } from "../../core/html";
import { cloudProjectKey, cloudProjectName } from "../../cloud/services";
import type { HomeFields } from "./homeStore";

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
  const mounted = new Set((f.localProjects ?? []).map((p) => p.cloudProjectKey).filter(Boolean));
  return html`<div class="project-grid">${list.map((item) => {
    const key = cloudProjectKey(item);
    return html`<article class="project-card" data-testid="home-cloud-card" data-cloud-key="${key}">
  <div class="project-thumb"><span class="project-badge">云端${mounted.has(key) ? " · 已挂载" : ""}</span></div>
  <div class="project-name">${cloudProjectName(item)}</div>
  <div class="project-meta muted">${key}</div>
  <div class="project-actions"><button type="button" class="btn btn-ghost btn-sm" data-act="cloud-delete" data-testid="btn-home-cloud-delete">删除</button></div>
</article>`;
  })}</div>`;
}
