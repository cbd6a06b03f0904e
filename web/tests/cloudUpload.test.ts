// The upload pipeline: how a file is cut into parts and chunks (sizes as the service sends them,
// exact coverage), the fall-back to the chunked road, short reads, a part sent again, and which
// cloud assets are the local video. The shell is a fake that serves the file's bytes and plays
// the service.
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { CloudMediaRecord } from "../src/cloud/upload";

const invoke = vi.fn<(cmd: string, args?: Record<string, unknown>) => Promise<unknown>>();

vi.mock("../src/backend/desktop", () => ({
  isDesktopShell: true,
  loadShell: () => Promise.resolve({ invoke }),
}));

const plan = await import("../src/cloud/uploadPlan");
const upload = await import("../src/cloud/upload");
const session = await import("../src/session");

const HASH = "a".repeat(64);

describe("part planning", () => {
  const cases: { what: string; size: number; partSize?: unknown; count?: unknown; lengths: number[]; gap: string }[] = [
    { what: "default part size", size: 5_000_000, lengths: [2_097_152, 2_097_152, 805_696], gap: "" },
    { what: "an exact multiple", size: 16 << 20, partSize: 8 << 20, lengths: [8 << 20, 8 << 20], gap: "" },
    { what: "a tiny part size is used as given", size: 2_500, partSize: 1_000, lengths: [1_000, 1_000, 500], gap: "" },
    { what: "a count beyond the file stops at its end", size: 2_500, partSize: 1_000, count: 9, lengths: [1_000, 1_000, 500], gap: "" },
    { what: "a count short of the file", size: 40_000_000, partSize: 8 << 20, count: 2, lengths: [8 << 20, 8 << 20], gap: "分片未覆盖整个文件：只覆盖 16777216/40000000 字节" },
    { what: "one byte", size: 1, lengths: [1], gap: "" },
  ];
  it.each(cases)("$what", ({ size, partSize, count, lengths, gap }) => {
    const layout = plan.multipartLayout(size, partSize, count);
    expect(layout.parts.map((p) => p.length)).toEqual(lengths);
    expect(layout.parts.map((p) => p.index)).toEqual(lengths.map((_, i) => i + 1));
    expect(layout.parts.map((p) => p.offset)).toEqual(lengths.map((_, i) => i * layout.partSize));
    expect(plan.coverageGap(layout.parts, size)).toBe(gap);
  });

  it.each([0, -1, 1.5, "abc", 2 ** 60])("a part size of %s is refused", (partSize) => {
    expect(() => plan.multipartLayout(1000, partSize, undefined)).toThrow("云端返回的分片大小不合法");
  });

  it.each([
    { what: "a hole", ranges: [{ index: 0, offset: 0, length: 10 }, { index: 1, offset: 11, length: 9 }], gap: "分片未覆盖整个文件：字节 10 起缺失或重叠" },
    { what: "an overlap", ranges: [{ index: 0, offset: 0, length: 10 }, { index: 1, offset: 9, length: 11 }], gap: "分片未覆盖整个文件：字节 10 起缺失或重叠" },
    { what: "past the end", ranges: [{ index: 0, offset: 0, length: 21 }], gap: "分片未覆盖整个文件：只覆盖 21/20 字节" },
    { what: "end to end in any order", ranges: [{ index: 1, offset: 10, length: 10 }, { index: 0, offset: 0, length: 10 }], gap: "" },
  ])("coverage: $what", ({ ranges, gap }) => {
    expect(plan.coverageGap(ranges, 20)).toBe(gap);
  });

  it("chunks use the service's size as given, without a floor", () => {
    const layout = plan.chunkLayout(2_500, 1_000, undefined);
    expect([layout.chunkSize, layout.count, layout.chunks.map((c) => [c.index, c.offset, c.length])]).toEqual([1_000, 3, [[0, 0, 1_000], [1, 1_000, 1_000], [2, 2_000, 500]]]);
  });

  it.each([
    { count: 40, addressed: [1, 2, 3, 4, 5], groups: [[6, 21], [22, 37], [38, 40]] },
    { count: 3, addressed: [1, 2, 3], groups: [] },
    { count: 17, addressed: [2], groups: [[1, 17]] },
  ])("address requests for $count parts", ({ count, addressed, groups }) => {
    const got = plan.missingPartGroups(count, new Set(addressed));
    expect(got.map((g) => [g[0], g[g.length - 1]])).toEqual(groups);
    expect(got.every((g) => g.length <= 16)).toBe(true);
    if (count === 17) expect(got[0]).toHaveLength(16);
  });

  it.each([
    [undefined, undefined, 3],
    [undefined, 9, 4],
    [2, 9, 2],
    [0, 3, 1],
  ])("workers for option %s and setting %s: %s", (option, setting, want) => {
    expect(plan.workersFor(option, setting)).toBe(want);
  });
});

