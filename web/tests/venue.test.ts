// Venue binding: the identity code's form, its QR picture read back by a decoder, grantors,
// and the sheet following an offer to its confirmation.
import jsQR from "jsqr";
import { afterEach, describe, expect, it, vi } from "vitest";
import { groupGrantors, isIdentityCode, maskIdentityCode, openVenueManage, renderBoundVenues, renderIdentityQr, VENUE_POLL_MS } from "../src/screens/venue";

afterEach(() => {
  document.body.replaceChildren();
  localStorage.clear();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("identity code", () => {
  const cases: [string, boolean, string][] = [
    ["tm-veditor:b0123456789abcdef", true, "tm-veditor:b012…cdef · 一次性 · 约 10 分钟有效"],
    ["tm-veditor:B0123456789ABCDEF", true, "tm-veditor:B012…CDEF · 一次性 · 约 10 分钟有效"],
    ["tm-veditor:b" + "a".repeat(32), true, "tm-veditor:baaa…aaaa · 一次性 · 约 10 分钟有效"],
    ["tm-veditor:b" + "a".repeat(33), false, "编辑器身份码"],
    ["tm-veditor:b0123456789abcde", false, "编辑器身份码"],
    ["tm-veditor:0123456789abcdef01", false, "编辑器身份码"],
    ["tm-veditor:bcoach-13800000000", false, "编辑器身份码"],
    ["korvane-bind:0123456789abcdef", false, "编辑器身份码"],
  ];
  it.each(cases)("%s", (code, valid, masked) => {
    expect(isIdentityCode(code)).toBe(valid);
    expect(maskIdentityCode(code)).toBe(masked);
  });
});

// Draws the SVG's squares into RGBA pixels, one pixel a module, and reads it with jsQR.
function decodeSvg(svg: string): { text: string; side: number } | null {
  const doc = new DOMParser().parseFromString(svg, "image/svg+xml");
  const side = Number(doc.documentElement.getAttribute("viewBox")?.split(" ")[2]);
  const scale = 4;
  const n = side * scale;
  const px = new Uint8ClampedArray(n * n * 4).fill(255);
  for (const [, x, y] of (doc.querySelector("path")?.getAttribute("d") ?? "").matchAll(/M(\d+) (\d+)h1v1h-1z/g)) {
    for (let dy = 0; dy < scale; dy++)
      for (let dx = 0; dx < scale; dx++) {
        const i = ((Number(y) * scale + dy) * n + Number(x) * scale + dx) * 4;
        px[i] = px[i + 1] = px[i + 2] = 0;
      }
  }
  // jsQR wants the standard four-module quiet zone: add it around
  const q = 3 * scale;
  const m = n + 2 * q;
  const framed = new Uint8ClampedArray(m * m * 4).fill(255);
  for (let y = 0; y < n; y++) framed.set(px.subarray(y * n * 4, (y + 1) * n * 4), ((y + q) * m + q) * 4);
  const r = jsQR(framed, m, m);
  return r ? { text: r.data, side } : null;
}

describe("QR picture", () => {
  const codes = ["tm-veditor:b0123456789abcdef", "tm-veditor:B" + "F".repeat(32)];
  it.each(codes)("%s reads back, 6 pixels a module", (code) => {
    const svg = renderIdentityQr(code);
    expect(svg).toContain('fill="#ffffff"');
    expect(svg).toContain('fill="#141614"');
    const read = decodeSvg(svg);
    expect(read?.text).toBe(code);
    expect(svg).toContain(`width="${read!.side * 6}"`);
  });
  it("gives no picture for text too long to encode", () => expect(renderIdentityQr("x".repeat(3000))).toBe(""));
});

describe("grantors", () => {
  const cases: [string, unknown, string[]][] = [
    ["no grants: the venue's own fields", { venue_name: "星光", units: [{ id: "1", name: "A" }], whole_venue: true }, ["未知授权方", "授权", "A范围：全部场地（1）"]],
    ["same user, field 3 twice", { venue_name: "星光", grants: [
      { granted_by_user_id: 5, unit_id: 3, unit_name: "3号", source: "mini_scan", granted_by_kind: "venue_staff" },
      { granted_by_user_id: 5, unit_id: 3, unit_name: "3号", granted_by_name: "小李", granted_by_kind: "venue_staff" }] },
      ["小李", "馆方 · 扫码授权", "3号范围：1 片场地"]],
    ["whole venue without fields", { grants: [{ granted_by_admin_id: 2, source: "admin", granted_by_kind: "admin" }] }, ["后台管理员", "后台授权", "范围：全部场地"]],
    ["a user without a name, manual", { grants: [{ granted_by_user_id: 8, unit_id: "9", source: "manual" }] }, ["馆方用户 #8", "手填授权", "9范围：1 片场地"]],
    ["grouped already, no fields", { grantors: [{ granted_by_name: "  ", source: "other", units: [] }] }, ["未知授权方", "other", "暂无场地片"]],
  ];
  it.each(cases)("%s", (_name, venue, want) => {
    const el = document.createElement("div");
    el.innerHTML = String(renderBoundVenues([venue]));
    const g = el.querySelector(".venue-grantor")!;
    expect([g.children[0].textContent!.replace("授权人：", ""), g.querySelector(".badge")!.textContent, g.querySelector(".venue-units")!.textContent]).toEqual(want);
    expect(groupGrantors(venue)).toHaveLength(1);
  });
  it("escapes the service's names", () => {
    const markup = String(renderBoundVenues([{ venue_name: "<img src=x>", grants: [{ granted_by_name: "<b>x</b>" }] }]));
    expect(markup).not.toContain("<img");
    expect(markup).not.toContain("<b>");
  });
});

describe("the venue sheet", () => {
  function service(venues: unknown[][], offers: unknown[], statuses: string[]) {
    const sent: string[] = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string, init: RequestInit = {}) => {
        sent.push(`${init.method ?? "GET"} ${url}`);
        let data: unknown = null;
        if (url.endsWith("/venue-grants/venues")) data = { items: venues.length > 1 ? venues.shift() : venues[0] };
        else if (url.endsWith("/bind-offer")) data = offers.shift();
        else if (url.includes("/bind-offer/")) data = { status: statuses.length > 1 ? statuses.shift() : statuses[0], offer: { venue_name: "星光球场" } };
        return { status: 200, text: async () => JSON.stringify({ code: 0, data }), headers: { get: () => null } };
      }),
    );
    return sent;
  }
  const q = (id: string) => document.querySelector(`[data-testid="${id}"]`);
  const toasts = () => [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent);
  const CODE = "tm-veditor:b0123456789abcdef";

  it("shows the code for a new offer, then the staff's confirmation once, and stops with the sheet", async () => {
    localStorage.setItem("kv_cloud_token", "t");
    const sent = service([[], [], [{ venue_name: "星光球场" }]], [{ offer: { token: "tk1" }, qr_payload: CODE }], ["pending", "answered"]);
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const scope = openVenueManage();
    await vi.waitFor(() => expect(sent).toContain("POST /api/spa/video/venue-grants/bind-offer"));
    await vi.waitFor(() => expect(q("venue-qr")?.querySelector("svg")).toBeTruthy());
    expect(q("venue-code")?.textContent).toBe(maskIdentityCode(CODE));
    await vi.advanceTimersByTimeAsync(VENUE_POLL_MS);
    await vi.advanceTimersByTimeAsync(VENUE_POLL_MS);
    await vi.waitFor(() => expect(q("venue-confirmed")?.textContent).toBe("馆方已确认这是编辑器身份码，并完成授权 · 「星光球场」"));
    expect(q("venue-qr")).toBeNull();
    expect(q("venue-bound")?.textContent).toContain("星光球场");
    await vi.advanceTimersByTimeAsync(VENUE_POLL_MS);
    expect(toasts().filter((t) => t?.startsWith("馆方已确认"))).toEqual(["馆方已确认编辑器身份并绑定「星光球场」"]);
    (q("btn-venue-close") as HTMLElement).click();
    expect(scope.disposed).toBe(true);
    const count = sent.length;
    await vi.advanceTimersByTimeAsync(3 * VENUE_POLL_MS);
    expect(sent.length).toBe(count);
  });

  const bad: [string, unknown][] = [
    ["a code without the b", { offer: { token: "tk" }, qr_payload: "tm-veditor:0123456789abcdef01" }],
    ["no token", { offer: {}, qr_payload: CODE }],
  ];
  it.each(bad)("refuses an offer with %s and shows no QR", async (_name, offer) => {
    localStorage.setItem("kv_cloud_token", "t");
    service([[]], [offer], ["pending"]);
    openVenueManage();
    await vi.waitFor(() => expect(q("venue-offer-failed")).not.toBeNull());
    expect(q("venue-qr")).toBeNull();
    expect(toasts()).toContain("绑定会话返回不完整");
  });

  it("with venues bound shows them and no code until asked", async () => {
    localStorage.setItem("kv_cloud_token", "t");
    const sent = service([[{ venue_name: "老馆", whole_venue: true }]], [{ offer: { token: "tk2" }, qr_payload: CODE }], ["pending"]);
    openVenueManage();
    await vi.waitFor(() => expect(q("venue-bound")?.textContent).toContain("老馆"));
    expect(q("venue-qr")).toBeNull();
    expect(sent.some((s) => s.startsWith("POST"))).toBe(false);
    (q("btn-venue-show") as HTMLElement).click();
    await vi.waitFor(() => expect(q("venue-qr")?.querySelector("svg")).toBeTruthy());
  });
});
