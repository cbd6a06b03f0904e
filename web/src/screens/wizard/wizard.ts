// The new-project wizard: name, camera type, recordings, goal sides; then the project is
// created and opened in the workspace. The state lives only while the screen is shown.
import { api } from "../../backend/bridge";
import { takeRefused, type CameraType } from "../../backend/records";
import { errorText } from "../../core/applog";
import { html, setHtml, type SafeHtml } from "../../core/html";
import type { Scope } from "../../core/scope";
import type { Navigate } from "../../core/screen";
import { importToast } from "../../ui/format";
import { toast } from "../../ui/toast";
import "./wizard.css";
import { delegate } from "../../core/delegate";

export const UNTITLED = "未命名项目";
export const NO_SAMPLE_TEXT = "未找到 video/sample 下的 mp4";
export const NO_PICK_TEXT = "未选择文件；选择视频需在桌面应用中打开本页面";

export const BUILTIN_CAMERA_TYPES: readonly CameraType[] = [
  { id: "fixed", label: "固定监控", ready: true },
  { id: "fisheye", label: "360 鱼眼", ready: false },
  { id: "bodycam", label: "人体挂件", ready: false },
  { id: "tracking", label: "主动跟踪", ready: false },
];

const DESCRIPTIONS: Record<string, string> = {
  fixed: "球场四角/边线固定机位，适合球门 ROI。",
  fisheye: "超广角畸变大，需展开后再检。",
  bodycam: "裁判/球员视角，运动剧烈。",
  tracking: "云台跟随主体，构图常变。",
};

const STEPS = ["名称", "视频类型", "导入素材", "固定机位"] as const;

export interface WizardState {
  step: number;
  name: string;
  cameraType: string;
  goalSides: "both" | "single";
  mediaPaths: string[];
}

export function initialState(): WizardState {
  return { step: 1, name: "", cameraType: "fixed", goalSides: "both", mediaPaths: [] };
}

/** The last segment of a path, split at either separator. */
export function fileName(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? path;
}

function stepRail(step: number): SafeHtml {
  return html`<ol class="wizard-steps">${STEPS.map(
    (label, i) => html`<li class="wizard-step${i + 1 <= step ? " on" : ""}"><span class="wizard-step-no">${i + 1}</span><span>${label}</span></li>`,
  )}</ol>`;
}

function head(title: string, lede: string): SafeHtml {
  return html`<h2 class="wizard-title">${title}</h2><p class="muted wizard-lede">${lede}</p>`;
}

function stepBody(s: WizardState, types: readonly CameraType[]): SafeHtml {
  switch (s.step) {
    case 1:
      return html`${head("给项目起个名字", "例如：周日夜场 · 固定监控")}
<label class="float-field">
  <input class="input kv-wizard-name" name="projectName" placeholder=" " value="${s.name}" data-testid="input-name">
  <span class="float-label">项目名称</span>
</label>`;
    case 2:
      return html`${head("视频是哪种镜头？", "先选类型。一期优先固定监控，其它类型先建档。")}
<div class="wizard-cards">${types.map(
        (t) => html`<button type="button" class="wizard-card${t.id === s.cameraType ? " selected" : ""}" data-act="type" data-type="${t.id}" aria-pressed="${t.id === s.cameraType}"${t.ready ? "" : html` disabled`} data-testid="type-${t.id}">
  <span class="wizard-card-title">${t.label}${t.ready ? "" : " · 后续"}</span>
  ${DESCRIPTIONS[t.id] ? html`<span class="wizard-card-desc muted">${DESCRIPTIONS[t.id]}</span>` : ""}
</button>`,
      )}</div>`;
    case 3:
      return html`${head("导入录像", "可多选。固定机位常见 D09 / D14 成对素材。")}
<div class="wizard-actions">
  <button type="button" class="btn btn-primary" data-act="pick" data-testid="btn-pick-media">选择视频文件</button>
  <button type="button" class="btn" data-act="sample" data-testid="btn-sample-media">导入演示样例</button>
</div>
<ul class="wizard-media" data-testid="media-list">${
        s.mediaPaths.length
          ? s.mediaPaths.map((p) => html`<li><span class="wizard-media-name">${fileName(p)}</span><span class="muted">已选</span></li>`)
          : html`<li class="muted">还没有素材</li>`
      }</ul>`;
    default:
      return html`${head("固定监控选项", "决定标定几个球门，以及后续检测策略。")}
<div class="wizard-cards">
  <button type="button" class="wizard-card${s.goalSides === "both" ? " selected" : ""}" data-act="sides" data-sides="both" aria-pressed="${s.goalSides === "both"}" data-testid="sides-both">
    <span class="wizard-card-title">双方进球</span><span class="wizard-card-desc muted">标定近端 + 远端（远端可后开）</span>
  </button>
  <button type="button" class="wizard-card${s.goalSides === "single" ? " selected" : ""}" data-act="sides" data-sides="single" aria-pressed="${s.goalSides === "single"}" data-testid="sides-single">
    <span class="wizard-card-title">仅单边</span><span class="wizard-card-desc muted">只标定本侧球门，更快更稳</span>
  </button>
</div>`;
  }
}