describe("asset matching", () => {
  const empty = { media_key: "", mediaKey: "", name: "", cdn_url: "", cdnUrl: "", cdn_path: "", meta: { media_key: "" } };
  it.each([
    { what: "empty asset, empty media", asset: empty, media: { name: "", cloudMediaKey: "", cdnUrl: "" }, want: false },
    { what: "an empty key matches no asset", asset: { media_key: "m1", name: "a.mp4" }, media: { name: "b.mp4", cloudMediaKey: "" }, want: false },
    { what: "blank key and address", asset: { cdn_url: "http://cdn/x.mp4", name: "x" }, media: { name: "y", cloudMediaKey: "  ", cdnUrl: " " }, want: false },
    { what: "an empty cloud address", asset: { cdn_url: "", name: "x" }, media: { name: "y", cdnUrl: "" }, want: false },
    { what: "the key in the asset's meta", asset: { meta: { media_key: "m7" }, name: "x" }, media: { name: "y", cloudMediaKey: "m7" }, want: true },
    { what: "the key inside the asset's address", asset: { cdn_url: "http://cdn/m7.mp4" }, media: { name: "y", cloudMediaKey: "m7" }, want: true },
    { what: "by name", asset: { name: "a.mp4", media_key: "" }, media: { name: "a.mp4" }, want: true },
    { what: "by address", asset: { cdnUrl: "http://cdn/a.mp4" }, media: { name: "b", cdnUrl: "http://cdn/a.mp4" }, want: true },
    { what: "not an object", asset: "m7", media: { name: "m7", cloudMediaKey: "m7" }, want: false },
  ])("$what", ({ asset, media, want }) => {
    expect(plan.assetMatches(asset, media)).toBe(want);
  });
});

// --- the pipeline against a fake shell ---

interface Sent {
  method: string;
  path: string;
  body: Record<string, unknown> | null;
}

type Route = (body: Record<string, unknown> | null, sent: Sent[]) => { status: number; body: unknown } | undefined;

class FakeShell {
  sent: Sent[] = [];
  puts: { url: string; bytes: number }[] = [];
  chunks: { index: string; offset: number; length: number }[] = [];
  putFailures = new Map<string, number>();
  shortRead = -1;
  routes = new Map<string, Route>();

  constructor(readonly file: Uint8Array) {}

  route(key: string, answer: Route): this {
    this.routes.set(key, answer);
    return this;
  }

  paths(): string[] {
    return this.sent.map((s) => s.path);
  }

  async invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    switch (cmd) {
      case "stat_local_file":
        return { path: args.path, sizeBytes: this.file.length, name: "v.mp4" };
      case "hash_local_file":
        return HASH;
      case "read_file_chunk": {
        const offset = Number(args.offset);
        let end = offset + Number(args.length);
        if (offset === this.shortRead) end -= 1;
        return Buffer.from(this.file.subarray(offset, end)).toString("base64");
      }
      case "http_put_bytes": {
        const url = String(args.url);
        const left = this.putFailures.get(url) ?? 0;
        this.puts.push({ url, bytes: Buffer.from(String(args.bodyBase64), "base64").length });
        if (left > 0) {
          this.putFailures.set(url, left - 1);
          return { status: 503, body: "<Error>SlowDown</Error>" };
        }
        return url.includes("noetag") ? { status: 200, body: "" } : { status: 200, body: "", etag: `e-${url}` };
      }
      case "http_post_multipart_chunk":
        this.chunks.push({ index: String((args.fields as Record<string, string>).index), offset: Number(args.offset), length: Number(args.length) });
        return { status: 200, body: JSON.stringify({ code: 0, data: { bytes: Number(args.length) } }) };
      case "http_request": {
        const path = new URL(String(args.url)).pathname.replace("/api/spa/video/library", "");
        const body = typeof args.body === "string" ? (JSON.parse(args.body) as Record<string, unknown>) : null;
        this.sent.push({ method: String(args.method), path, body });
        const route = this.routes.get(path) ?? [...this.routes].find(([k]) => k.endsWith("*") && path.startsWith(k.slice(0, -1)))?.[1];
        const answer = route?.(body, this.sent) ?? { status: 200, body: {} };
        return { status: answer.status, body: typeof answer.body === "string" ? answer.body : JSON.stringify({ code: "0000", data: answer.body }) };
      }
    }
    throw new Error(`unexpected ${cmd}`);
  }
}

