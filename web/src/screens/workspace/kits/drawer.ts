// The kits drawer: save the current camera's calibration as a kit, browse this computer's
// library and the account's cloud kits, apply one to the current camera, delete one. The kit
// store (home/kitStore.ts) moves the kits; this module keeps the drawer's state and binds it.

import { api } from "../../../backend/bridge";
import type { JsonObject, Kit } from "../../../backend/records";
import { errorText } from "../../../core/applog";
import { delegate } from "../../../core/delegate";
import { html, type SafeHtml } from "../../../core/html";
import type { Scope } from "../../../core/scope";
import { isLoggedIn } from "../../../session";
import { confirmAsync, promptAsync } from "../../../ui/dialogs";
import { toast } from "../../../ui/toast";
import {
  LIBRARY_LIMIT,
  NOT_LOGGED_IN,
  applyKitBySource,
  buildKitPayload,
  applyKitConfirmText,
  calibrationLabel,
  deleteCloudKit,
  hasCalibration,
  keepCloudKitLocally,
  kitHasNearGoal,
  kitSummary,
  loadCloudKits,
  migrateProjectKits,
  renderKitCard,
  saveKitToLocalLibrary,
  uploadKitToCloud,
  type KitSource,
} from "../../home/kitStore";
import { chipsHtml, placeSliders } from "../../home/tabParts";
import { cameraOf, reloadSavedRoi, roiState } from "../calib/editor";
import { loadMask, maskState } from "../calib/mask";
import { defineSlice, type Workspace } from "../context";
import "./kits.css";

export type Rail = "local" | "cloud";

export interface KitsState {
  open: boolean;
  rail: Rail;
  projectKits: Kit[];
  localKits: Kit[];
  cloudKits: Kit[];
  cloudLoading: boolean;
  cloudError: string;
  cloudInFlight: Promise<void> | null;
  /** Kit id → the upload button's label while that kit is being uploaded. */
  uploading: Map<string, string>;
  /** Kit id → still data URL. */
  stills: Map<string, string>;
  /** The save form's fields, kept across redraws. */
  name: string;
  description: string;
}

export const kitsState = defineSlice<KitsState>("kits", () => ({
  open: false,
  rail: "local",
  projectKits: [],
  localKits: [],
  cloudKits: [],
  cloudLoading: false,
  cloudError: "",
  cloudInFlight: null,
  uploading: new Map(),
  stills: new Map(),
  name: "",
  description: "",
}));

// --- what the current camera holds ---

function cameraRoi(ws: Workspace): unknown {
  return (ws.state.rois as JsonObject)[cameraOf(ws)];
}

function calibrationFlags(ws: Workspace): { hasRoi: boolean; hasMask: boolean } {
  const status = ws.state.project.status;
  return {
    hasRoi: kitHasNearGoal(cameraRoi(ws)) || !!status.roi || roiState(ws).points.length >= 3,
    hasMask: !!status.mask || maskState(ws).dirty,
  };
}

export const defaultKitName = (ws: Workspace) => calibrationLabel(cameraOf(ws), calibrationFlags(ws));

/** In the rail's list ("project" reads as "local"), else among the project's kits. */
export function findKit(ws: Workspace, id: string, rail: KitSource): Kit | undefined {
  const s = kitsState(ws);
  const list = rail === "cloud" ? s.cloudKits : s.localKits;
  return list.find((k) => k.id === id) ?? s.projectKits.find((k) => k.id === id);
}

// --- loading ---

const items = (p: Promise<{ items: Kit[] }>) => p.then((a) => (Array.isArray(a?.items) ? a.items : []), () => [] as Kit[]);

async function fillStills(ws: Workspace): Promise<void> {
  const s = kitsState(ws);
  const wanted: Promise<void>[] = [];
  const want = (kit: Kit, load: () => Promise<{ dataUrl?: string } | null>) => {
    if (!kit.id || s.stills.has(kit.id)) return;
    if (kit.stillDataUrl) return void s.stills.set(kit.id, kit.stillDataUrl);
    if (!kit.stillPath) return;
    wanted.push(
      load().then(
        (a) => {
          if (a?.dataUrl) s.stills.set(kit.id, a.dataUrl);
        },
        () => undefined, // the card keeps its film icon
      ),
    );
  };
  for (const k of s.projectKits) want(k, () => api.kitAsset({ id: ws.state.projectId, kitId: k.id, kind: "still" }));
  for (const k of s.localKits) want(k, () => api.globalKitAsset({ kitId: k.id, kind: "still" }));
  for (const k of s.cloudKits) if (k.id && k.stillDataUrl && !s.stills.has(k.id)) s.stills.set(k.id, k.stillDataUrl);
  await Promise.all(wanted);
}

