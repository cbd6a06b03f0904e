// Small formatting helpers shared by the screens.
import { errorText } from "../core/applog";
import { TOAST_MS, toast } from "./toast";

const CAMERA_LABELS: Record<string, string> = {
  fixed: "固定监控",
  fisheye: "360 鱼眼",
  bodycam: "人体挂件",
  tracking: "主动跟踪",
};

export function cameraLabel(id: string): string {
  return CAMERA_LABELS[id] ?? id;
}

export function goalSidesLabel(sides: string): string {
  return sides === "single" ? "单边" : "双方";
}

function two(n: number): string {
  return String(n).padStart(2, "0");
}

/** 05:03.2, or 01:05:03.2 with hours. */
export function formatTime(seconds: unknown): string {
  const s = typeof seconds === "number" && Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
  const tenths = Math.round(s * 10);
  const h = Math.floor(tenths / 36000);
  const m = Math.floor((tenths % 36000) / 600);
  const rest = (tenths % 600) / 10;
  const sec = rest.toFixed(1).padStart(4, "0");
  return h ? `${two(h)}:${two(m)}:${sec}` : `${two(m)}:${sec}`;
}

export function formatDuration(seconds: unknown): string {
  const s = typeof seconds === "number" && Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
  // rounded to tenths before splitting, so 59.97 s reads "1 分", never "60.0 秒"
  const tenths = Math.round(s * 10);
  if (tenths < 600) return `${(tenths / 10).toFixed(1)} 秒`;
  const m = Math.floor(tenths / 600);
  const rest = tenths % 600;
  if (rest === 0) return `${m} 分`;
  return `${m} 分 ${(rest / 10).toFixed(1)} 秒`;
}

/**
 * A moment as the interface shows it, in local time and the zh-CN numeric form:
 * "2026/12/17 08:18", with `seconds` "2026/12/17 08:18:05". A text that is no time is shown
 * as it stands; nothing gives "".
 */
export function formatDateTime(value: unknown, { seconds = false } = {}): string {
  const raw = typeof value === "string" ? value.trim() : typeof value === "number" && Number.isFinite(value) ? value : "";
  if (raw === "") return "";
  const d = new Date(raw);
  if (Number.isNaN(d.getTime())) return String(raw);
  const time = `${two(d.getHours())}:${two(d.getMinutes())}${seconds ? `:${two(d.getSeconds())}` : ""}`;
  return `${d.getFullYear()}/${two(d.getMonth() + 1)}/${two(d.getDate())} ${time}`;
}


/** After an import: one notice naming every file left out, long enough to read; else `done`. */
export function importToast(refused: readonly string[], done: string): void {
  if (refused.length > 0) toast(refused.join("\n"), { kind: "error", durationMs: TOAST_MS * 2 });
  else toast(done);
}

/** The toast for a local-storage write that failed. */
export function storageFailedText(err: unknown): string {
  return `本地存储写入失败：${errorText(err)}`;
}