const ok = (body: unknown) => () => ({ status: 200, body });
const item = { media_key: "m1", name: "v.mp4", cdn_url: "http://cdn/m1.mp4" };

function bytes(n: number): Uint8Array {
  return Uint8Array.from({ length: n }, (_, i) => (i * 7) & 255);
}

function install(shell: FakeShell): FakeShell {
  invoke.mockImplementation((cmd, args) => shell.invoke(cmd, args));
  return shell;
}

function multipartShell(size: number, extra: Record<string, unknown> = {}): FakeShell {
  return install(new FakeShell(bytes(size)))
    .route("/lookup", ok({ hit: false, item: null }))
    .route("/oss/init", ok({ mode: "multipart", key: "obj1", upload_id: "up1", part_size: 1000, parts: [{ part_number: 1, url: "https://oss/p1" }], ...extra }))
    .route("/oss/parts", (body) => ok({ parts: (body?.part_numbers as number[]).map((n) => ({ part_number: n, url: `https://oss/p${n}` })) })())
    .route("/oss/complete", ok({ item, object: { url: "http://cdn/obj1" }, ready: true }));
}

beforeEach(() => {
  localStorage.clear();
  invoke.mockReset();
  session.setSession({ token: "at0" });
  const hosts = { cloudApi: "https://api.test", cdn: "", support: "", supportApi: "", bugReport: "", telemetry: "", telemetryMirrors: [] };
  Object.defineProperty(window, "__KV_SHELL__", { value: { hosts }, configurable: true });
});

describe("direct upload", () => {
  it("sends every part once, in order of number at completion, after asking for the missing addresses", async () => {
    const shell = multipartShell(2_500);
    const res = await upload.uploadLocalVideoToCloud("/v.mp4", { parallel: 3 });
    expect(res).toMatchObject({ mediaKey: "m1", cdnUrl: "http://cdn/m1.mp4", contentHash: HASH, reused: false });
    expect(shell.puts.map((p) => p.bytes).sort()).toEqual([1000, 1000, 500]);
    expect(shell.sent.find((s) => s.path === "/oss/parts")?.body?.part_numbers).toEqual([2, 3]);
    const done = shell.sent.find((s) => s.path === "/oss/complete")!.body!;
    expect(done.parts).toEqual([1, 2, 3].map((n) => ({ part_number: n, etag: `e-https://oss/p${n}` })));
    expect(done).toMatchObject({ size_bytes: 2_500, content_hash: HASH, upload_id: "up1", key: "obj1" });
  });

  it("a part whose PUT fails once is sent again and the upload completes", async () => {
    const shell = multipartShell(2_500);
    shell.putFailures.set("https://oss/p2", 1);
    await upload.uploadLocalVideoToCloud("/v.mp4", { parallel: 1 });
    expect(shell.puts.map((p) => p.url)).toEqual(["https://oss/p1", "https://oss/p2", "https://oss/p2", "https://oss/p3"]);
    expect(shell.paths()).toContain("/oss/complete");
  });

  it.each([
    { what: "a short read", setup: (s: FakeShell) => (s.shortRead = 1000), error: "part 2 读取不完整：要 1000 字节，读到 999 字节" },
    { what: "a part that fails twice", setup: (s: FakeShell) => s.putFailures.set("https://oss/p3", 2), error: "OSS PUT 503: <Error>SlowDown</Error>" },
    { what: "a part without an entity tag", setup: (s: FakeShell) => s.route("/oss/parts", ok({ parts: [{ part_number: 2, url: "https://oss/p2" }, { part_number: 3, url: "https://oss/noetag" }] })), error: "part 3 未返回 ETag" },
    { what: "a part without an address", setup: (s: FakeShell) => s.route("/oss/parts", ok({ parts: [] })), error: "缺少 part 2 预签名" },
    { what: "a plan whose parts stop short of the file", setup: (s: FakeShell) => s.route("/oss/init", ok({ mode: "multipart", key: "obj1", upload_id: "up1", part_size: 1000, part_count: 2 })), error: "分片未覆盖整个文件：只覆盖 2000/2500 字节" },
  ])("$what fails before completion and aborts", async ({ setup, error }) => {
    const shell = multipartShell(2_500);
    setup(shell);
    await expect(upload.uploadLocalVideoToCloud("/v.mp4", { parallel: 1 })).rejects.toThrow(error);
    expect(shell.paths()).not.toContain("/oss/complete");
    expect(shell.sent.find((s) => s.path === "/oss/abort")?.body).toEqual({ channel: "library", key: "obj1", upload_id: "up1" });
  });

  it("a cancel after the first part sends no further part and aborts the upload", async () => {
    const shell = multipartShell(2_500);
    const stop = new AbortController();
    const run = upload.uploadLocalVideoToCloud("/v.mp4", { parallel: 1, signal: stop.signal, onProgress: (p) => p.phase === "multipart" && stop.abort() });
    await expect(run).rejects.toThrow(upload.UPLOAD_CANCELLED);
    expect(shell.puts.map((p) => p.url)).toEqual(["https://oss/p1"]);
    expect(shell.paths().slice(-1)).toEqual(["/oss/abort"]);
  });

  it("a lookup hit sends no bytes and answers reused", async () => {
    const shell = install(new FakeShell(bytes(100))).route("/lookup", ok({ hit: true, item }));
    const res = await upload.uploadLocalVideoToCloud("/v.mp4");
    expect(res).toMatchObject({ reused: true, mediaKey: "m1", object: null });
    expect([shell.puts.length, shell.chunks.length, shell.paths()]).toEqual([0, 0, ["/lookup"]]);
  });
});