/** The project's kits and the library, with the project's kits copied into the library once. */
export async function loadKits(ws: Workspace): Promise<void> {
  const s = kitsState(ws);
  const [projectKits, localKits] = await Promise.all([items(api.listKits(ws.state.projectId)), items(api.listGlobalKits())]);
  s.projectKits = projectKits;
  s.localKits = localKits;
  const moved = await migrateProjectKits(ws.state.projectId, projectKits, localKits);
  if (moved.copied > 0) {
    try {
      s.localKits = (await api.listGlobalKits()).items;
    } catch {
      // the old list stays; the next load reads it again
    }
  }
  if (moved.failed.length > 0) toast(`套件并入本机库失败：${moved.failed.join("；")}`, { kind: "error" });
  if (moved.noRoom > 0) toast(`本机套件库已满 ${LIBRARY_LIMIT} 个，${moved.noRoom} 个项目套件未并入`, { kind: "error" });
  await fillStills(ws);
}

/** The cloud list; a load in flight is shared unless `force`. */
export function loadCloudKitsForDrawer(ws: Workspace, opts: { force?: boolean } = {}): Promise<void> {
  const s = kitsState(ws);
  if (!isLoggedIn()) {
    s.cloudKits = [];
    s.cloudLoading = false;
    s.cloudError = "";
    return Promise.resolve();
  }
  if (s.cloudInFlight && !opts.force) return s.cloudInFlight;
  s.cloudLoading = true;
  s.cloudError = "";
  let run: Promise<void> | null = null;
  run = (async () => {
    try {
      const list = await loadCloudKits({ timeoutMs: 12_000 });
      s.cloudKits = Array.isArray(list) ? list : [];
      await fillStills(ws);
    } catch (err) {
      s.cloudError = errorText(err) || "云端套件加载失败";
    } finally {
      if (s.cloudInFlight === run) {
        s.cloudLoading = false;
        s.cloudInFlight = null;
      }
    }
  })();
  s.cloudInFlight = run;
  return run;
}

const redrawIfOpen = (ws: Workspace) => {
  if (kitsState(ws).open) ws.redraw();
};

export async function reloadKits(ws: Workspace, opts: { includeCloud?: boolean; waitCloud?: boolean } = {}): Promise<void> {
  await loadKits(ws);
  if (opts.includeCloud === false) return;
  const cloud = loadCloudKitsForDrawer(ws, { force: true });
  if (opts.waitCloud) await cloud;
  else void cloud.then(() => redrawIfOpen(ws));
}

// --- opening and closing ---

export async function openKitsDrawer(ws: Workspace): Promise<void> {
  const s = kitsState(ws);
  s.open = true;
  s.name = defaultKitName(ws);
  s.description = "";
  ws.preview.updateVisibility(true);
  ws.redraw();
  await loadKits(ws);
  redrawIfOpen(ws);
  await loadCloudKitsForDrawer(ws);
  redrawIfOpen(ws);
}

export function closeKitsDrawer(ws: Workspace): void {
  kitsState(ws).open = false;
  ws.redraw();
  ws.preview.updateVisibility();
}

// --- the actions ---

async function stillForKit(ws: Workspace): Promise<string | undefined> {
  const still = roiState(ws).still;
  if (still) return still;
  const item = ws.currentItem();
  if (!item) return undefined;
  try {
    const answer = await api.grabFrame({ id: ws.state.projectId, videoPath: item.path, t: ws.state.playhead });
    return answer?.dataUrl || undefined;
  } catch {
    return undefined; // the kit is saved without a picture
  }
}

