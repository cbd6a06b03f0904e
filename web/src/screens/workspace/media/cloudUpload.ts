// "上传云端" for the current video: binds the project to a cloud project (creating one and
// saving its key), then places the video among its assets, uploading the file when the cloud
// has nothing of it. A dialog shows the pipeline's own progress and can stop it between parts.
import { api } from "../../../backend/bridge";
import type { Project } from "../../../backend/records";
import { bindCloudProject, ensureMediaInCloudProject, UPLOAD_CANCELLED, type CloudMediaRecord, type UploadProgress } from "../../../cloud/upload";
import { errorText } from "../../../core/applog";
import { html } from "../../../core/html";
import { isLoggedIn } from "../../../session";
import { openModal } from "../../../ui/modal";
import { toast } from "../../../ui/toast";
import type { Workspace } from "../context";

const LINK_NOTE = "编辑器自动关联云端，用于上传与节点任务";

function formatBytes(n: number): string {
  return n >= 1 << 20 ? `${(n / (1 << 20)).toFixed(1)} MB` : `${Math.round(n / 1024)} KB`;
}

let running = false;

export async function uploadCurrentToCloud(ws: Workspace): Promise<void> {
  if (!isLoggedIn()) return void toast("请先回首页登录云端账号");
  const media = ws.currentItem() as CloudMediaRecord | null;
  if (!media) return void toast("请先导入素材");
  if (running) return void toast("已有上传在进行，请稍候");
  running = true;

  const stop = new AbortController();
  const dialog = openModal<"cancel" | "done">({
    title: "上传到云端",
    body: html`<p class="muted" data-testid="upload-name">${media.name}</p>
<p class="kv-upload-detail" data-testid="upload-detail">准备云端…</p>
<progress class="ws-upload-bar" max="100" value="0" data-testid="upload-progress"></progress>
<p class="muted kv-upload-bytes" data-testid="upload-bytes"></p>`,
    actions: [{ label: "取消上传", value: "cancel", testid: "btn-upload-cancel", kind: "ghost" }],
    dismiss: "cancel",
    testid: "upload-dialog",
    scope: ws.scope,
  });
  const detailEl = dialog.el.querySelector<HTMLElement>(".kv-upload-detail");
  const barEl = dialog.el.querySelector<HTMLProgressElement>(".ws-upload-bar");
  const bytesEl = dialog.el.querySelector<HTMLElement>(".kv-upload-bytes");
  void dialog.result.then((answer) => {
    if (answer === "cancel") stop.abort();
  });
  const show = (p: UploadProgress) => {
    if (detailEl) detailEl.textContent = p.detail;
    if (barEl && p.pct > 0) barEl.value = p.pct;
    if (bytesEl && typeof p.loaded === "number" && typeof p.total === "number" && p.total > 0) bytesEl.textContent = `${formatBytes(p.loaded)} / ${formatBytes(p.total)}`;
  };

  try {
    const bound = await bindCloudProject(ws.state.project, {
      onProgress: show,
      persist: async (key) => {
        const patch: Partial<Project> = { cloudProjectKey: key, cloudLinkedAt: new Date().toISOString(), note: ws.state.project.note || LINK_NOTE };
        const saved = await api.updateProject({ id: ws.state.projectId, patch });
        if (saved) ws.state.project = { ...saved, media: ws.state.project.media };
      },
    });
    const placed = await ensureMediaInCloudProject(bound.cloudProjectKey, media, { onProgress: show, signal: stop.signal });
    dialog.close("done");
    toast(placed.detail);
  } catch (err) {
    dialog.close("done");
    const text = errorText(err);
    toast(text, text === UPLOAD_CANCELLED ? {} : { kind: "error" });
  } finally {
    running = false;
    ws.redraw();
  }
}
