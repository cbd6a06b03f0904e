// The audio panel (right, "audio"): extract the track, recognise speech with keyword hits,
// and the subtitle line under the player showing the cue at the play head.
import { api } from "../../../backend/bridge";
import type { EngineAnswer } from "../../../backend/records";
import { delegate } from "../../../core/delegate";
import { html, setHtml, type SafeHtml } from "../../../core/html";
import type { Scope } from "../../../core/scope";
import type { ExpectHandle } from "../../../ui/expect/expect";
import { formatTime } from "../../../ui/format";
import { defineSlice, getAction, MODES, registerPanel, type ModalTaskResult, type Workspace } from "../context";
import { readSubtitles, subtitleLineHtml, type Subtitles } from "./subtitles";

export const NO_TRACK_TOAST = "这段视频没有音轨（监控常见），可跳过识别字幕";
export const HITS_SHOWN = 20;

const subsSlice = defineSlice<{ subs: Subtitles | null }>("subtitles", () => ({ subs: null }));

/** An extraction error that says the video has no track at all. */
export function isNoTrackError(error: string): boolean {
  const e = error.toLowerCase();
  return e.includes("没有音轨") || e.includes("no audio") || e.includes("silent");
}

export interface AudioResult extends ModalTaskResult {
  skipped?: boolean;
}

const videoPathOf = (ws: Workspace) => {
  const item = ws.currentItem();
  return item?.source || item?.path || "";
};

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** The extraction's answer as the modal task's result. */
export function extractOutcome(answer: EngineAnswer, card?: Pick<ExpectHandle, "setStep">): AudioResult {
  if (answer.ok) {
    card?.setStep("save", "音轨已写入项目 audio 目录");
    return { ok: true, toast: answer.wav ? "音轨已抽取并保存为 WAV" : "音轨已抽取" };
  }
  const error = (typeof answer.error === "string" && answer.error) || "抽音轨失败";
  if (isNoTrackError(error)) {
    card?.setStep("save", "确认无音轨，已结束");
    return { ok: true, skipped: true, toast: NO_TRACK_TOAST };
  }
  return { ok: false, error };
}

export async function extractAudio(ws: Workspace): Promise<void> {
  const result = await ws.runModalTask<AudioResult>("extractAudio", async (card) => {
    card.setStep("probe", "正在检查这段视频有没有音轨…");
    card.setDetail("监控录像常无声音——若没有音轨会马上返回，不会卡很久");
    await wait(120);
    card.setStep("extract", "正在抽取 WAV（有声时长片可能要几十秒）…");
    return extractOutcome(await api.extractAudio({ id: ws.state.projectId, videoPath: videoPathOf(ws) }), card);
  });
  if (result?.skipped) await getAction("markNoAudioTrack")?.(ws);
}

export async function recognizeAudio(ws: Workspace): Promise<void> {
  await ws.runModalTask<AudioResult>("recognizeAudio", async (card) => {
    card.setStep("prep", "准备音轨（没有则会先尝试抽取）…");
    card.setStep("asr", "正在识别（有 Whisper 时按片长，没有会很快跳过）…");
    const answer = await api.recognizeAudio({ id: ws.state.projectId, videoPath: videoPathOf(ws) });
    const subs = readSubtitles(answer.subtitles);
    subsSlice(ws).subs = subs;
    ws.state.mode = "audio";
    card.setStep("keywords", "整理关键词命中");
    const error = typeof answer.error === "string" ? answer.error : undefined;
    if (subs?.engine === "none")
      return { ok: true, skipped: true, error, toast: subs.note || "未检测到 Whisper，已跳过识别（关键词列表仍可用）" };
    const n = subs?.hits.length ?? 0;
    return { ok: answer.ok, error, toast: n > 0 ? `识别完成 · 关键词命中 ${n}` : "识别完成 · 暂无关键词命中" };
  });
}

function panelHtml(ws: Workspace): SafeHtml {
  const st = ws.state.project.status;
  const subs = subsSlice(ws).subs;
  const hits = subs?.hits.slice(0, HITS_SHOWN) ?? [];
  return html`<aside class="ws-audio" data-testid="audio-panel">
  <section><h3 class="ws-section-title">状态</h3><ul class="ws-progress">
    <li class="ws-progress-row"><span>音轨</span><span data-testid="audio-track-state">${st.audio ? "已抽取" : "未抽取"}</span></li>
    <li class="ws-progress-row"><span>字幕</span><span data-testid="audio-subs-state">${st.subtitles || (subs?.cues.length ?? 0) > 0 ? "已有" : "未识别"}</span></li>
  </ul><p class="muted" data-testid="audio-note">${subs?.note || "建议先抽音轨再识别；本机有 Whisper 才会出字幕。"}</p></section>
  <section><h3 class="ws-section-title">关键词命中 ${subs?.hits.length ?? 0}</h3>${
    hits.length === 0
      ? html`<p class="muted" data-testid="audio-no-hits">识别完成后这里会列出命中，可点击跳转</p>`
      : html`<div class="ws-candidates" data-keep-scroll="audio-hits">${hits.map(
          (h) => html`<button type="button" class="ws-candidate" data-act="seek" data-t="${h.t}" data-testid="audio-hit">
  <span class="ws-candidate-main">${formatTime(h.t)} · ${h.keyword}</span><span class="ws-candidate-reason muted">${h.text}</span></button>`,
        )}</div>`
  }</section>
  <details class="ws-hint"><summary>说明</summary><p class="muted">监控 DVR 经常无声。抽音轨会先检查；无音轨马上说明。有声时按片长抽 WAV。</p></details>
  <footer class="ws-guide-foot">
    <button type="button" class="btn btn-sm btn-primary" data-act="extract" data-task-lock data-testid="btn-audio-extract">${st.audio ? "重新抽音轨" : "抽音轨"}</button>
    <button type="button" class="btn btn-sm" data-act="recognize" data-task-lock data-testid="btn-audio-recognize">识别字幕 + 关键词</button>
  </footer>
</aside>`;
}

function bindPanel(ws: Workspace, el: HTMLElement, scope: Scope): void {
  delegate(el, scope, {
    extract: () => extractAudio(ws),
    recognize: () => recognizeAudio(ws),
    seek: (b) => ws.preview.seek(Number(b.getAttribute("data-t")) || 0),
  });
}

registerPanel({ id: "audio", place: "right", modes: ["audio"], render: panelHtml, bind: bindPanel });

/** The subtitle line's markup at `seconds`; the preview control calls this as the play head moves. */
export function renderSubtitleLine(ws: Workspace, seconds: number): SafeHtml {
  return subtitleLineHtml(subsSlice(ws).subs, seconds);
}

registerPanel({
  id: "subtitle",
  place: "subtitle",
  modes: MODES,
  shown: (ws) => ws.state.mode === "audio" || subsSlice(ws).subs !== null,
  render: (ws) => html`<div class="ws-subtitle-line" aria-live="polite" data-testid="ws-subtitle-line">${renderSubtitleLine(ws, ws.state.playhead)}</div>`,
  bind(ws, el, scope) {
    const line = el.querySelector<HTMLElement>(".ws-subtitle-line");
    if (line) ws.onTime((t) => setHtml(line, renderSubtitleLine(ws, t)), scope);
  },
});