export async function saveCurrentAsKit(ws: Workspace): Promise<boolean> {
  const s = kitsState(ws);
  const cameraId = cameraOf(ws);
  const name = s.name.trim() || defaultKitName(ws);
  try {
    const stillDataUrl = await stillForKit(ws);
    const saved = await api.saveKit({
      id: ws.state.projectId,
      name,
      cameraId,
      sourceMedia: ws.state.currentMedia ?? undefined,
      description: s.description.trim(),
      ...(stillDataUrl ? { stillDataUrl } : {}),
    });
    const kit: Partial<Kit> = saved && typeof saved === "object" && saved.id ? saved : { name, cameraId };
    if (kit.id && (kit.stillDataUrl || stillDataUrl)) s.stills.set(kit.id, kit.stillDataUrl || stillDataUrl || "");
    await saveKitToLocalLibrary(kit, { projectId: ws.state.projectId });
    await loadKits(ws);
  } catch (err) {
    toast(errorText(err), { kind: "error" });
    return false;
  }
  s.rail = "local";
  s.name = defaultKitName(ws);
  s.description = "";
  toast(`套件已保存 · ${name}（账号本机库，跨项目可用）`);
  ws.redraw();
  void loadCloudKitsForDrawer(ws, { force: true }).then(() => redrawIfOpen(ws));
  return true;
}

/** Reads the ROI file and the project after a change the back end made to the camera. */
async function adoptApplied(ws: Workspace, answer: { rois?: JsonObject; project?: typeof ws.state.project } | null): Promise<void> {
  ws.state.rois = answer?.rois && typeof answer.rois === "object" ? answer.rois : ((await api.getRois(ws.state.projectId)) ?? {});
  ws.state.project = answer?.project ?? (await api.getProject(ws.state.projectId)) ?? ws.state.project;
}

/** Strokes and their undo steps belong to the mask the kit replaced; the saved one is read anew. */
function forgetMaskEdits(ws: Workspace): void {
  const m = maskState(ws);
  m.mask = null;
  m.history = null;
  m.dirty = false;
  m.needLoad = true;
}

export async function applyKitToCurrentCamera(ws: Workspace, kitId: string, rail: KitSource): Promise<boolean> {
  const camera = cameraOf(ws);
  let source: KitSource = rail === "cloud" ? "cloud" : "local";
  const kit = findKit(ws, kitId, source);
  const s = kitsState(ws);
  if (source === "local" && kit && !s.localKits.includes(kit)) source = "project";
  const calibrated = hasCalibration({
    cameraRoi: cameraRoi(ws),
    hasMaskStatus: !!ws.state.project.status.mask,
    roiPointCount: roiState(ws).points.length,
    maskEdited: maskState(ws).dirty,
  });
  if (calibrated && !(await confirmAsync(applyKitConfirmText(kit?.name, camera), { scope: ws.scope }))) return false;
  try {
    const answer = await applyKitBySource({ projectId: ws.state.projectId, kit: kit ?? { id: kitId }, targetCameraId: camera, source });
    await adoptApplied(ws, answer);
  } catch (err) {
    toast(errorText(err), { kind: "error" });
    return false;
  }
  forgetMaskEdits(ws);
  if (ws.state.mode === "roi") reloadSavedRoi(ws);
  toast(`已覆盖应用套件到 ${camera}`);
  s.open = false;
  ws.redraw();
  ws.preview.updateVisibility();
  if (ws.state.mode === "mask") {
    await loadMask(ws, true);
    ws.redraw();
  } else if (ws.state.mode === "roi") {
    reloadSavedRoi(ws);
    ws.redraw();
  }
  return true;
}

export async function deleteKit(ws: Workspace, kitId: string, rail: KitSource): Promise<boolean> {
  const source: Rail = rail === "cloud" ? "cloud" : "local";
  const kit = findKit(ws, kitId, source);
  if (!(await confirmAsync(`把套件「${kit?.name || kitId}」移到回收站？30 天内可还原。`, { danger: true, scope: ws.scope }))) return false;
  const s = kitsState(ws);
  return kitChange(ws, "套件已删除", async () => {
    if (source === "cloud") await deleteCloudKit(kitId);
    else await api.deleteGlobalKit(kitId);
    s.stills.delete(kitId);
    await reloadKits(ws, { includeCloud: false });
    if (source === "cloud") await loadCloudKitsForDrawer(ws, { force: true });
  });
}

/** Runs one change the user asked for: its failure is told, its success told and drawn. */
async function kitChange(ws: Workspace, done: string, run: () => Promise<unknown>): Promise<boolean> {
  try {
    await run();
  } catch (err) {
    toast(errorText(err), { kind: "error" });
    return false;
  }
  toast(done);
  ws.redraw();
  return true;
}

