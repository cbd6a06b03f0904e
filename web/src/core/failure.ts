// What the user is told of a failure whose text is a tool's own: an errno text of the back end
// ("No space left on device (os error 28)"), a Python exception, ffmpeg's English lines. One
// Chinese sentence names what failed, the cause and what to do; the raw text is for the log.
// Texts that are the system's own sentences pass as they stand.
import { appLog } from "./applog";

interface Cause {
  numbers: number[];
  words: string[];
  /** What failed, when the text itself does not say. */
  failed: string;
  cause: string;
}

const CAUSES: Cause[] = [
  { numbers: [28, 122], words: ["No space left on device", "Disk quota exceeded"], failed: "写入失败", cause: "磁盘已满，请清理磁盘空间后重试" },
  { numbers: [30], words: ["Read-only file system"], failed: "写入失败", cause: "目录只读，请换一个可写的目录后重试" },
  { numbers: [13, 1], words: ["Permission denied", "Operation not permitted"], failed: "访问失败", cause: "权限不足，请检查文件和目录的权限后重试" },
  { numbers: [2, 20], words: ["No such file or directory", "Not a directory"], failed: "读取失败", cause: "文件不存在，请确认文件还在原处后重试" },
  { numbers: [5], words: ["Input/output error"], failed: "读写失败", cause: "磁盘读写出错，请检查磁盘后重试" },
  { numbers: [], words: ["Invalid data found when processing input", "moov atom not found"], failed: "读取失败", cause: "视频文件已损坏或格式不支持，请换一个文件后重试" },
];

const UNKNOWN = "详细原因已写入日志，请重试";
const ERRNO = /\(os error (\d+)\)|\[Errno (\d+)\]/;
// A tool's own words: errno texts, Python's exceptions and tracebacks, ffmpeg's log lines.
const RAW = /\(os error \d+\)|\[Errno \d+\]|Traceback \(most recent call last\)|\b[A-Z][A-Za-z]*(?:Error|Exception)\b:|\[[\w,.-]+ @ 0x[0-9a-f]+\]|ffmpeg (?:Error|退出码)/;
const CJK = /[\u3400-\u9fff]/;

function causeOf(text: string): Cause | null {
  const m = ERRNO.exec(text);
  const n = m ? Number(m[1] ?? m[2]) : NaN;
  return CAUSES.find((c) => c.numbers.includes(n) || c.words.some((w) => text.includes(w))) ?? null;
}

/** Where the tool's own words begin in the line, or -1. */
function rawStart(line: string): number {
  const at = [RAW.exec(line)?.index ?? -1, ...CAUSES.flatMap((c) => c.words.map((w) => line.indexOf(w)))].filter((i) => i >= 0);
  return at.length ? Math.min(...at) : -1;
}

/** Whether `text` carries a tool's own words rather than sentences of ours, one a line. */
export function isRawFailure(text: string): boolean {
  return text
    .split("\n")
    .map((line) => line.trim())
    .some((line) => rawStart(line) >= 0 || (!CJK.test(line) && /[A-Za-z]/.test(line)));
}

/**
 * The sentence a user is shown for a failure text: the text itself when it is one of ours,
 * else what failed (`failed`, else the text's own Chinese lead, else what the cause tells), the
 * cause and what to do.
 */
export function failureSentence(text: string, failed?: string): string {
  const t = text.trim();
  if (!isRawFailure(t)) return t;
  const cause = causeOf(t);
  const first = t.split("\n")[0];
  const cut = rawStart(first);
  const own = (cut >= 0 ? first.slice(0, cut) : "").replace(/[\s:：(（,，;；\-]+$/, "");
  const lead = failed || (CJK.test(own) ? own : "") || cause?.failed || "操作失败";
  return `${lead}${lead.includes("：") ? "，" : "："}${cause?.cause ?? UNKNOWN}。`;
}

/** `failureSentence`, with the raw text it stands for left in the app log. */
export function toldFailure(text: string, failed?: string): string {
  const told = failureSentence(text, failed);
  if (told !== text.trim()) appLog({ level: "error", kind: "system", module: "failure", event: "raw", message: text });
  return told;
}
