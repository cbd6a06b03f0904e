// The media panel (left, "edit"): the project's videos with add, rename, remove, reorder and
// the current one; the current video's venue and capture time; the detection parameters.
// Every action that changes the project takes the command's answer as the held project.
import { api } from "../../../backend/bridge";
import { takeRefused, type JsonObject, type MediaItem, type Project } from "../../../backend/records";
import { cloudListVenueGrantVenues, cloudUpdateProjectConfig } from "../../../cloud/services";
import { errorText } from "../../../core/applog";
import { delegate } from "../../../core/delegate";
import { html, type SafeHtml } from "../../../core/html";
import type { Scope } from "../../../core/scope";
import { isLoggedIn } from "../../../session";
import { confirmAsync, promptAsync } from "../../../ui/dialogs";
import { importToast } from "../../../ui/format";
import { toast } from "../../../ui/toast";
import { scanOfVideo } from "../jobs/model";
import { sessionOf } from "../project/session";
import { defineSlice, getAction, onWorkspaceLoad, registerAction, registerPanel, type Workspace } from "../context";
import { uploadCurrentToCloud } from "./cloudUpload";
import { openLibraryPicker } from "./libraryPicker";
import "./media.css";
import {
  captureFieldValue,
  captureFromField,
  captureHint,
  effectiveCaptureTime,
  grantSignature,
  isDeferred,
  mediaLabel,
  readGrants,
  renameArgs,
  reorderedNames,
  venueIds,
  venueLabel,
  venuePatch,
  type VenueGrant,
  type VenueOptions,
} from "./mediaModel";

interface VenueSlice {
  grants: VenueGrant[];
  loaded: boolean;
  signature: string;
  poll: (() => void) | null;
}

const venueSlice = defineSlice<VenueSlice>("venue", () => ({ grants: [], loaded: false, signature: "", poll: null }));

const BALL_CHIPS = [
  { value: "white", label: "白", color: "#f2f2f2" },
  { value: "black", label: "黑", color: "#1a1a1a" },
  { value: "mixed", label: "花", color: "#9a9a9a" },
  { value: "custom", label: "自定义", color: "#c4a574" },
] as const;

/** Runs one project-changing command; a failure toasts and leaves the held project as it was. */
export async function applyProject(ws: Workspace, run: () => Promise<Project | null>): Promise<boolean> {
  let project: Project | null;
  try {
    project = await run();
  } catch (err) {
    toast(errorText(err), { kind: "error" });
    return false;
  }
  if (project) ws.state.project = project;
  return true;
}

async function readHealth(ws: Workspace): Promise<void> {
  ws.state.health = await api.checkProject(ws.state.projectId).catch(() => ws.state.health);
}

// the calibration editor grabs its still anew when "roi" is entered again
function forgetStill(ws: Workspace): void {
  ws.preview.forget();
}

/** Enters "roi" again with the saved points reloaded (the calibration editor's "enterRoi"). */
async function reenterRoi(ws: Workspace): Promise<void> {
  const enter = getAction("enterRoi");
  if (enter) await enter(ws);
  else ws.setMode("roi");
}

// --- actions ---

export async function addMedia(ws: Workspace): Promise<void> {
  let refused: string[] = [];
  const added = async () => {
    const answer = await api.addMedia({ id: ws.state.projectId });
    refused = takeRefused(answer);
    return answer;
  };
  if (!(await applyProject(ws, added))) return;
  ws.state.currentMedia = ws.state.project.media[0]?.name ?? null;
  ws.preview.forget();
  await readHealth(ws);
  importToast(refused, "素材已更新");
  ws.redraw();
}


export async function openCloudLibrary(ws: Workspace): Promise<void> {
  if (!isLoggedIn()) return void toast("请先回首页登录云端账号");
  const project = await openLibraryPicker({ projectId: ws.state.projectId, project: ws.state.project, root: document.getElementById("app") });
  if (!project) return ws.redraw();
  ws.state.project = project;
  const last = project.media[project.media.length - 1] ?? null;
  ws.state.currentMedia = last?.name ?? null;
  forgetStill(ws);
  await readHealth(ws);
  if (last && (isDeferred(last) || (last as { coverStillPath?: string }).coverStillPath)) await reenterRoi(ws);
  else ws.redraw();
}