/** A second click while the kit is on its way does nothing; the label follows the progress. */
export async function uploadKit(ws: Workspace, kitId: string, rail: KitSource): Promise<boolean> {
  const s = kitsState(ws);
  const kit = findKit(ws, kitId, rail);
  if (!kit) return false;
  if (!isLoggedIn()) {
    toast(NOT_LOGGED_IN);
    return false;
  }
  if (s.uploading.has(kitId)) return false;
  const label = (text: string) => {
    s.uploading.set(kitId, text);
    showUploads(ws);
  };
  label("上传中…");
  toast("正在上传套件到云端…");
  const fromLibrary = s.localKits.includes(kit);
  try {
    const { items: list } = await uploadKitToCloud(kit, { projectId: fromLibrary ? undefined : ws.state.projectId, scope: "local", onProgress: label });
    if (Array.isArray(list)) s.cloudKits = list;
    else {
      try {
        s.cloudKits = await loadCloudKits();
      } catch {
        // the current list stays
      }
    }
    await fillStills(ws);
  } catch (err) {
    s.uploading.delete(kitId);
    toast(errorText(err), { kind: "error" });
    ws.redraw();
    return false;
  }
  s.uploading.delete(kitId);
  s.rail = "cloud";
  toast("已上传到云端套件库");
  ws.redraw();
  return true;
}

/** Marks the upload buttons of kits on their way (the cards are drawn by the kit store). */
function showUploads(ws: Workspace, root: ParentNode = document): void {
  for (const [id, text] of kitsState(ws).uploading) {
    for (const b of root.querySelectorAll<HTMLButtonElement>(`.kits-drawer [data-kit-id="${CSS.escape(id)}"] [data-act="upload"]`)) {
      b.disabled = true;
      b.textContent = text;
    }
  }
}

/** A cloud kit into this computer's library; a local kit with the same id is never replaced. */
export async function keepKit(ws: Workspace, kitId: string): Promise<boolean> {
  const s = kitsState(ws);
  const kit = findKit(ws, kitId, "cloud");
  if (!kit) return false;
  try {
    const outcome = await keepCloudKitLocally(kit, s.localKits, (existing) =>
      confirmAsync(`本机库已有同一套件「${existing.name || existing.id}」。另存一份副本？本机那份保持不变。`, { scope: ws.scope, okText: "另存副本" }),
    );
    if ("keptLocal" in outcome) {
      toast(`已保留本机套件「${outcome.keptLocal.name || outcome.keptLocal.id}」，未覆盖`);
      return false;
    }
    if ("full" in outcome) {
      toast(`本机套件库已满 ${LIBRARY_LIMIT} 个，请先删除不用的套件`, { kind: "error" });
      return false;
    }
    await reloadKits(ws);
  } catch (err) {
    toast(errorText(err), { kind: "error" });
    return false;
  }
  s.rail = "local";
  toast("已存到账号本机库（跨项目可用）");
  ws.redraw();
  return true;
}

export async function renameKit(ws: Workspace, kitId: string): Promise<boolean> {
  const kit = findKit(ws, kitId, "local");
  if (!kit) return false;
  const name = await promptAsync("套件名称", { value: kit.name ?? "", scope: ws.scope });
  if (name === null) return false;
  const summary = await promptAsync("配置说明", { value: kit.summary || kitSummary(kit), scope: ws.scope });
  if (summary === null) return false;
  const description = await promptAsync("补充说明（可空）", { value: kit.description ?? "", scope: ws.scope });
  if (description === null) return false;
  if (!name.trim()) {
    toast("名称不能为空");
    return false;
  }
  return kitChange(ws, "套件已更新", async () => {
    const payload = await buildKitPayload({ ...kit, name: name.trim(), summary: summary.trim(), description: description.trim() }, { scope: "local" });
    payload.scope = "local";
    await api.upsertGlobalKit(payload);
    await loadKits(ws);
  });
}

// --- markup ---

