// The kit store: labels of a kit, the payload that moves a kit between a project, this
// computer's library and the account's cloud collection, picture shrinking for the cloud,
// applying a kit from any of the three, the one-time copy of project kits into the library,
// and the kit card. Home's kits tab and the workspace's kits drawer share it.
import { api } from "../../backend/bridge";
import type { Json, Kit, KitApplied, KitContent } from "../../backend/records";
import { errorText, logBiz } from "../../core/applog";
import { html, type SafeHtml } from "../../core/html";
import { cloudDeleteKit, cloudListKits, cloudUpsertKit } from "../../cloud/services";
import { isObject } from "../../cloud/envelope";
import { isLoggedIn } from "../../session";

export type KitSource = "project" | "local" | "cloud";

export const LIBRARY_LIMIT = 80;
export const STILL_MAX_CHARS = 180_000;
export const MASK_MAX_CHARS = 900_000;
export const NOT_LOGGED_IN = "请先登录云端账号";
export const CLOUD_TIMEOUT_TEXT = "云端套件加载超时，可稍后再刷新";

type Points = unknown[];

function pointsOf(v: unknown): Points | null {
  return Array.isArray(v) ? v : null;
}

/** The entry is the kit's `roi` when present, else the argument itself. */
export function kitHasNearGoal(kitOrEntry: unknown): boolean {
  const entry = isObject(kitOrEntry) && kitOrEntry.roi !== undefined && kitOrEntry.roi !== null ? kitOrEntry.roi : kitOrEntry;
  if (!isObject(entry)) return false;
  const goals = Array.isArray(entry.goals) ? entry.goals : [];
  const near = goals.find((g) => isObject(g) && g.id === "near");
  if (isObject(near) && (pointsOf(near.polygon)?.length ?? 0) >= 3) return true;
  return (pointsOf(entry.near)?.length ?? 0) >= 3 || (pointsOf(entry.points)?.length ?? 0) >= 3;
}

const hasMask = (kit: Partial<Kit>) => !!(kit.maskPath || kit.maskDataUrl);

export function kitContentLabels(kit: Partial<Kit>): string[] {
  const contents = Array.isArray(kit.contents) ? kit.contents : [];
  if (contents.length > 0) return contents.map((c) => String((isObject(c) && (c.label || c.id)) || "")).filter((t) => t !== "");
  const labels: string[] = [];
  if (kitHasNearGoal(kit)) labels.push("近端球门 ROI");
  if (hasMask(kit)) labels.push("蒙层（检测时屏蔽）");
  return labels.length ? labels : ["空标定"];
}

export function kitSummary(kit: Partial<Kit>): string {
  return kit.summary || kitContentLabels(kit).join(" · ");
}

export function calibrationLabel(cameraId: string | undefined, flags: { hasRoi?: boolean; hasMask?: boolean }): string {
  const parts = [flags.hasRoi ? "近端球门" : "", flags.hasMask ? "蒙层" : ""].filter(Boolean);
  return `${cameraId || "CAM"} · ${parts.length ? parts.join("+") : "空标定"}`;
}

export function hasCalibration(o: { cameraRoi?: unknown; hasMaskStatus?: boolean; roiPointCount?: number; maskEdited?: boolean }): boolean {
  return kitHasNearGoal(o.cameraRoi) || !!o.hasMaskStatus || (o.roiPointCount ?? 0) >= 3 || !!o.maskEdited;
}

export function applyKitConfirmText(kitName: string | undefined, cameraId: string | undefined): string {
  return `应用「${kitName || "该套件"}」将覆盖 ${cameraId || "当前机位"} 的球门 ROI 和蒙层。未另存的修改会丢失，确定应用？`;
}

async function dataUrlOf(load: () => Promise<{ dataUrl?: string } | null | undefined>): Promise<string | undefined> {
  try {
    const answer = await load();
    return typeof answer?.dataUrl === "string" && answer.dataUrl ? answer.dataUrl : undefined;
  } catch {
    return undefined; // a missing picture leaves it out; the kit still moves
  }
}

