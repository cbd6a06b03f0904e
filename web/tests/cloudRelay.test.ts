// The cloud client inside the desktop shell: requests go to the relay commands, addressed at the
// cloud API origin the shell hands the page.
import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn<(cmd: string, args?: Record<string, unknown>) => Promise<unknown>>();

vi.mock("../src/backend/desktop", () => ({
  isDesktopShell: true,
  loadShell: () => Promise.resolve({ invoke }),
}));

const cloud = await import("../src/cloud");
const session = await import("../src/session");

function shellWithHosts(cloudApi: string): void {
  const hosts = { cloudApi, cdn: "", support: "", supportApi: "", bugReport: "", telemetry: "", telemetryMirrors: [] };
  Object.defineProperty(window, "__KV_SHELL__", { value: { hosts }, configurable: true });
}

beforeEach(() => {
  localStorage.clear();
  invoke.mockReset();
  shellWithHosts("https://api.test");
});

describe("relay road", () => {
  it("sends http_request to the shell's cloud API origin with the envelope read back", async () => {
    session.setSession({ token: "at0" });
    invoke.mockResolvedValue({ status: 200, body: JSON.stringify({ code: 0, data: { items: [1] } }) });
    expect(await cloud.cloudUpsertKit({ name: "k" })).toEqual([1]);
    expect(invoke.mock.calls).toEqual([
      [
        "http_request",
        {
          method: "POST",
          url: "https://api.test/api/spa/video/kits",
          headers: { Accept: "application/json", "Content-Type": "application/json", Authorization: "Bearer at0" },
          body: '{"name":"k"}',
        },
      ],
    ]);
  });

  it("a GET sends a null body; a relay refusal surfaces as its text", async () => {
    invoke.mockResolvedValueOnce({ status: 200, body: "" });
    expect(await cloud.cloudSupportConfig()).toBeNull();
    expect(invoke.mock.calls[0][1]).toMatchObject({ method: "GET", body: null, headers: { Accept: "application/json" } });
    invoke.mockRejectedValueOnce("仅允许请求 vav-eroze / 本机");
    await expect(cloud.cloudListProjects()).rejects.toBe("仅允许请求 vav-eroze / 本机");
  });

  it("a loopback origin from the settings is used as it is", async () => {
    shellWithHosts("http://127.0.0.1:8123");
    session.setSession({ token: "at0" });
    invoke.mockResolvedValue({ status: 200, body: '{"code":"0000","data":{"x":1}}' });
    await cloud.cloudFetchMe();
    expect(invoke.mock.calls[0][1]).toMatchObject({ url: "http://127.0.0.1:8123/api/spa/auth/me", headers: { Authorization: "Bearer at0" } });
  });

  it("a chunk goes to http_post_multipart_chunk and its answer is unwrapped", async () => {
    session.setSession({ token: "at0" });
    invoke.mockResolvedValueOnce({ status: 200, body: '{"code":0,"data":{"bytes":5}}' });
    expect(await cloud.cloudLibraryUploadChunk("up 1", 3, "/v.mp4", 1024, "x")).toEqual({ bytes: 5 });
    expect(invoke.mock.calls[0]).toEqual([
      "http_post_multipart_chunk",
      {
        url: "https://api.test/api/spa/video/library/uploads/up%201/chunk",
        headers: { Accept: "application/json", Authorization: "Bearer at0" },
        fields: { index: "3" },
        fileField: "chunk",
        fileName: "part-3",
        path: "/v.mp4",
        offset: 1024,
        length: 0,
      },
    ]);
    invoke.mockResolvedValueOnce({ status: 500, body: "" });
    await expect(cloud.cloudLibraryUploadChunk("u", 0, "/v.mp4", 0, 1)).rejects.toThrow("请求失败 500");
  });
});