function footer(s: WizardState, creating: boolean): SafeHtml {
  const back =
    s.step === 1
      ? html`<button type="button" class="btn btn-ghost" data-act="cancel" data-testid="wizard-cancel">取消</button>`
      : html`<button type="button" class="btn btn-ghost" data-act="back" data-testid="wizard-back">上一步</button>`;
  const forward =
    s.step === 4
      ? html`<button type="button" class="btn btn-primary" data-act="create"${creating ? html` disabled aria-busy="true"` : ""} data-testid="wizard-create">创建项目</button>`
      : html`<button type="button" class="btn btn-primary" data-act="next"${s.step === 3 && !s.mediaPaths.length ? html` disabled` : ""} data-testid="wizard-next">下一步</button>`;
  return html`<footer class="wizard-footer">${back}${forward}</footer>`;
}

export function wizardMarkup(s: WizardState, types: readonly CameraType[], creating = false): SafeHtml {
  return html`<div class="wizard-screen" data-testid="screen-wizard">
  <aside class="wizard-side"><h1 class="wizard-side-title">新建项目</h1>${stepRail(s.step)}</aside>
  <main class="wizard-main">
    <div class="wizard-step-meta muted" data-testid="wizard-step-meta">STEP ${s.step} OF 4</div>
    <section class="wizard-body">${stepBody(s, types)}</section>
    ${footer(s, creating)}
  </main>
</div>`;
}

export async function renderWizard(container: HTMLElement, navigate: Navigate, _params: Record<string, unknown>, scope: Scope): Promise<void> {
  const state = initialState();
  let types: readonly CameraType[] = BUILTIN_CAMERA_TYPES;
  let creating = false;
  const render = () => {
    if (!scope.disposed) setHtml(container, wizardMarkup(state, types, creating));
  };
  // an answer that lands after the user has left changes nothing
  const live = () => !scope.disposed;

  const replaceMedia = async (ask: () => Promise<string[]>, emptyText: string) => {
    try {
      const paths = await ask();
      if (!live()) return;
      if (!paths.length) {
        toast(emptyText);
        return;
      }
      state.mediaPaths = [...paths];
      render();
    } catch (err) {
      if (live()) toast(errorText(err), { kind: "error" });
    }
  };

  const create = async () => {
    if (creating) return;
    creating = true;
    render();
    try {
      const project = await api.createProject({
        name: state.name || UNTITLED,
        cameraType: state.cameraType,
        goalSides: state.goalSides,
        mediaPaths: [...state.mediaPaths],
      });
      importToast(takeRefused(project), "项目已创建");
      if (live()) await navigate("workspace", { projectId: project?.id });
    } catch (err) {
      creating = false;
      if (live()) {
        toast(errorText(err), { kind: "error" });
        render();
      }
    }
  };

  scope.listen(container, "input", (e) => {
    const input = e.target;
    if (input instanceof HTMLInputElement && input.name === "projectName") state.name = input.value;
  });
  const next = () => {
    if (state.step === 1) state.name = state.name.trim() || UNTITLED;
    if (state.step === 3 && !state.mediaPaths.length) return;
    state.step = Math.min(4, state.step + 1);
    render();
  };
  delegate(container, scope, {
    type: (target) => {
      const type = target.dataset.type ?? "";
      if (!types.find((t) => t.id === type)?.ready) return;
      state.cameraType = type;
      render();
    },
    sides: (target) => {
      const sides = target.dataset.sides;
      if (sides !== "both" && sides !== "single") return;
      state.goalSides = sides;
      render();
    },
    cancel: () => void navigate("home"),
    back: () => {
      state.step = Math.max(1, state.step - 1);
      render();
    },
    next: () => next(),
    pick: () => void replaceMedia(() => api.pickMediaForCreate(), NO_PICK_TEXT),
    sample: () => void replaceMedia(() => api.sampleMediaPaths(), NO_SAMPLE_TEXT),
    create: () => void create(),
  });

  render();
  container.querySelector<HTMLInputElement>(".kv-wizard-name")?.focus();
  try {
    const answer = await api.cameraTypes();
    if (answer.length) types = answer;
  } catch {
    // the built-in list stays
  }
  if (state.step === 2) render();
}