/**
 * A video that a scan still reads keeps its name and its place: what the scan finds would land
 * under a name the project no longer has. Answers whether the action was refused.
 */
function refusedWhileScanned(ws: Workspace, name: string, verb: string): boolean {
  const session = sessionOf(ws.state.projectId);
  if (!session.plans.has(name) && !scanOfVideo(session.jobs.list(), name)) return false;
  toast(`「${name}」正在扫描，请先终止扫描再${verb}`, { kind: "error" });
  return true;
}

async function rename(ws: Workspace, name: string): Promise<void> {
  if (refusedWhileScanned(ws, name, "改名")) return;
  const args = renameArgs(ws.state.projectId, name, await promptAsync("素材名称", { title: "改名", value: name, scope: ws.scope }));
  if (!args || refusedWhileScanned(ws, name, "改名")) return;
  // the studio's draft goes first and no later save follows: the rename carries it over
  try {
    await getAction("settleExportDraft")?.(ws);
  } catch (err) {
    return void toast(errorText(err), { kind: "error" });
  }
  if (!(await applyProject(ws, () => api.renameMedia(args)))) return;
  const current = ws.state.currentMedia === name ? args.to : ws.state.currentMedia;
  toast("已改名");
  // the calibration, candidates, coverage and review marks now stand under the new name: the
  // workspace reads them anew, on the video it showed
  await ws.navigate("workspace", { projectId: ws.state.projectId, media: current });
}

async function remove(ws: Workspace, name: string): Promise<void> {
  if (refusedWhileScanned(ws, name, "移除")) return;
  if (!(await confirmAsync(`把「${name}」移出项目？可在首页回收站 30 天内还原。`, { danger: true, scope: ws.scope }))) return;
  if (refusedWhileScanned(ws, name, "移除")) return;
  if (!(await applyProject(ws, () => api.removeMedia({ id: ws.state.projectId, name })))) return;
  if (ws.state.currentMedia === name) {
    ws.state.currentMedia = ws.state.project.media[0]?.name ?? null;
    forgetStill(ws);
  }
  await readHealth(ws);
  toast("已移到本机回收站");
  ws.redraw();
}

async function reorder(ws: Workspace, dragged: string, target: string): Promise<void> {
  const names = reorderedNames(
    ws.state.project.media.map((m) => m.name),
    dragged,
    target,
  );
  if (!names) return;
  if (!(await applyProject(ws, () => api.reorderMedia({ id: ws.state.projectId, names })))) return;
  toast("顺序已保存");
  ws.redraw();
}

function pick(ws: Workspace, name: string): void {
  if (name === ws.state.currentMedia) return;
  ws.state.currentMedia = name;
  forgetStill(ws);
  if (ws.state.mode === "roi") return void reenterRoi(ws).catch((err: unknown) => toast(errorText(err), { kind: "error" }));
  ws.selectMedia(name);
}

async function patchProject(ws: Workspace, patch: Record<string, unknown>): Promise<boolean> {
  return applyProject(ws, () => api.updateProject({ id: ws.state.projectId, patch: patch as Partial<Project> }));
}

async function saveParams(ws: Workspace, params: JsonObject): Promise<boolean> {
  try {
    await api.saveParams({ id: ws.state.projectId, params });
  } catch (err) {
    toast(errorText(err), { kind: "error" });
    return false;
  }
  ws.state.params = params;
  return true;
}

/** Gives the current video a venue, unit and (when given) capture time. */
export async function setVenue(ws: Workspace, venueId: number, unitId: string, opts: VenueOptions = {}): Promise<boolean> {
  const current = ws.currentItem()?.name ?? "";
  const patch = venuePatch(ws.state.project, current, venueId, unitId, opts, venueSlice(ws).grants);
  if (!(await patchProject(ws, patch))) return false;
  const media = ws.state.project.media;
  ws.state.currentMedia = (media.find((m) => m.name === current) ?? media[0])?.name ?? null;
  return true;
}