/** The kit normalised for moving between places. */
export async function buildKitPayload(kit: Partial<Kit>, opts: { projectId?: string; scope?: string } = {}): Promise<Kit> {
  const scope = opts.scope ?? "project";
  const now = new Date().toISOString();
  const contents: KitContent[] = Array.isArray(kit.contents) ? kit.contents : kitContentLabels(kit).map((l) => ({ id: l, label: l }));
  const payload: Kit = {
    id: kit.id ?? "",
    name: kit.name || "未命名套件",
    summary: kitSummary(kit),
    description: kit.description || "",
    contents,
    cameraId: kit.cameraId || "CAM",
    sourceMedia: kit.sourceMedia ?? null,
    roi: kit.roi ?? {},
    updatedAt: kit.updatedAt || now,
    createdAt: kit.createdAt || now,
    scope,
  };
  if (kit.maskDataUrl) payload.maskDataUrl = kit.maskDataUrl;
  if (kit.stillDataUrl) payload.stillDataUrl = kit.stillDataUrl;
  const id = kit.id ?? "";
  const projectId = opts.projectId;
  const fetchers: { project?: (kind: string) => Promise<string | undefined>; local?: (kind: string) => Promise<string | undefined> } = {
    project: projectId ? (kind) => dataUrlOf(() => api.kitAsset({ id: projectId, kitId: id, kind })) : undefined,
    local: (kind) => dataUrlOf(() => api.globalKitAsset({ kitId: id, kind })),
  };
  const fetch = scope === "project" ? fetchers.project : scope === "local" || scope === "global" ? fetchers.local : undefined;
  if (fetch && id) {
    if (!payload.stillDataUrl && kit.stillPath) payload.stillDataUrl = await fetch("still");
    if (!payload.maskDataUrl && kit.maskPath) payload.maskDataUrl = await fetch("mask");
    if (!payload.stillDataUrl) delete payload.stillDataUrl;
    if (!payload.maskDataUrl) delete payload.maskDataUrl;
  }
  return payload;
}

// --- pictures for the cloud ---

/** Draws a picture again at a longest edge; any failure answers the input unchanged. */
export async function redrawDataUrl(dataUrl: string, edge: number, type = "image/jpeg", quality = 0.72): Promise<string> {
  if (!/^data:/i.test(dataUrl)) return dataUrl;
  try {
    const img = new Image();
    await new Promise<void>((resolve, reject) => {
      img.onload = () => resolve();
      img.onerror = () => reject(new Error("预览图无法解码"));
      img.src = dataUrl;
    });
    const w = img.naturalWidth || img.width;
    const h = img.naturalHeight || img.height;
    if (!w || !h) return dataUrl;
    const longest = Math.max(w, h);
    const scale = longest > edge ? edge / longest : 1;
    if (type === "image/png" && scale >= 0.999 && dataUrl.length <= MASK_MAX_CHARS) return dataUrl;
    const canvas = document.createElement("canvas");
    canvas.width = Math.max(1, Math.round(w * scale));
    canvas.height = Math.max(1, Math.round(h * scale));
    const ctx = canvas.getContext("2d");
    if (!ctx) return dataUrl;
    ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
    return type === "image/png" ? canvas.toDataURL("image/png") : canvas.toDataURL("image/jpeg", quality);
  } catch {
    return dataUrl;
  }
}

type Redraw = typeof redrawDataUrl;

/** The still for the cloud: 480 px, else 320 px, else none. */
export async function stillForCloud(still: string, redraw: Redraw = redrawDataUrl): Promise<string | undefined> {
  const first = await redraw(still, 480, "image/jpeg", 0.72);
  if (first.length <= STILL_MAX_CHARS) return first;
  const second = await redraw(still, 320, "image/jpeg", 0.55);
  return second.length <= STILL_MAX_CHARS ? second : undefined;
}

export async function maskForCloud(mask: string, redraw: Redraw = redrawDataUrl): Promise<string> {
  return mask.length <= MASK_MAX_CHARS ? mask : redraw(mask, 1280, "image/png");
}

const painted = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

export async function uploadKitToCloud(
  kit: Partial<Kit>,
  opts: { projectId?: string; scope?: string; onProgress?: (text: string) => void } = {},
): Promise<{ items: Kit[]; payload: Kit }> {
  if (!isLoggedIn()) throw new Error(NOT_LOGGED_IN);
  opts.onProgress?.("读取套件…");
  await painted();
  const payload = await buildKitPayload(kit, { projectId: opts.projectId, scope: opts.scope ?? "project" });
  opts.onProgress?.("压缩预览…");
  await painted();
  if (payload.stillDataUrl) {
    const still = await stillForCloud(payload.stillDataUrl);
    if (still) payload.stillDataUrl = still;
    else delete payload.stillDataUrl;
  }
  if (payload.maskDataUrl) payload.maskDataUrl = await maskForCloud(payload.maskDataUrl);
  payload.scope = "cloud";
  opts.onProgress?.("上传云端…");
  await painted();
  const items = (await cloudUpsertKit(payload)).filter(isObject) as unknown as Kit[];
  return { items, payload };
}

