// The cloud client in a browser page (the fetch road) against a small scripted service.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as cloud from "../src/cloud";
import { getLogs, clearLogs } from "../src/core/applog";
import { getRefreshToken, getToken, getUser, setSession } from "../src/session";

interface Sent {
  method: string;
  url: string;
  headers: Record<string, string>;
  body: unknown;
}
type Reply = { status: number; body: string } | Promise<{ status: number; body: string }>;
type Route = (req: Sent) => Reply;

let routes: Record<string, Route> = {};
let sent: Sent[] = [];

const json = (value: unknown, status = 200) => ({ status, body: JSON.stringify(value) });
const ok = (data: unknown) => json({ code: "0000", msg: "ok", data });
const calls = (path: string) => sent.filter((s) => s.url.split("?")[0] === path);

function fakeFetch(input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> {
  const url = String(input);
  const req: Sent = {
    method: init.method ?? "GET",
    url,
    headers: { ...(init.headers as Record<string, string>) },
    body: typeof init.body === "string" ? JSON.parse(init.body) : undefined,
  };
  sent.push(req);
  const route = routes[`${req.method} ${url.split("?")[0]}`];
  return Promise.resolve(route ? route(req) : json({ code: "404", msg: "404" }, 404)).then(
    (r) => ({ status: r.status, text: async () => r.body, headers: { get: () => null } }) as unknown as Response,
  );
}

beforeEach(() => {
  localStorage.clear();
  clearLogs();
  routes = {};
  sent = [];
  vi.stubGlobal("fetch", vi.fn(fakeFetch));
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const outcome = (p: Promise<unknown>) => p.then((value) => ({ value }), (err: Error) => ({ error: err.message }));

describe("envelope and status", () => {
  const cases: [string, { status: number; body: string }, { value?: unknown; error?: string }][] = [
    ['code "0000" with null data', json({ code: "0000", data: null }), { value: null }],
    ["code 0 with a data list", json({ code: 0, data: [1, 2] }), { value: [1, 2] }],
    ['code "0" and a null code', json({ code: "0", data: { a: 1 } }), { value: { a: 1 } }],
    ["items without code or data", json({ items: [3] }), { value: { items: [3] } }],
    ["another code with msg", json({ code: "E42", msg: "余额不足" }), { error: "余额不足" }],
    ["another code with message", json({ code: 7, message: "配额已满" }), { error: "配额已满" }],
    ["another code without a text", json({ code: "E42", data: {} }), { error: "请求失败 200" }],
    ["a bare array", json([1]), { value: [1] }],
    ["an empty 204", { status: 204, body: "" }, { value: null }],
    ["text that is not JSON", { status: 200, body: "hello" }, { value: { raw: "hello" } }],
    // any status outside 200..299 raises, whatever the body
    ["500 with an empty body", { status: 500, body: "" }, { error: "请求失败 500" }],
    ["500 with an array", json([], 500), { error: "请求失败 500" }],
    ["502 with a bare value", { status: 502, body: "7" }, { error: "请求失败 502" }],
    ["503 with a plain success envelope", json({ code: 0, data: {} }, 503), { error: "请求失败 503" }],
    ["503 with a msg", json({ msg: "维护中" }, 503), { error: "维护中" }],
    ["302 from a redirect", { status: 302, body: "moved" }, { error: "请求失败 302" }],
  ];
  for (const [name, reply, want] of cases) {
    it(name, async () => {
      routes["GET /x"] = () => reply;
      expect(await outcome(cloud.cloudRequest("/x"))).toEqual(want);
    });
  }

  it("a 404 names the route, or the object-storage fallback on oss paths", async () => {
    const html = { status: 404, body: "<html><body>Not Found</body></html>" };
    routes["POST /api/spa/video/library/oss/init"] = () => html;
    routes["GET /api/spa/video/kits"] = () => html;
    routes["GET /api/spa/video/cover-templates"] = () => ({ status: 404, body: "" });
    routes["GET /api/spa/video/trash"] = () => json({ code: "404", msg: "404" }, 200);
    const oss = await outcome(cloud.cloudOssInit({}));
    expect(oss).toEqual({ error: "云端尚未开通 OSS 直传（oss/init 404），将改走素材库分片上传" });
    expect(await outcome(cloud.cloudListKits())).toEqual({ error: "接口不存在（404）：/api/spa/video/kits" });
    expect(await outcome(cloud.cloudListCoverTemplates())).toEqual({ error: "接口不存在（404）：/api/spa/video/cover-templates" });
    expect(await outcome(cloud.cloudListTrash())).toEqual({ error: "接口不存在（404）：/api/spa/video/trash" });
    expect(cloud.isMissingRouteError(new Error(cloud.OSS_MISSING))).toBe(true);
  });

  it("isMissingRouteError reads the texts of a missing route", () => {
    const cases: [unknown, boolean][] = [
      [new Error("请求失败 404"), true],
      ["接口不存在（404）", true],
      [new Error("HTTP 404 page"), true],
      [new Error("code 4040"), false],
      [new Error("请求失败 500"), false],
      [null, false],
    ];
    for (const [err, want] of cases) expect([err, cloud.isMissingRouteError(err)]).toEqual([err, want]);
    expect(cloud.missingRouteMessage()).toBe("接口不存在（404）");
    expect(cloud.missingRouteMessage("/a", "see /library/oss/")).toBe(cloud.OSS_MISSING);
  });
});

describe("token refresh", () => {
  // A service that rotates refresh tokens: each one works once.
  function rotatingService(): { refreshes: () => number } {
    let n = 0;
    const live = new Set(["rt0"]);
    routes["POST /api/spa/auth/refreshToken"] = async (req) => {
      const rt = (req.body as { refreshToken: string }).refreshToken;
      await new Promise((r) => setTimeout(r, 5));
      if (!live.delete(rt)) return json({ code: "401", msg: "refresh token 无效" }, 401);
      n += 1;
      live.add(`rt${n}`);
      return ok({ token: `at${n}`, refreshToken: `rt${n}` });
    };
    return { refreshes: () => n };
  }
  const authorizedAs = (token: string) => (req: Sent) =>
    req.headers.Authorization === `Bearer ${token}` ? ok({ who: token }) : json({ code: "401", msg: "登录已过期" }, 401);

  it("a 401 refreshes once and repeats the request with the new token", async () => {
    setSession({ token: "at0", refreshToken: "rt0", user: { nickname: "阿斌" } });
    const service = rotatingService();
    routes["GET /api/spa/video/projects"] = authorizedAs("at1");
    expect(await cloud.cloudRequest("/api/spa/video/projects")).toEqual({ who: "at1" });
    expect(service.refreshes()).toBe(1);
    expect([getToken(), getRefreshToken()]).toEqual(["at1", "rt1"]);
    expect(calls("/api/spa/auth/refreshToken")[0].headers).toEqual({ "Content-Type": "application/json", Accept: "application/json" });
    expect(getLogs().some((r) => r.message === "401 尝试 refresh 后重试 /api/spa/video/projects")).toBe(true);
  });

  it("a second 401 after the refresh ends the session", async () => {
    setSession({ token: "at0", refreshToken: "rt0", user: { nickname: "阿斌" } });
    rotatingService();
    routes["GET /api/spa/video/projects"] = authorizedAs("never");
    expect(await outcome(cloud.cloudRequest("/api/spa/video/projects"))).toEqual({ error: "登录已过期" });
    expect(calls("/api/spa/video/projects")).toHaveLength(2);
    expect([getToken(), getRefreshToken(), getUser()]).toEqual(["", "", null]);
  });

  it("without a refresh token the session ends at once", async () => {
    setSession({ token: "at0" });
    localStorage.removeItem("kv_cloud_refresh");
    routes["GET /api/spa/video/projects"] = () => ({ status: 401, body: "" });
    expect(await outcome(cloud.cloudRequest("/api/spa/video/projects"))).toEqual({ error: "未登录或登录已过期" });
    expect(calls("/api/spa/auth/refreshToken")).toHaveLength(0);
    expect(getToken()).toBe("");
  });

  it("a 401 code inside HTTP 200 logs out without a refresh", async () => {
    setSession({ token: "at0", refreshToken: "rt0" });
    rotatingService();
    routes["GET /api/spa/video/kits"] = () => json({ code: 40101, msg: "账号已在别处登录" });
    expect(await outcome(cloud.cloudListKits())).toEqual({ error: "账号已在别处登录" });
    expect(calls("/api/spa/auth/refreshToken")).toHaveLength(0);
    expect(getToken()).toBe("");
  });

  it("three requests meeting a 401 together share one refresh", async () => {
    setSession({ token: "at0", refreshToken: "rt0" });
    const service = rotatingService();
    for (const p of ["/a", "/b", "/c"]) routes[`GET ${p}`] = authorizedAs("at1");
    const answers = await Promise.all(["/a", "/b", "/c"].map((p) => cloud.cloudRequest(p)));
    expect(answers).toEqual([{ who: "at1" }, { who: "at1" }, { who: "at1" }]);
    expect(calls("/api/spa/auth/refreshToken")).toHaveLength(1);
    expect(service.refreshes()).toBe(1);
    expect(getToken()).toBe("at1");
  });

  it("a 401 that arrives after another request refreshed repeats with the stored token", async () => {
    setSession({ token: "at0", refreshToken: "rt0" });
    rotatingService();
    let release!: () => void;
    const late = new Promise<void>((r) => (release = r));
    routes["GET /a"] = authorizedAs("at1");
    routes["GET /slow"] = async (req) => (req.headers.Authorization === "Bearer at0" ? (await late, json({}, 401)) : ok("slow"));
    const slow = cloud.cloudRequest("/slow");
    expect(await cloud.cloudRequest("/a")).toEqual({ who: "at1" });
    release();
    expect(await slow).toBe("slow");
    expect(calls("/api/spa/auth/refreshToken")).toHaveLength(1);
  });
});

describe("requests", () => {
  it("the logged curl line masks the password and shortens tokens", async () => {
    routes["POST /api/spa/auth/login"] = () => ok({ token: "tok-abcdef-123456-xyz", refreshToken: "ref-abcdef-123456-xyz" });
    routes["GET /api/spa/auth/me"] = () => ok({ nickname: "王教练" });
    expect(await cloud.cloudLogin("coach", "s3cret-pw")).toEqual({ nickname: "王教练" });
    const curls = getLogs().map((r) => r.curl ?? "").filter(Boolean);
    const login = curls.find((c) => c.includes("/auth/login")) ?? "";
    expect(login).toContain('"userName":"coach"');
    expect(login).toContain('"password":"******"');
    const everything = JSON.stringify(getLogs());
    for (const secret of ["s3cret-pw", "tok-abcdef-123456-xyz", "ref-abcdef-123456-xyz"]) expect(everything).not.toContain(secret);
    expect(curls.find((c) => c.includes("/auth/me"))).toContain("Bearer tok-ab…-xyz");
    expect([getToken(), getRefreshToken(), getUser()]).toEqual(["tok-abcdef-123456-xyz", "ref-abcdef-123456-xyz", { nickname: "王教练" }]);
    expect(calls("/api/spa/auth/login")[0].body).toEqual({ userName: "coach", password: "s3cret-pw" });
  });

  it("a login answer without a token fails and leaves no earlier token", async () => {
    setSession({ token: "old-account", refreshToken: "old-refresh", user: { nickname: "旧账号" } });
    routes["POST /api/spa/auth/login"] = () => ok({ refreshToken: "r" });
    routes["GET /api/spa/auth/me"] = () => ok({ nickname: "旧账号" });
    expect(await outcome(cloud.cloudLogin("coach", "pw"))).toEqual({ error: cloud.LOGIN_NO_TOKEN });
    expect(calls("/api/spa/auth/me")).toHaveLength(0);
    expect([getToken(), getRefreshToken(), getUser()]).toEqual(["", "", null]);
  });

  it("the bearer token goes to the cloud API only", async () => {
    setSession({ token: "at0" });
    routes["GET /api/spa/video/catalog"] = () => ok({ services: ["detect"] });
    routes["GET http://127.0.0.1:9/x"] = () => ok({});
    routes["GET HTTPS://elsewhere.test/x"] = () => ok({});
    await cloud.cloudProbeNodes();
    await cloud.cloudRequest("http://127.0.0.1:9/x");
    await cloud.cloudRequest("HTTPS://elsewhere.test/x");
    expect(sent.map((s) => [s.url, s.headers.Authorization ?? null])).toEqual([
      ["/api/spa/video/catalog", "Bearer at0"],
      ["http://127.0.0.1:9/x", null],
      ["HTTPS://elsewhere.test/x", null],
    ]);
  });

  it("every query value and path key is URL-encoded", async () => {
    setSession({ token: "at0" });
    routes["GET /api/spa/video/library/baidu/files"] = () => ok({ items: [{ fs_id: 1 }], app_folder: "/apps/k" });
    routes["GET /api/spa/video/library/accounts"] = () => ok({ items: "not a list" });
    routes["GET /api/spa/video/library"] = () => ok({ list: [1] });
    routes["GET /api/spa/video/projects/a%2Fb%3F"] = () => ok({ project: { id: "a/b?", assets: [1] }, media: [2] });
    expect(await cloud.cloudBaiduListFiles("acc&1", "/我的 文件/a&b=c")).toEqual({ items: [{ fs_id: 1 }], app_folder: "/apps/k" });
    expect(await cloud.cloudListLibraryAccounts("baidu pan")).toEqual([]);
    expect(await cloud.cloudListLibrary("ready")).toEqual([1]);
    expect(await cloud.cloudGetProject("a/b?")).toEqual({ id: "a/b?", assets: [1] });
    expect(sent.map((s) => s.url)).toEqual([
      "/api/spa/video/library/baidu/files?account_id=acc%261&dir=%2F%E6%88%91%E7%9A%84%20%E6%96%87%E4%BB%B6%2Fa%26b%3Dc",
      "/api/spa/video/library/accounts?provider=baidu%20pan",
      "/api/spa/video/library?status=ready",
      "/api/spa/video/projects/a%2Fb%3F",
    ]);
  });

  it("hash lookup lower-cases a 64-digit hash and refuses anything else unsent", async () => {
    setSession({ token: "at0" });
    routes["POST /api/spa/video/library/lookup"] = () => ok({ hit: true, item: { id: "m1" } });
    const hash = "AB".repeat(32);
    expect(await cloud.cloudLibraryLookupByHash(` ${hash} `)).toEqual({ hit: true, item: { id: "m1" } });
    expect(calls("/api/spa/video/library/lookup").map((s) => s.body)).toEqual([{ content_hash: "ab".repeat(32) }]);
    for (const bad of [hash.slice(1), `${hash}0`, "zz".repeat(32), ""]) {
      expect(await cloud.cloudLibraryLookupByHash(bad)).toEqual({ hit: false, item: null });
    }
    expect(calls("/api/spa/video/library/lookup")).toHaveLength(1);
  });

  it("a transport failure is rethrown unchanged", async () => {
    vi.stubGlobal("fetch", vi.fn(() => Promise.reject(new TypeError("Load failed"))));
    expect(await outcome(cloud.cloudListProjects())).toEqual({ error: "Load failed" });
    expect(getLogs().some((r) => r.level === "error" && r.message === "传输失败 /api/spa/video/projects: Load failed")).toBe(true);
  });

  it("chunk upload needs the desktop application", async () => {
    expect(await outcome(cloud.cloudLibraryUploadChunk("u1", 0, "/v.mp4", 0, 10))).toEqual({ error: "素材库分片上传需要桌面版" });
    expect(sent).toHaveLength(0);
  });
});

describe("jobs and nodes", () => {
  it("polling a job already terminal fetches it once", async () => {
    routes["GET /api/spa/video/jobs/j1"] = () => ok({ job: { id: "j1", status: "Succeeded" } });
    const ticks: unknown[] = [];
    expect(await cloud.cloudPollJob("j1", { onTick: (j) => ticks.push(j) })).toEqual({ id: "j1", status: "Succeeded" });
    expect(ticks).toHaveLength(1);
    expect(calls("/api/spa/video/jobs/j1")).toHaveLength(1);
  });

  it("polling with shouldCancel returns cancelled without waiting or telling the service", async () => {
    routes["GET /api/spa/video/jobs/j2"] = () => ok({ job: { id: "j2", status: "running" } });
    const job = await cloud.cloudPollJob("j2", { intervalMs: 60_000, shouldCancel: () => true });
    expect(job).toEqual({ id: "j2", status: "cancelled", error: "用户终止" });
    expect(sent).toHaveLength(1);
  });

  it("polling runs until a terminal status, and a job that never ends times out", async () => {
    const statuses = ["pending", "running", "done"];
    routes["GET /api/spa/video/jobs/j3"] = () => ok({ job: { status: statuses.shift() } });
    expect(await cloud.cloudPollJob("j3", { intervalMs: 1 })).toEqual({ status: "done" });
    routes["GET /api/spa/video/jobs/j4"] = () => ok({ status: "" });
    expect(await outcome(cloud.cloudPollJob("j4", { timeoutMs: -1 }))).toEqual({ error: "服务器任务仍为 pending（已等 0s）。请确认节点在线" });
  });

  it("probing nodes never throws", async () => {
    routes["GET /api/spa/video/catalog"] = () => ok({ services: ["export"], node_hint: "1 个节点" });
    expect(await cloud.cloudProbeNodes()).toEqual({ ok: true, services: ["export"], hint: "1 个节点", canDetect: false, canExport: true });
    routes["GET /api/spa/video/catalog"] = () => ({ status: 500, body: "" });
    expect(await cloud.cloudProbeNodes()).toEqual({ ok: false, error: "请求失败 500", services: [], hint: "", canDetect: false, canExport: false });
  });
});

describe("record readers", () => {
  it("reads keys, names, addresses and events", () => {
    const cases: [unknown, unknown][] = [
      [cloud.cloudProjectKey({ projectKey: "", id: 7 }), "7"],
      [cloud.cloudProjectName({ key: "k1" }), "k1"],
      [cloud.cloudProjectName(null), "未命名云端工程"],
      [cloud.libraryMediaKey({ mediaKey: "mk" }), "mk"],
      [cloud.libraryCdnUrl({ meta: { cdn_url: "https://c/1" } }), "https://c/1"],
      [cloud.libraryCoverUrl({ meta: { thumb_url: "t" }, poster_url: "p" }), "t"],
      [cloud.libraryCoverUrl({ meta: {}, cover_url: "c" }), "c"],
      [cloud.extractDetectEvents(null), []],
      [cloud.extractDetectEvents([1]), [1]],
      [cloud.extractDetectEvents({ items: "x", goals: [2] }), [2]],
      [cloud.extractDetectEvents({ result: { events: [3] } }), [3]],
      [cloud.extractDetectEvents({ result: {} }), []],
    ];
    for (const [got, want] of cases) expect(got).toEqual(want);
  });

  it("creates a project with the defaults the service expects", async () => {
    setSession({ token: "at0" });
    routes["POST /api/spa/video/projects"] = () => ok({ project: { id: "cp1" } });
    expect(await cloud.cloudCreateProject({ templateId: "t1", meta: { from_korvane: false, a: 1 }, config: "no" })).toEqual({ id: "cp1" });
    expect(sent[0].body).toEqual({ name: "Korvane 工程", template_id: "t1", meta: { from_korvane: false, a: 1 } });
  });
});