async function setCaptureTime(ws: Workspace, fieldValue: string): Promise<void> {
  const { venue, unit } = venueIds(ws.currentItem(), ws.state.project);
  const at = captureFromField(fieldValue);
  if (!(await setVenue(ws, venue, unit, { capturedAt: at, capturedAtSource: at ? "editor" : "" }))) return;
  const p = ws.state.project as Project & Record<string, unknown>;
  const key = [p.cloudProjectKey, p.cloud_project_key, p.projectKey].find((k): k is string => typeof k === "string" && k !== "");
  if (key)
    await cloudUpdateProjectConfig(key, {
      venue_complex_id: venue || null,
      unit_id: unit || "",
      captured_at: at || null,
      captured_at_source: at ? "editor" : "",
    }).catch(() => undefined);
  toast(at ? "已指定拍摄时间" : "已清除拍摄时间");
  ws.redraw();
}

// --- venue grants ---

export async function loadVenueGrants(ws: Workspace): Promise<{ changed: boolean }> {
  const s = venueSlice(ws);
  if (!isLoggedIn()) {
    s.grants = [];
    s.loaded = true;
    return { changed: false };
  }
  s.grants = readGrants(await cloudListVenueGrantVenues().catch((): unknown[] => []));
  s.loaded = true;
  const signature = grantSignature(s.grants);
  const changed = signature !== s.signature;
  s.signature = signature;
  return { changed };
}

export function stopVenueGrantPoll(ws: Workspace): void {
  const s = venueSlice(ws);
  s.poll?.();
  s.poll = null;
}

export function startVenueGrantPoll(ws: Workspace): void {
  stopVenueGrantPoll(ws);
  if (!isLoggedIn() || ws.scope.disposed) return;
  const s = venueSlice(ws);
  s.poll = ws.scope.timeout(
    async () => {
      s.poll = null;
      if (!isLoggedIn() || ws.scope.disposed) return;
      const { changed } = await loadVenueGrants(ws);
      if (ws.scope.disposed) return;
      if (changed && s.grants.length > 0) toast(`已绑定 ${s.grants.length} 个场馆`);
      if (changed) ws.redraw();
      startVenueGrantPoll(ws);
    },
    s.grants.length > 0 ? 90_000 : 3_000,
  );
}

onWorkspaceLoad(async (ws) => {
  if (!isLoggedIn()) return;
  await loadVenueGrants(ws);
  startVenueGrantPoll(ws);
});

// --- markup ---

function rowHtml(ws: Workspace, m: MediaItem): SafeHtml {
  const label = mediaLabel(m.name);
  const current = m.name === ws.state.currentMedia;
  const deferred = isDeferred(m);
  return html`<li class="ws-media-row${current ? " on" : ""}" data-media-row="${m.name}" data-testid="media-row">
  <span class="ws-media-drag" data-drag-handle="${m.name}" title="拖动排序" aria-label="拖动排序" data-testid="media-drag">⋮⋮</span>
  <button type="button" class="ws-media-pick" data-act="pick" data-name="${m.name}" aria-pressed="${String(current)}" data-testid="btn-media-pick">
    <span class="ws-media-thumb ws-badge">${label.badge}</span>
    <span class="ws-media-text"><span class="ws-media-title">${label.title}</span><span class="ws-media-sub muted" data-testid="media-subtitle">${label.subtitle}${deferred ? " · 仅封面帧" : ""}</span>${
      current ? html`<span class="ws-media-state" data-testid="media-state">${deferred ? "标定中" : "播放中"}</span>` : ""
    }</span>
  </button>
  <button type="button" class="btn btn-sm btn-ghost" data-act="rename" data-name="${m.name}" data-testid="btn-media-rename">改名</button>
  <button type="button" class="btn btn-sm btn-ghost" data-act="remove" data-name="${m.name}" data-testid="btn-media-remove">移除</button>
</li>`;
}