describe("the chunked road", () => {
  const html404 = () => ({ status: 404, body: "<html><h1>404 Not Found</h1></html>" });
  const chunkInit = (extra: Record<string, unknown> = {}) => ok({ upload: { upload_id: "c1", chunk_size: 1000, ...extra } });

  it.each([
    { what: "an HTML 404 on init", init: html404, road: "chunks" },
    { what: "an envelope 404 on init", init: () => ({ status: 404, body: JSON.stringify({ code: "404", msg: "404" }) }), road: "chunks" },
    { what: "a put plan for a file over 16 MiB", init: ok({ mode: "put", key: "k", put_url: "https://oss/whole" }), road: "chunks", size: (16 << 20) + 1 },
    { what: "a 500 on init", init: () => ({ status: 500, body: JSON.stringify({ code: "500", msg: "服务繁忙" }) }), road: "服务繁忙" },
    { what: "a proxy plan", init: ok({ mode: "proxy", message: "请走网页上传" }), road: "请走网页上传" },
  ])("$what", async ({ init, road, size }) => {
    const shell = install(new FakeShell(bytes(size ?? 2_500)))
      .route("/lookup", ok({ hit: false }))
      .route("/oss/init", init)
      .route("/uploads/init", chunkInit({ chunk_size: 8 << 20 }))
      .route("/uploads/c1/complete", ok({ item }));
    const run = upload.uploadLocalVideoToCloud("/v.mp4");
    if (road !== "chunks") {
      await expect(run).rejects.toThrow(road);
      expect(shell.paths()).not.toContain("/uploads/init");
      return;
    }
    expect(await run).toMatchObject({ via: "library-chunks", mediaKey: "m1" });
    expect(shell.puts).toEqual([]);
    expect(shell.sent.find((s) => s.path === "/uploads/init")?.body).toMatchObject({ content_hash: HASH, fingerprint: HASH });
    expect(shell.chunks.reduce((n, c) => n + c.length, 0)).toBe(size ?? 2_500);
  });

  it("resumes: received chunks are skipped and the progress reads by index", async () => {
    const shell = install(new FakeShell(bytes(4_000)))
      .route("/uploads/init", chunkInit({ total_chunks: 4, received_parts: [0, 2] }))
      .route("/uploads/c1/complete", ok({ item }));
    const seen: string[] = [];
    await upload.uploadViaLibraryChunks("/v.mp4", { onProgress: (p) => p.phase === "chunk" && seen.push(`${p.detail} ${p.pct}`) });
    expect(shell.chunks).toEqual([{ index: "1", offset: 1000, length: 1000 }, { index: "3", offset: 3000, length: 1000 }]);
    expect(seen).toEqual(["分片上传 2/4 31", "分片上传 4/4 73"]);
  });

  it.each([
    { what: "a total short of the file", init: { total_chunks: 2 }, error: "分片未覆盖整个文件：只覆盖 2000/2500 字节", chunks: 0 },
    { what: "a chunk the service counts short", init: {}, error: "分片 1 读取不完整：要 1000 字节，送出 999 字节", chunks: 1 },
  ])("$what fails before completion and aborts", async ({ init, error, chunks }) => {
    const shell = install(new FakeShell(bytes(2_500))).route("/uploads/init", chunkInit(init));
    if (chunks) shell.invoke = ((base) => async (cmd: string, args: Record<string, unknown> = {}) => {
      const answer = await base(cmd, args);
      return cmd === "http_post_multipart_chunk" ? { status: 200, body: JSON.stringify({ code: 0, data: { bytes: Number(args.length) - 1 } }) } : answer;
    })(shell.invoke.bind(shell));
    await expect(upload.uploadViaLibraryChunks("/v.mp4")).rejects.toThrow(error);
    expect(shell.chunks).toHaveLength(chunks);
    expect(shell.paths()).toEqual(["/uploads/init", "/uploads/c1/abort"]);
  });
});

