// Starting the planned export from the studio: the plan is written to the project, the engine's
// export runs as a background job followed in the job center, and the result dialog shows what
// was written with the folder to copy or reveal.
import { api } from "../../../backend/bridge";
import { errorText } from "../../../core/applog";
import { html } from "../../../core/html";
import { exportDirLabel, resolveExportDir } from "../../../core/settingsStore";
import { openModal } from "../../../ui/modal";
import { toast } from "../../../ui/toast";
import { getAction, type Workspace } from "../context";
import { sessionOf } from "../project/session";
import { openJobPanel } from "../jobs/panel";
import { startApmSpan } from "../../../telemetry/apm";
import { reviewEntry, reviewOf } from "../review/review";
import { askExport, confirmPlanOf, withConfirmed } from "./confirm";
import { coverAsset } from "./assets";
import { pageRenderHost } from "./cover";
import { confirmedPayload } from "./doc";
import { clearOverlaySelection, coverSlice } from "./editing";
import { filmPictureSoon, pauseCut } from "./playback";
import { runExportJob, type ExportOutcome } from "./run";
import { commit, docOf, exportStore, flushExportDraft, live, studioClips } from "./store";

async function downloadsPath(): Promise<string> {
  try {
    return String((await api.downloadsDir()).path ?? "");
  } catch {
    // no downloads folder: the back end picks its own
    return "";
  }
}

/** Copies through the clipboard, else through a selected text field; false when both refuse. */
export async function copyText(value: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(value);
    return true;
  } catch {
    const field = document.createElement("textarea");
    field.value = value;
    field.setAttribute("readonly", "");
    document.body.appendChild(field);
    field.select();
    let ok = false;
    try {
      ok = document.execCommand("copy");
    } catch {
      ok = false;
    }
    field.remove();
    return ok;
  }
}

function showResult(r: ExportOutcome): void {
  const parts = r.files.filter((f) => f.role === "part");
  const body = html`<div class="kv-exp-result" data-testid="export-result">
  <p data-testid="export-result-summary">${r.summary || "已写出文件"}</p>
  <p>目录 <span data-testid="export-result-dir">${r.outDir}</span></p>
  <p>文件 <span data-testid="export-result-count">${r.fileCount} 个</span></p>
  ${
    r.primaryFiles.length
      ? html`<ul class="kv-exp-result-files">${r.primaryFiles.map((f) => html`<li title="${f.path}" data-testid="export-result-file">${f.name}</li>`)}</ul>`
      : html`<p class="muted" data-testid="export-result-nofiles">未拿到文件名清单，请到导出目录查看</p>`
  }
  ${r.primaryFiles
    .filter((f) => f.renamedFrom)
    .map((f) => html`<p class="muted" data-testid="export-result-renamed">已有同名文件 ${f.renamedFrom}，另存为 ${f.name}</p>`)}
  ${
    r.exportMode === "merge" && parts.length
      ? html`<details data-testid="export-result-parts"><summary>中间片段 ${parts.length} 个</summary><ul>${parts.map((f) => html`<li title="${f.path}">${f.name}</li>`)}</ul></details>`
      : html``
  }
</div>`;
  openModal<"copy" | "reveal" | "ok">({
    title: "导出完成",
    body,
    testid: "export-result-dialog",
    dismiss: "ok",
    actions: [
      { label: "复制目录", value: "copy", testid: "btn-export-copy-dir" },
      { label: "打开目录", value: "reveal", testid: "btn-export-reveal" },
      { label: "知道了", value: "ok", testid: "btn-export-result-ok", kind: "primary" },
    ],
    accept: (value) => {
      if (value === "copy") {
        void copyText(r.outDir).then((ok) => toast(ok ? "已复制目录路径" : r.outDir));
        return false;
      }
      if (value === "reveal") {
        const target = r.primaryFiles[0]?.path || r.outDir;
        api.revealPath(target).catch((err: unknown) => toast(`无法打开目录：${errorText(err)}`, { kind: "error" }));
        return false;
      }
      return true;
    },
  });
}