function venueHtml(ws: Workspace): SafeHtml {
  const s = venueSlice(ws);
  const item = ws.currentItem();
  const { venue, unit } = venueIds(item, ws.state.project);
  const chosen = s.grants.find((g) => g.venue_complex_id === venue);
  const venueSection =
    isLoggedIn() && s.loaded && s.grants.length > 0
      ? html`<section class="ws-media-section" data-testid="media-venue">
  <h3 class="ws-section-title">场馆归属 <span class="muted">可选</span></h3>
  <p class="muted" data-testid="media-venue-label">${venueLabel(s.grants, venue, unit)}</p>
  <label class="ws-field"><span>场馆</span><select class="input" data-media-field="venue" data-testid="media-venue-select">
    <option value="">不指定</option>
    ${s.grants.map((g) => html`<option value="${g.venue_complex_id}"${g.venue_complex_id === venue ? html` selected` : ""}>${g.venue_name || `馆#${g.venue_complex_id}`}</option>`)}
  </select></label>
  <label class="ws-field"><span>场地</span><select class="input" data-media-field="unit" data-testid="media-unit-select"${venue ? "" : html` disabled`}>
    <option value="">${chosen?.whole_venue ? "总相册" : "不指定场地"}</option>
    ${(chosen?.units ?? []).map((u) => html`<option value="${u.id}"${u.id === unit ? html` selected` : ""}>${u.name || u.id}</option>`)}
  </select></label>
</section>`
      : "";
  const at = effectiveCaptureTime(item, ws.state.project);
  return html`${venueSection}<section class="ws-media-section" data-testid="media-capture">
  <h3 class="ws-section-title">拍摄时间 <span class="muted">可选</span></h3>
  <input type="datetime-local" class="input" data-media-field="captured" value="${captureFieldValue(at.value)}" data-testid="media-captured-at">
  <p class="muted" data-testid="media-captured-hint">${captureHint(item, ws.state.project)}</p>
</section>`;
}

function frameStepOf(ws: Workspace): number {
  const fromParams = Number((ws.state.params as Record<string, unknown>).frame_step);
  return ws.state.project.frameStep || (fromParams > 0 ? fromParams : 2);
}

function paramsHtml(ws: Workspace): SafeHtml {
  const p = ws.state.project;
  const both = p.goalSides === "both";
  const chip = BALL_CHIPS.find((c) => c.value === p.ballColor);
  return html`<section class="ws-media-section" data-testid="media-params">
  <h3 class="ws-section-title">检测参数</h3>
  <div class="ws-field-row"><span>双方进球</span><button type="button" class="toggle${both ? " on" : ""}" role="switch" aria-checked="${String(both)}" aria-label="双方进球" data-act="goal-sides" data-testid="switch-goal-sides"><i></i></button></div>
  <label class="ws-field"><span>识别步进 <b data-testid="media-frame-step">${frameStepOf(ws)} 帧</b></span>
    <input type="range" min="1" max="8" step="1" value="${p.frameStep || 2}" data-media-field="frame-step" aria-label="识别步进" data-testid="media-frame-step-slider"></label>
  <div class="ws-field"><span>足球颜色 · ${chip?.label ?? p.ballColor}</span><div class="chip-row">${BALL_CHIPS.map(
    (c) => html`<button type="button" class="ws-ball-chip${c.value === p.ballColor ? " on" : ""}" data-act="ball" data-ball="${c.value}" data-style---chip-color="${c.color}" title="${c.label}" aria-pressed="${String(c.value === p.ballColor)}" data-testid="btn-ball-${c.value}">${c.label}</button>`,
  )}</div></div>
</section>`;
}

function panelHtml(ws: Workspace): SafeHtml {
  const media = ws.state.project.media;
  return html`<aside class="ws-media" data-testid="media-panel">
  <h3 class="ws-section-title" data-testid="media-heading">素材 ${media.length}</h3>
  <div class="ws-media-scroll" data-keep-scroll="media-list">
  ${
    media.length === 0
      ? html`<p class="muted" data-testid="media-empty">还没有素材</p>`
      : html`<ul class="ws-progress" data-testid="media-list">${media.map((m) => rowHtml(ws, m))}</ul>`
  }
  ${venueHtml(ws)}
  ${paramsHtml(ws)}
  </div>
  <footer class="ws-media-foot">
    <button type="button" class="btn btn-sm btn-primary" data-act="add" data-testid="btn-media-import-local">导入本机</button>
    <button type="button" class="btn btn-sm" data-act="cloud" data-testid="btn-media-cloud-library">云端素材库</button>
    ${media.length > 0 ? html`<button type="button" class="btn btn-sm" data-act="upload" data-testid="btn-media-upload-cloud">上传云端</button>` : ""}
  </footer>
</aside>`;
}

// --- binding ---