function listHtml(ws: Workspace): SafeHtml {
  const s = kitsState(ws);
  const p = (text: string, testid = "kits-drawer-empty") => html`<p class="muted" data-testid="${testid}">${text}</p>`;
  if (s.rail === "cloud") {
    if (s.cloudKits.length === 0) {
      if (!isLoggedIn()) return p("登录后可同步账号云端套件库（跨项目）。");
      if (s.cloudLoading) return p("正在拉云端套件… 本机库可先用", "kits-drawer-loading");
      if (s.cloudError) return p(s.cloudError, "kits-drawer-error");
      return p("暂无云端套件。另存到本机后点「上传云端」，跟账号走、跨项目可用。");
    }
    return html`<div class="kit-grid">${s.cloudKits.map((k) => renderKitCard(k, { source: "cloud", mode: "apply", still: s.stills.get(k.id) }))}</div>`;
  }
  if (s.localKits.length === 0) return p("暂无本机套件。标定后「保存为套件」写入账号本机库，任意项目可应用。");
  return html`<div class="kit-grid">${s.localKits.map((k) => renderKitCard(k, { source: "local", mode: "apply", still: s.stills.get(k.id) }))}</div>`;
}

export function renderKitsDrawer(ws: Workspace): SafeHtml {
  const s = kitsState(ws);
  const flags = calibrationFlags(ws);
  const tags = [flags.hasRoi ? "近端球门" : "", flags.hasMask ? "蒙层" : ""].filter(Boolean);
  const chips = [
    { id: "local", label: "本机", count: String(s.localKits.length) },
    { id: "cloud", label: "云端", count: s.cloudLoading ? "…" : String(s.cloudKits.length) },
  ];
  return html`<div class="kits-drawer-backdrop" data-act="close" data-testid="kits-drawer-backdrop"></div>
<aside class="kits-drawer" role="dialog" aria-label="动作套件" data-testid="kits-drawer">
  <header class="kits-drawer-head">
    <div><h3>动作套件</h3><p class="muted">覆盖当前机位球门与蒙层 · 跨项目可应用</p></div>
    <button type="button" class="btn btn-sm btn-ghost" data-act="close" data-testid="btn-kits-drawer-close">关闭</button>
  </header>
  <section class="kits-drawer-save" data-testid="kits-drawer-save">
    <h4>另存当前标定</h4>
    <div class="muted">当前机位 <strong data-testid="kits-drawer-camera">${cameraOf(ws)}</strong></div>
    <label>套件名称 <input type="text" data-kits-field="name" data-testid="kits-drawer-name" value="${s.name}"></label>
    <label>说明（选填） <input type="text" data-kits-field="description" data-testid="kits-drawer-description" value="${s.description}"></label>
    <div class="kit-tags">${(tags.length ? tags : ["空标定"]).map((t) => html`<span class="kit-tag">${t}</span>`)}</div>
    <button type="button" class="btn btn-primary btn-sm" data-act="save" data-testid="btn-kits-drawer-save">保存为套件</button>
  </section>
  <section class="kits-drawer-library">
    <h4>套件库</h4>
    ${chipsHtml("kits-drawer", chips, s.rail)}
    <div data-testid="kits-drawer-list">${listHtml(ws)}</div>
  </section>
</aside>`;
}

export function bindKitsDrawer(ws: Workspace, el: HTMLElement, scope: Scope): void {
  const s = kitsState(ws);
  placeSliders(el);
  showUploads(ws, el);
  scope.listen(el, "input", (e) => {
    const input = e.target as HTMLInputElement;
    const field = input.dataset.kitsField;
    if (field === "name") s.name = input.value;
    else if (field === "description") s.description = input.value;
  });
  scope.listen(document, "keydown", (e) => {
    if (e.key === "Escape") closeKitsDrawer(ws);
  });
  // a card's buttons act on its kit, in the library of the card's rail
  const onCard = (run: (id: string, rail: KitSource) => unknown) => (button: HTMLElement) => {
    const card = button.closest<HTMLElement>("[data-kit-id]");
    if (card) void run(card.dataset.kitId ?? "", card.dataset.kitSource === "cloud" ? "cloud" : "local");
  };
  delegate(el, scope, {
    rail: (chip) => {
      s.rail = chip.dataset.chip === "cloud" ? "cloud" : "local";
      ws.redraw();
    },
    close: () => closeKitsDrawer(ws),
    save: () => saveCurrentAsKit(ws),
    apply: onCard((id, rail) => applyKitToCurrentCamera(ws, id, rail)),
    delete: onCard((id, rail) => deleteKit(ws, id, rail)),
    upload: onCard((id, rail) => uploadKit(ws, id, rail)),
    keep: onCard((id) => keepKit(ws, id)),
    rename: onCard((id) => renameKit(ws, id)),
  });
}
