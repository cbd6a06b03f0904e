// The expectation panel's arithmetic: profiles, the time-driven bar, the elapsed text and
// step states. No DOM here, so the rules are tested as plain tables.

export interface ExpectStep {
  id: string;
  label: string;
}

export interface ExpectProfile {
  title: string;
  /** Expected duration; without it the bar fills almost at once and steps never auto-advance. */
  expectMs?: number;
  expectLabel: string;
  steps: ExpectStep[];
}

export type StepState = "done" | "active" | "todo";

export type ExpectProfileName =
  | "openProject"
  | "fullDetect"
  | "segmentDetect"
  | "extractAudio"
  | "recognizeAudio"
  | "importLibrary"
  | "grab";

export const EXPECT_PROFILES: Readonly<Record<ExpectProfileName, Readonly<ExpectProfile>>> = {
  openProject: {
    title: "打开项目",
    expectMs: 4000,
    expectLabel: "通常几秒内完成",
    steps: [
      { id: "project", label: "读取项目信息" },
      { id: "config", label: "加载标定与参数" },
      { id: "events", label: "读取检测结果与复核标记" },
      { id: "preview", label: "进入工作台" },
    ],
  },
  fullDetect: {
    title: "全片扫描",
    expectLabel: "整场扫描可能要几分钟；在后台执行，可继续编辑，也可终止",
    steps: [
      { id: "boot", label: "启动检测引擎" },
      { id: "scan", label: "逐帧扫描素材" },
      { id: "write", label: "写入候选结果" },
    ],
  },
  segmentDetect: {
    title: "试扫片段",
    expectLabel: "默认试扫约 60 秒；在后台执行，可继续编辑",
    steps: [
      { id: "boot", label: "启动检测引擎" },
      { id: "scan", label: "扫描选定片段" },
      { id: "write", label: "写入候选结果" },
    ],
  },
  extractAudio: {
    title: "抽取音轨",
    expectMs: 45000,
    expectLabel: "先检查有没有声音；无音轨会马上结束。有声时按片长大约十几秒到一分钟",
    steps: [
      { id: "probe", label: "检查是否有音轨" },
      { id: "extract", label: "ffmpeg 抽取 WAV" },
      { id: "save", label: "写入项目 audio 目录" },
    ],
  },
  recognizeAudio: {
    title: "识别字幕",
    expectMs: 90000,
    expectLabel: "有 Whisper CLI 时按片长识别；没有会很快跳过并保留关键词列表",
    steps: [
      { id: "prep", label: "准备音轨" },
      { id: "asr", label: "语音识别" },
      { id: "keywords", label: "扫描关键词命中" },
    ],
  },
  importLibrary: {
    title: "导入云端素材",
    expectMs: 60000,
    expectLabel: "固定监控通常只截一张封面帧即可标定；本机扫描时才下整片",
    steps: [
      { id: "fetch", label: "读取素材信息" },
      { id: "cover", label: "截取封面帧" },
      { id: "download", label: "下载到本机缓存（非整片时跳过）" },
      { id: "link", label: "挂到当前项目" },
    ],
  },
  grab: {
    title: "截取参考帧",
    expectMs: 3000,
    expectLabel: "通常几秒内完成",
    steps: [{ id: "grab", label: "抓取当前帧" }],
  },
};

export const DEFAULT_TITLE = "请稍候";
export const DEFAULT_DETAIL = "正在处理…";

/** The bar never reaches the end by itself: it closes in on 92 at the expected pace. */
export function expectedPct(elapsedMs: number | null | undefined, expectMs: number | null | undefined): number {
  const e = typeof expectMs === "number" && expectMs > 0 ? expectMs : 1;
  const t = typeof elapsedMs === "number" && elapsedMs > 0 ? elapsedMs : 0;
  return Math.min(92, Math.round(100 * (1 - Math.exp((-1.4 * t) / e))));
}

/** A bar that has just started still shows a sliver. */
export function barWidthPct(pct: number): number {
  return Math.max(4, pct);
}

export function elapsedLabel(ms: number): string {
  const s = Math.floor(Math.max(0, ms) / 1000);
  if (s < 60) return `${s} 秒`;
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

export function stepState(steps: readonly ExpectStep[], activeId: string | null, doneIds: ReadonlySet<string>, id: string): StepState {
  if (doneIds.has(id)) return "done";
  const active = activeId === null ? -1 : steps.findIndex((s) => s.id === activeId);
  const at = steps.findIndex((s) => s.id === id);
  if (active >= 0 && at >= 0 && at < active) return "done";
  return id === activeId ? "active" : "todo";
}

/** The step that elapsed time alone points at, or -1 when the profile cannot advance by itself. */
export function autoStepIndex(elapsedMs: number, profile: Pick<ExpectProfile, "expectMs" | "steps">): number {
  const n = profile.steps.length;
  if (n < 2 || !(typeof profile.expectMs === "number" && profile.expectMs > 0)) return -1;
  const ratio = elapsedMs / profile.expectMs;
  if (ratio > 0.75) return n - 1;
  if (ratio > 0.35) return 1;
  return 0;
}
