// The cloud side a server scan needs before it can order a job: the project bound to a cloud
// project, and the video present among that project's assets. The video must already be known
// to the cloud (a library key or a delivery address); a video that lives only on this machine is
// refused, since sending its bytes is the upload pipeline's work.
import type { MediaItem, Project } from "../../../backend/records";
import { isObject, textField } from "../../../cloud/envelope";
import { cloudProjectKey } from "../../../cloud/services";

export interface CloudMediaCalls {
  createProject(spec: { name: string; meta: Record<string, unknown> }): Promise<unknown>;
  getProject(key: string): Promise<unknown>;
  attachLibraryItem(itemKey: string, projectKey: string): Promise<unknown>;
  registerAsset(projectKey: string, asset: Record<string, unknown>): Promise<unknown>;
}

export interface Binding {
  key: string;
  created: boolean;
  detail: string;
}

export interface Placement {
  asset: Record<string, unknown>;
  action: "ready" | "attached" | "registered";
  detail: string;
}

export const NOT_IN_CLOUD = "这段素材还不在云端（没有云端素材号或地址）。请先从「云端素材库」导入或上传到云端，或改选本机扫描。";

type Progress = (detail: string) => void;

export async function bindCloudProject(
  project: Project,
  calls: CloudMediaCalls,
  persist: (key: string) => Promise<void>,
  onProgress: Progress = () => undefined,
): Promise<Binding> {
  const existing = (project.cloudProjectKey ?? "").trim();
  if (existing) return { key: existing, created: false, detail: `已关联云端工程 ${existing}` };
  onProgress("自动创建云端工程…");
  const answer = await calls.createProject({ name: project.name || "Korvane 工程", meta: { local_project_id: project.id, camera_type: project.cameraType } });
  const key = cloudProjectKey(answer);
  if (!key) throw new Error("云端未返回工程号，无法继续服务器任务");
  await persist(key);
  return { key, created: true, detail: `已自动创建云端工程 ${key}` };
}

const ASSET_KEYS = ["media_key", "mediaKey", "name", "cdn_url", "cdnUrl", "cdn_path"];

/** The values of an asset that may name a video; empty ones are left out, so they match nothing. */
function assetValues(asset: Record<string, unknown>): string[] {
  const meta = isObject(asset.meta) ? asset.meta : {};
  return [textField(meta, "media_key"), textField(meta, "mediaKey"), ...ASSET_KEYS.map((k) => textField(asset, k))].filter((v) => v !== "");
}

/** Whether a cloud asset is this video. Only non-empty keys and addresses are compared. */
export function assetMatches(asset: unknown, media: Pick<MediaItem, "name" | "cloudMediaKey" | "cdnUrl">): boolean {
  if (!isObject(asset)) return false;
  const values = assetValues(asset);
  const key = (media.cloudMediaKey ?? "").trim();
  const cdn = (media.cdnUrl ?? "").trim();
  const name = (media.name ?? "").trim();
  const assetName = textField(asset, "name");
  if (key && values.some((v) => v.includes(key))) return true;
  if (name && assetName === name) return true;
  if (cdn && values.includes(cdn)) return true;
  return false;
}

function assetsOf(project: unknown): unknown[] {
  if (!isObject(project)) return [];
  return [project.assets, project.media].find(Array.isArray) ?? [];
}

const nameOf = (asset: unknown, fallback: string) => textField(asset, "name") || textField(asset, "id") || fallback;
const missing = (err: unknown) => /not found|不存在|404/i.test(err instanceof Error ? err.message : String(err));

export async function ensureMediaInCloudProject(
  projectKey: string,
  media: MediaItem | null,
  calls: CloudMediaCalls,
  onProgress: Progress = () => undefined,
): Promise<Placement> {
  if (!projectKey) throw new Error("缺少云端工程号，无法上传素材");
  if (!media) throw new Error("没有当前素材");
  onProgress("查询云端工程素材…");
  const found = assetsOf(await calls.getProject(projectKey)).find((a) => assetMatches(a, media));
  if (isObject(found)) return { asset: found, action: "ready", detail: `已在云端：${nameOf(found, media.name)}` };
  const key = (media.cloudMediaKey ?? "").trim();
  if (key) {
    onProgress(`挂载素材库 ${key}…`);
    try {
      const answer = await calls.attachLibraryItem(key, projectKey);
      const asset = isObject(answer) && isObject(answer.asset) ? answer.asset : isObject(answer) ? answer : {};
      return { asset, action: "attached", detail: `已挂到云端工程：${textField(asset, "name") || media.name || key}` };
    } catch (err) {
      if (!missing(err)) throw err;
      onProgress("素材库条目已失效，改为重新上云…");
    }
  }
  const cdn = (media.cdnUrl ?? "").trim();
  if (cdn) {
    onProgress("登记 CDN 素材到云端工程…");
    const answer = await calls.registerAsset(projectKey, { name: media.name || "video", cdn_url: cdn, meta: { from_korvane: true, local_name: media.name } });
    const asset = isObject(answer) ? answer : {};
    return { asset: { cdn_url: cdn, ...asset }, action: "registered", detail: `已登记到云端：${media.name || cdn}` };
  }
  throw new Error(NOT_IN_CLOUD);
}
