// Failure texts a user is shown: a tool's own words (errno texts, Python exceptions, ffmpeg's
// lines) become one Chinese sentence, ours pass as they stand; an error toast does it itself and
// leaves the raw text in the log.
import { beforeEach, describe, expect, it } from "vitest";
import { clearLogs, getLogs } from "../src/core/applog";
import { failureSentence } from "../src/core/failure";
import { toast } from "../src/ui/toast";

describe("failure sentences", () => {
  it.each([
    // the engine's catch-all and the store's writes, as they reached the toasts
    { raw: "RuntimeError: OSError: [Errno 28] No space left on device: '/p/out/x.mp4'", want: "写入失败：磁盘已满，请清理磁盘空间后重试。" },
    { raw: "[Errno 30] Read-only file system: '/media/card/out'", want: "写入失败：目录只读，请换一个可写的目录后重试。" },
    { raw: "导出失败：RuntimeError: OSError: [Errno 28] No space left on device", want: "导出失败：磁盘已满，请清理磁盘空间后重试。" },
    { raw: "No space left on device (os error 28)", failed: "保存 ROI 失败", want: "保存 ROI 失败：磁盘已满，请清理磁盘空间后重试。" },
    { raw: "路径不可读：/home/u/a.mp4 (Permission denied (os error 13))", want: "路径不可读：/home/u/a.mp4，权限不足，请检查文件和目录的权限后重试。" },
    { raw: "Input/output error (os error 5)", want: "读写失败：磁盘读写出错，请检查磁盘后重试。" },
    // ffmpeg's lines, many of them
    {
      raw: "解码视频失败 (ffmpeg Error 1): [h264 @ 0x55d0c] error while decoding MB 1 2\n[h264 @ 0x55d0c] Invalid NAL unit size (1 > 0).",
      want: "解码视频失败：详细原因已写入日志，请重试。",
    },
    { raw: "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x5600] moov atom not found\n/x.mp4: Invalid data found when processing input", want: "读取失败：视频文件已损坏或格式不支持，请换一个文件后重试。" },
    { raw: "Traceback (most recent call last):\n  File \"job.py\", line 3\nKeyError: 'x'", failed: "扫描失败", want: "扫描失败：详细原因已写入日志，请重试。" },
    { raw: "Command cmd_x not found", want: "操作失败：详细原因已写入日志，请重试。" },
    // the system's own sentences
    { raw: "截帧失败：磁盘已满，请清理磁盘空间后重试。", want: "截帧失败：磁盘已满，请清理磁盘空间后重试。" },
    { raw: "没有机位 D05 的球门标定（config/rois.json），请先标定球门 ROI", want: "没有机位 D05 的球门标定（config/rois.json），请先标定球门 ROI" },
    { raw: "  项目不存在 ", want: "项目不存在" },
    { raw: "「notes.txt」不是可读的视频，未导入\n「gone.mp4」不存在，未导入", want: "「notes.txt」不是可读的视频，未导入\n「gone.mp4」不存在，未导入" },
  ])("$raw", ({ raw, failed, want }) => {
    expect(failureSentence(raw, failed)).toBe(want);
  });
});

describe("error toasts", () => {
  beforeEach(() => {
    document.body.innerHTML = "";
    clearLogs();
  });

  it("show the sentence and leave the raw text in the log; other toasts stay as they are", () => {
    const raw = "RuntimeError: OSError: [Errno 30] Read-only file system: '/media/card'";
    expect(toast(raw, { kind: "error" }).textContent).toBe("写入失败：目录只读，请换一个可写的目录后重试。");
    expect(getLogs().filter((r) => r.level === "error").map((r) => r.message)).toEqual([raw]);
    expect(toast("Read-only file system").textContent).toBe("Read-only file system");
    expect(toast("导出失败：没有可导出的片段", { kind: "error" }).textContent).toBe("导出失败：没有可导出的片段");
    expect(getLogs().filter((r) => r.level === "error")).toHaveLength(1);
  });
});