/** The run button and the tool bar's 导出 in the studio: the planned export, confirmed first. */
export async function startExport(ws: Workspace): Promise<void> {
  const projectId = ws.state.projectId;
  // one export at a time per project, whether its workspace stays open or not
  const session = sessionOf(projectId);
  const st = exportStore(ws);
  const span = startApmSpan("导出成片");
  clearOverlaySelection(ws, false);
  const clips = studioClips(ws);
  if (clips.length === 0) {
    span.fail({ reason: "no_clips" });
    toast("请先多选已确认时段");
    reviewEntry(ws).filter = "confirmed";
    ws.setMode("review");
    return;
  }
  if (session.exporting) {
    span.fail({ reason: "already_running" });
    toast("导出任务已在跑 · 右上角「任务」可看进度");
    openJobPanel(ws);
    return;
  }
  session.exporting = true;
  try {
    await pauseCut(ws);
    const downloads = await downloadsPath();
    const settings = ws.state.settings;
    const outDir = resolveExportDir(settings, downloads);
    const answer = await askExport(confirmPlanOf(docOf(ws), clips, outDir, exportDirLabel(settings, downloads) || "我的下载"), ws.scope);
    ws.preview.updateVisibility();
    if (!answer) return;
    const before = JSON.stringify(docOf(ws));
    live(ws, (d) => withConfirmed(d, clips, answer));
    if (JSON.stringify(docOf(ws)) !== before) commit(ws, "导出设置");
    st.running = true;
    ws.redraw();
    const doc = docOf(ws);
    // the cover is drawn and stored before the plan names it
    // drawn in the film's shape, which the engine gives it: its first clip's
    const picture = (await filmPictureSoon(ws)) ?? coverSlice(ws).still;
    const cover = await coverAsset(projectId, doc, { render: pageRenderHost, save: (a) => api.saveExportAsset(a) }, picture);
    if (!cover.ok) {
      span.fail({ error: cover.message });
      toast(`导出失败：${cover.message}`, { kind: "error" });
      return;
    }
    const payload = confirmedPayload(projectId, doc, clips, cover.png);
    try {
      await api.saveConfirmed({ ...payload, id: projectId });
    } catch (err) {
      span.fail({ error: errorText(err) });
      toast(`导出失败：${errorText(err)}`, { kind: "error" });
      return;
    }
    // what the export was planned from is kept, whatever happens to the job
    await flushExportDraft(ws);
    await reviewOf(ws).persistReviewState();
    toast("导出已在后台开始 · 右上角「任务」可看进度");
    const end = await runExportJob(
      {
        backend: { jobStart: (i) => api.jobStart(i), jobPoll: (id) => api.jobPoll(id), jobCancel: (id) => api.jobCancel(id) },
        center: session.jobs,
        wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
        later: (fn, ms) => void setTimeout(fn, ms),
        now: Date.now,
      },
      {
        projectId,
        exportMode: doc.exportMode,
        clipCount: clips.length,
        eventsFile: String(payload.eventsFile ?? ""),
        outDir,
        transition: String(payload.transition ?? "cut"),
        transitionDur: Number(payload.transitionDur ?? 0),
        transitionBlur: String(payload.transitionBlur ?? "off"),
      },
    );
    if (end.kind === "cancelled") {
      span.fail({ reason: "cancelled" });
      toast("导出已终止");
    } else if (end.kind === "failed") {
      span.fail({ error: end.message });
      toast(`导出失败：${end.message}`, { kind: "error" });
      ws.preview.updateVisibility();
    } else {
      span.end(true, { mode: doc.exportMode, clipCount: clips.length });
      const r = end.result;
      if (!r.outDir) r.outDir = outDir || exportDirLabel(settings, downloads) || "我的下载";
      // the guide has nothing more to ask of these windows
      if (!ws.scope.disposed) void getAction("markExported")?.(ws);
      showResult(r);
    }
  } finally {
    session.exporting = false;
    if (st.running) {
      st.running = false;
      if (!ws.scope.disposed) ws.redraw();
    }
  }
}