export async function loadCloudKits(opts: { timeoutMs?: number } = {}): Promise<Kit[]> {
  if (!isLoggedIn()) return [];
  const timeoutMs = opts.timeoutMs ?? 12_000;
  const load = cloudListKits().then((list) => list.filter(isObject) as unknown as Kit[]);
  if (timeoutMs <= 0) return load;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(CLOUD_TIMEOUT_TEXT)), timeoutMs);
  });
  try {
    return await Promise.race([load, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

export async function deleteCloudKit(kitId: string): Promise<unknown> {
  if (!isLoggedIn()) throw new Error(NOT_LOGGED_IN);
  return cloudDeleteKit(kitId);
}

export async function saveKitToLocalLibrary(kit: Partial<Kit>, opts: { projectId?: string } = {}): Promise<Kit> {
  const payload = await buildKitPayload(kit, { projectId: opts.projectId, scope: "project" });
  payload.scope = "local";
  return api.upsertGlobalKit(payload);
}

export async function applyKitBySource(o: { projectId: string; kit: Partial<Kit>; targetCameraId: string; source: KitSource }): Promise<KitApplied> {
  const kitId = o.kit.id ?? "";
  if (o.source === "project") return api.applyKit({ id: o.projectId, kitId, targetCameraId: o.targetCameraId });
  if (o.source === "local") return api.applyGlobalKit({ id: o.projectId, kitId, targetCameraId: o.targetCameraId });
  const kit = o.kit.maskDataUrl || o.kit.roi ? o.kit : await buildKitPayload(o.kit, { scope: "cloud" });
  return api.applyKitPayload({ id: o.projectId, kit: kit as unknown as Json, targetCameraId: o.targetCameraId });
}

// --- the two lists side by side ---

export interface KitRow {
  kit: Kit;
  source: "local" | "cloud";
  /** The other list holds a kit with the same id. */
  twin?: Kit;
}

/** Both rails' rows; a kit present in both places is marked on each side. Kits without an id are listed, never matched. */
export function mergeKitLists(local: readonly Kit[], cloud: readonly Kit[]): { local: KitRow[]; cloud: KitRow[] } {
  const byId = (list: readonly Kit[]) => new Map(list.filter((k) => k.id).map((k) => [k.id, k] as const));
  const localIds = byId(local);
  const cloudIds = byId(cloud);
  const rows = (list: readonly Kit[], source: "local" | "cloud", other: Map<string, Kit>) =>
    list.map((kit) => {
      const twin = kit.id ? other.get(kit.id) : undefined;
      return twin ? { kit, source, twin } : { kit, source };
    });
  return { local: rows(local, "local", cloudIds), cloud: rows(cloud, "cloud", localIds) };
}

export type KeepOutcome = { kept: Kit } | { keptLocal: Kit } | { full: true };

/**
 * Keeps a cloud kit in this computer's library. A local kit with the same id is never replaced:
 * `askCopy` decides whether the cloud kit goes in as a copy under a new id, else the local
 * one stays. A full library takes nothing.
 */
export async function keepCloudKitLocally(kit: Kit, local: readonly Kit[], askCopy: (existing: Kit) => Promise<boolean>): Promise<KeepOutcome> {
  const existing = kit.id ? local.find((k) => k.id === kit.id) : undefined;
  if (existing && !(await askCopy(existing))) return { keptLocal: existing };
  if (local.length >= LIBRARY_LIMIT) return { full: true };
  const payload = await buildKitPayload(kit, { scope: "cloud" });
  payload.scope = "local";
  if (existing) payload.id = ""; // the library gives the copy an id of its own
  return { kept: await api.upsertGlobalKit(payload) };
}

// --- project kits into the library, once per kit ---

export const MIGRATED_KEY = "kv_kits_migrated_v1";

export const migrationKey = (projectId: string, kitId: string) => `${projectId}/${kitId}`;

export interface MigrationPlan {
  /** Project kits to copy now, oldest first so the library keeps their order. */
  copy: Kit[];
  /** Kits the library already holds: they count as copied. */
  present: Kit[];
  /** Kits left for later: the library has no room. */
  noRoom: Kit[];
}

/**
 * Which project kits go into the library: each at most once (a kit the user later deleted
 * from the library does not come back), and never past the library's limit.
 */
export function planKitMigration(projectId: string, projectKits: readonly Kit[], library: readonly Kit[], migrated: ReadonlySet<string>, limit = LIBRARY_LIMIT): MigrationPlan {
  const inLibrary = new Set(library.map((k) => k.id));
  const plan: MigrationPlan = { copy: [], present: [], noRoom: [] };
  let room = Math.max(0, limit - library.length);
  for (const kit of [...projectKits].reverse()) {
    if (!kit.id || migrated.has(migrationKey(projectId, kit.id))) continue;
    if (inLibrary.has(kit.id)) plan.present.push(kit);
    else if (room > 0) {
      plan.copy.push(kit);
      room--;
    } else plan.noRoom.push(kit);
  }
  return plan;
}

export function readMigrated(storage: Storage = localStorage): Set<string> {
  try {
    const list: unknown = JSON.parse(storage.getItem(MIGRATED_KEY) ?? "[]");
    return new Set(Array.isArray(list) ? list.filter((v): v is string => typeof v === "string") : []);
  } catch {
    return new Set();
  }
}

function writeMigrated(keys: Set<string>, storage: Storage): void {
  storage.setItem(MIGRATED_KEY, JSON.stringify([...keys]));
}

export interface MigrationResult {
  copied: number;
  noRoom: number;
  failed: string[];
}

/** Copies a project's kits into the library as planned and remembers each one copied. */
export async function migrateProjectKits(projectId: string, projectKits: readonly Kit[], library: readonly Kit[], storage: Storage = localStorage): Promise<MigrationResult> {
  const migrated = readMigrated(storage);
  const plan = planKitMigration(projectId, projectKits, library, migrated);
  const result: MigrationResult = { copied: 0, noRoom: plan.noRoom.length, failed: [] };
  for (const kit of plan.present) migrated.add(migrationKey(projectId, kit.id));
  for (const kit of plan.copy) {
    try {
      await saveKitToLocalLibrary(kit, { projectId });
      migrated.add(migrationKey(projectId, kit.id));
      result.copied++;
    } catch (err) {
      result.failed.push(`${kit.name || kit.id}：${errorText(err)}`);
    }
  }
  writeMigrated(migrated, storage);
  if (result.copied > 0) logBiz("workspace", "kitsMigrate", `本项目套件 ${result.copied} 个已并入账号本机库`);
  return result;
}

// --- the card ---

/** Kit pictures come only inline or from the local media server. */
export function isKitImageSource(src: unknown): src is string {
  if (typeof src !== "string") return false;
  if (/^data:image\/[a-z0-9.+-]+[;,]/i.test(src)) return true;
  try {
    const u = new URL(src);
    return u.protocol === "http:" && u.hostname === "127.0.0.1" && !u.username && !u.password;
  } catch {
    return false;
  }
}

export interface KitCardOptions {
  source?: KitSource;
  still?: string;
  mode?: "apply" | "manage";
  /** A note on the card, such as the other list holding the same kit. */
  note?: string;
}

export function renderKitCard(kit: Partial<Kit>, opts: KitCardOptions = {}): SafeHtml {
  const source = opts.source === "cloud" ? "cloud" : "local";
  const mode = opts.mode ?? "apply";
  const still = opts.still || kit.stillDataUrl;
  const title = kit.name || kit.id || "";
  const meta = [kitSummary(kit), kit.cameraId, typeof kit.sourceMedia === "string" ? kit.sourceMedia : ""].filter(Boolean).join(" · ");
  const btn = (act: string, label: string, testid: string, extra = "") =>
    html`<button type="button" class="btn btn-sm ${extra}" data-act="${act}" data-testid="${testid}">${label}</button>`;
  const main =
    mode === "apply"
      ? btn("apply", "应用", "btn-kit-apply", "btn-primary")
      : source === "local"
        ? btn("upload", "上传云端", "btn-kit-upload")
        : btn("keep", "存到本机", "btn-kit-keep");
  const ops =
    mode === "apply"
      ? source === "local"
        ? [btn("rename", "改名", "btn-kit-rename"), btn("upload", "上传云端", "btn-kit-upload")]
        : [btn("keep", "存到本机", "btn-kit-keep")]
      : [];
  const del = btn("delete", mode === "manage" && source === "cloud" ? "删除云端" : "删除", "btn-kit-delete", "btn-danger");
  return html`<div class="project-card kit-card" data-testid="kit-card" data-kit-id="${kit.id ?? ""}" data-kit-source="${source}">
  <div class="kit-still">${isKitImageSource(still) ? html`<img alt="" src="${still}">` : html`<span aria-hidden="true">🎞</span>`}</div>
  <div class="kit-head"><span class="kit-title" data-testid="kit-name" title="${title}">${title}</span>${main}</div>
  <div class="kit-meta">${meta}</div>
  <div class="kit-tags">${kitContentLabels(kit).map((l) => html`<span class="kit-tag">${l}</span>`)}</div>
  ${opts.note ? html`<div class="kit-meta" data-testid="kit-note">${opts.note}</div>` : ""}
  <div class="kit-ops">${ops}${del}</div>
</div>`;
}