describe("placing the video", () => {
  it("an asset with empty keys is not taken for the video: it is uploaded and attached", async () => {
    const shell = install(new FakeShell(bytes(100)))
      .route("/api/spa/video/projects/cp1", ok({ project: { id: "cp1" }, assets: [{ id: "as1", media_key: "", name: "", cdn_url: "" }] }))
      .route("/lookup", ok({ hit: true, item }))
      .route("/items/m1/attach", ok({ asset: { id: "as2", media_key: "m1", name: "v.mp4" } }))
      .route("", ok({ items: [] }));
    const media = { name: "local.mp4", path: "/p/local.mp4", source: "/v.mp4", cloudMediaKey: "", cdnUrl: "" };
    const placed = await upload.ensureMediaInCloudProject("cp1", media);
    expect(placed).toMatchObject({ action: "reused", detail: "云端已有同片，已挂载：local.mp4" });
    expect(media).toMatchObject({ cloudMediaKey: "m1", cdnUrl: "http://cdn/m1.mp4", contentHash: HASH });
    expect(shell.paths()).toContain("/items/m1/attach");
  });

  // the service answers an attach with the asset alone, or with the asset and the library item
  // beside it; the address may sit on either
  it.each([
    { what: "the asset alone, with its address", answer: { asset: { id: "as3", media_key: "m1", cdn_url: "http://cdn/a.mp4" } }, cdn: "http://cdn/a.mp4" },
    { what: "asset and item, the address on the item", answer: { asset: { id: "as3", media_key: "m1" }, item: { media_key: "m1", cdn_url: "http://cdn/i.mp4" } }, cdn: "http://cdn/i.mp4" },
    { what: "asset and item, the item's address in camel case", answer: { asset: { id: "as3" }, item: { cdnUrl: "http://cdn/c.mp4" } }, cdn: "http://cdn/c.mp4" },
    { what: "asset and item, both with an address", answer: { asset: { id: "as3", cdn_url: "http://cdn/a.mp4" }, item: { cdn_url: "http://cdn/i.mp4" } }, cdn: "http://cdn/a.mp4" },
  ])("a library key is attached and its address remembered: $what", async ({ answer, cdn }) => {
    install(new FakeShell(bytes(100)))
      .route("/api/spa/video/projects/cp1", ok({ project: { id: "cp1" }, assets: [] }))
      .route("/items/m1/attach", ok(answer));
    const media: CloudMediaRecord = { name: "local.mp4", path: "", source: "", cloudMediaKey: "m1" };
    const placed = await upload.ensureMediaInCloudProject("cp1", media);
    expect(placed).toMatchObject({ action: "attached", asset: { id: "as3" } });
    expect(media).toMatchObject({ cloudMediaKey: "m1", cdnUrl: cdn });
  });
});