function bindDrag(ws: Workspace, el: HTMLElement, scope: Scope): void {
  // A pointer drag from the handle: the row under the pointer is the drop target.
  scope.listen(el, "pointerdown", (e) => {
    const handle = (e.target as HTMLElement).closest<HTMLElement>("[data-drag-handle]");
    if (!handle || e.button !== 0) return;
    e.preventDefault();
    const dragged = handle.getAttribute("data-drag-handle") ?? "";
    const drag = scope.child("media-drag");
    let target: HTMLElement | null = null;
    const rowAt = (x: number, y: number) => document.elementFromPoint(x, y)?.closest<HTMLElement>("[data-media-row]") ?? null;
    const clear = () => el.querySelectorAll(".drop-target").forEach((r) => r.classList.remove("drop-target"));
    drag.listen(window, "pointermove", (m) => {
      const row = rowAt(m.clientX, m.clientY);
      if (row === target) return;
      clear();
      target = row && el.contains(row) ? row : null;
      target?.classList.add("drop-target");
    });
    const end = (u: PointerEvent) => {
      const row = rowAt(u.clientX, u.clientY);
      clear();
      drag.dispose();
      const name = row && el.contains(row) ? row.getAttribute("data-media-row") : null;
      if (u.type === "pointerup" && name !== null) void reorder(ws, dragged, name);
    };
    drag.listen(window, "pointerup", end);
    drag.listen(window, "pointercancel", end);
  });
}

function bindPanel(ws: Workspace, el: HTMLElement, scope: Scope): void {
  bindDrag(ws, el, scope);
  const named = (run: (name: string) => unknown) => (b: HTMLElement) => run(b.getAttribute("data-name") ?? "");
  delegate(el, scope, {
    add: () => addMedia(ws),
    cloud: () => openCloudLibrary(ws).catch((err: unknown) => toast(errorText(err), { kind: "error" })),
    upload: () => uploadCurrentToCloud(ws),
    pick: named((name) => pick(ws, name)),
    rename: named((name) => rename(ws, name)),
    remove: named((name) => remove(ws, name)),
    "goal-sides": () => patchProject(ws, { goalSides: ws.state.project.goalSides === "both" ? "single" : "both" }).then(() => ws.redraw()),
    ball: (b) => chooseBall(ws, b.getAttribute("data-ball") ?? ""),
  });
  scope.listen(el, "change", (e) => {
    const f = e.target as HTMLInputElement | HTMLSelectElement;
    switch (f.getAttribute("data-media-field")) {
      case "venue":
        return void chooseVenue(ws, Number(f.value) || 0);
      case "unit":
        return void chooseUnit(ws, f.value);
      case "captured":
        return void setCaptureTime(ws, f.value);
      case "frame-step":
        return void setFrameStep(ws, Number(f.value) || 2);
    }
  });
}

async function chooseVenue(ws: Workspace, venue: number): Promise<void> {
  if (!(await setVenue(ws, venue, ""))) return;
  toast(venue ? "已选场馆" : "已清除场馆");
  ws.redraw();
}

async function chooseUnit(ws: Workspace, unit: string): Promise<void> {
  const { venue } = venueIds(ws.currentItem(), ws.state.project);
  if (!venue) return;
  if (!(await setVenue(ws, venue, unit))) return;
  toast("已选场地");
  ws.redraw();
}

async function setFrameStep(ws: Workspace, n: number): Promise<void> {
  if (!(await saveParams(ws, { ...ws.state.params, frame_step: n }))) return;
  if (!(await patchProject(ws, { frameStep: n }))) return;
  toast(`步进 = ${n}`);
  ws.redraw();
}

async function chooseBall(ws: Workspace, color: string): Promise<void> {
  if (!(await patchProject(ws, { ballColor: color }))) return;
  const ball = ws.state.params.ball;
  if (color === "white" && ball && typeof ball === "object" && !Array.isArray(ball))
    await saveParams(ws, { ...ws.state.params, ball: { ...ball, hsv_white_low: [0, 0, 170], hsv_white_high: [180, 60, 255] } });
  ws.redraw();
}

registerPanel({ id: "media", place: "left", modes: ["edit"], render: panelHtml, bind: bindPanel });
registerAction("addMedia", addMedia);
registerAction("openCloudLibrary", openCloudLibrary);
registerAction("uploadToCloud", uploadCurrentToCloud);
