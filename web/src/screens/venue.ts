// Venue management: the editor's one-time identity code shown as a QR code for venue staff to
// scan, the watch for their confirmation, and the venues and fields the user may work with.
import QRCode from "qrcode";
import { cloudCreateVenueBindOffer, cloudGetVenueBindOffer, cloudListVenueGrantVenues } from "../cloud";
import { html, raw, setHtml, type SafeHtml } from "../core/html";
import { createScope, type Scope } from "../core/scope";
import { isLoggedIn } from "../session";
import { toast } from "../ui/toast";
import { delegate } from "../core/delegate";

const PREFIX = "tm-veditor:";
const CODE = /^tm-veditor:b[0-9a-f]{16,32}$/i;
export const VENUE_POLL_MS = 2000;

export const isIdentityCode = (text: unknown): text is string => typeof text === "string" && CODE.test(text);

export function maskIdentityCode(payload: unknown): string {
  if (!isIdentityCode(payload)) return "编辑器身份码";
  const part = payload.slice(PREFIX.length);
  return `${PREFIX}${part.slice(0, 4)}…${part.slice(-4)} · 一次性 · 约 10 分钟有效`;
}

/** The code as an SVG QR picture (level M, one module of quiet zone), or "" when it cannot be drawn. */
export function renderIdentityQr(payload: string, px = 6): string {
  let size: number;
  let dark: (x: number, y: number) => boolean;
  try {
    const m = QRCode.create(payload, { errorCorrectionLevel: "M" }).modules;
    size = m.size;
    dark = (x, y) => !!m.get(y, x);
  } catch {
    return "";
  }
  const full = size + 2;
  let path = "";
  for (let y = 0; y < size; y++) for (let x = 0; x < size; x++) if (dark(x, y)) path += `M${x + 1} ${y + 1}h1v1h-1z`;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${full * px}" height="${full * px}" viewBox="0 0 ${full} ${full}" shape-rendering="crispEdges"><rect width="${full}" height="${full}" fill="#ffffff"></rect><path fill="#141614" d="${path}"></path></svg>`;
}

type Rec = Record<string, unknown>;
const rec = (v: unknown): Rec => (v && typeof v === "object" ? (v as Rec) : {});
const text = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");
const num = (v: unknown): number => (typeof v === "number" ? v : Number(text(v)) || 0);

export interface Unit {
  id: string;
  name: string;
}
export interface Grantor {
  granted_by_user_id?: number;
  granted_by_admin_id?: number;
  granted_by_name: string;
  granted_by_kind: string;
  source: string;
  units: Unit[];
  whole_venue: boolean;
}

function unitsOf(v: unknown): Unit[] {
  return Array.isArray(v) ? v.map((u) => ({ id: text(rec(u).id), name: text(rec(u).name) })) : [];
}

export function groupGrantors(venue: unknown): Grantor[] {
  const v = rec(venue);
  const venueUnits = unitsOf(v.units);
  let list: Grantor[];
  if (Array.isArray(v.grantors) && v.grantors.length > 0) {
    list = v.grantors.map((g) => {
      const r = rec(g);
      return {
        granted_by_user_id: num(r.granted_by_user_id),
        granted_by_admin_id: num(r.granted_by_admin_id),
        granted_by_name: text(r.granted_by_name),
        granted_by_kind: text(r.granted_by_kind),
        source: text(r.source),
        units: unitsOf(r.units),
        whole_venue: !!r.whole_venue,
      };
    });
  } else if (!Array.isArray(v.grants) || v.grants.length === 0) {
    list = [{ granted_by_name: "", granted_by_kind: "", source: "", units: venueUnits, whole_venue: !!v.whole_venue }];
  } else {
    const groups = new Map<string, Grantor>();
    for (const raw of v.grants) {
      const g = rec(raw);
      const user = num(g.granted_by_user_id);
      const admin = num(g.granted_by_admin_id);
      const key = user > 0 ? `u:${user}` : admin > 0 ? `a:${admin}` : "unknown";
      let group = groups.get(key);
      if (!group) {
        group = { granted_by_user_id: user, granted_by_admin_id: admin, granted_by_name: "", granted_by_kind: "", source: text(g.source), units: [], whole_venue: false };
        groups.set(key, group);
      }
      if (!group.granted_by_name && text(g.granted_by_name)) {
        group.granted_by_name = text(g.granted_by_name);
        group.granted_by_kind = text(g.granted_by_kind);
      }
      const unit = text(g.unit_id);
      if (!unit) group.whole_venue = true;
      else if (!group.units.some((u) => u.id === unit)) group.units.push({ id: unit, name: text(g.unit_name) || unit });
    }
    list = [...groups.values()];
  }
  return list.map((g) => (g.whole_venue && venueUnits.length > 0 ? { ...g, units: venueUnits } : g));
}

function grantorName(g: Grantor): string {
  const name = g.granted_by_name.trim();
  if (name) return name;
  if ((g.granted_by_user_id ?? 0) > 0) return `馆方用户 #${g.granted_by_user_id}`;
  if ((g.granted_by_admin_id ?? 0) > 0) return "后台管理员";
  return "未知授权方";
}

const KIND_LABEL: Record<string, string> = { admin: "后台", venue_staff: "馆方" };
const SOURCE_LABEL: Record<string, string> = { mini_scan: "扫码授权", mini: "手填授权", manual: "手填授权", admin: "后台授权" };

function badge(g: Grantor): string {
  const kind = Object.hasOwn(KIND_LABEL, g.granted_by_kind) ? KIND_LABEL[g.granted_by_kind] : "";
  const source = Object.hasOwn(SOURCE_LABEL, g.source) ? SOURCE_LABEL[g.source] : g.source || "授权";
  return [kind, source].filter(Boolean).join(" · ");
}

function scope(g: Grantor): SafeHtml {
  const names = g.units.map((u) => u.name || u.id || "场地");
  const list = html`${names.map((n) => html`<span class="venue-unit">${n}</span>`)}`;
  if (g.whole_venue) return names.length ? html`${list}<span class="muted">范围：全部场地（${names.length}）</span>` : html`<span class="muted">范围：全部场地</span>`;
  return names.length ? html`${list}<span class="muted">范围：${names.length} 片场地</span>` : html`<span class="muted">暂无场地片</span>`;
}

export function renderBoundVenues(venues: readonly unknown[], { compact = false } = {}): SafeHtml | "" {
  if (venues.length === 0) return "";
  return html`<div class="venue-bound${compact ? " venue-bound-compact" : ""}" data-testid="venue-bound"><h4>已绑定可用场馆</h4>${venues.map((venue) => {
    const v = rec(venue);
    return html`<div class="venue-item" data-testid="venue-item"><div class="venue-name">${text(v.venue_name) || `馆#${text(v.venue_complex_id)}`}</div>${groupGrantors(v).map(
      (g) => html`<div class="venue-grantor"><span>授权人：${grantorName(g)}</span><span class="badge">${badge(g)}</span><div class="venue-units">${scope(g)}</div></div>`,
    )}</div>`;
  })}</div>`;
}

export interface VenueManageView {
  venues: readonly unknown[];
  showQr: boolean;
  qrPayload: string;
  bindStatus: "" | "pending" | "answered";
  bindVenueName: string;
  /** The last offer failed (else an expanded body without a code is still waiting for one). */
  offerFailed?: boolean;
}

const SHOW = (label: string) => html`<button type="button" class="btn btn-primary btn-sm" data-act="venue-show" data-testid="btn-venue-show">${label}</button>`;

export function renderVenueManage(o: VenueManageView): SafeHtml {
  const bound = renderBoundVenues(o.venues);
  const expanded = o.bindStatus !== "answered" && (o.showQr || o.venues.length === 0);
  let add: SafeHtml;
  if (o.bindStatus === "answered") {
    add = html`<p data-testid="venue-confirmed">馆方已确认这是编辑器身份码，并完成授权${o.bindVenueName ? ` · 「${o.bindVenueName}」` : ""}</p>${SHOW("再出示身份码")}`;
  } else if (!o.qrPayload && !isLoggedIn()) {
    add = html`<p class="muted">登录云端后才能出示身份码。</p>${SHOW("出示身份码，让馆方绑定")}`;
  } else if (expanded && !isIdentityCode(o.qrPayload) && (o.offerFailed ?? true)) {
    add = html`<p class="error" data-testid="venue-offer-failed">身份码创建失败（场馆桥未通），请点「出示身份码」重试，勿使用明文账号码。</p>${SHOW("出示身份码，让馆方绑定")}`;
  } else if (!expanded || !isIdentityCode(o.qrPayload)) {
    add = html`${SHOW("出示身份码，让馆方绑定")}<p class="muted">馆方用小程序「视频编辑授权」扫码；码面无账号，登录后由服务端核对。</p>`;
  } else {
    add = html`<p data-testid="venue-waiting">等待馆方扫码并确认「来自 Korvane 编辑器」…</p>
  <div class="venue-qr" data-testid="venue-qr">${raw(renderIdentityQr(o.qrPayload))}</div>
  <p class="venue-code" data-testid="venue-code">${maskIdentityCode(o.qrPayload)}</p>
  <p class="muted">码面不含账号；仅馆方登录后才能解析。请用小程序「视频编辑授权」扫这个码。</p>
  <button type="button" class="btn btn-ghost btn-sm" data-act="venue-hide" data-testid="btn-venue-hide">收起身份码</button>`;
  }
  return html`<section class="venue-section"><h3>已绑定场地</h3>${bound || html`<p class="muted" data-testid="venue-none">还没有绑定场馆与场地。点下方出示身份码，让馆方用小程序扫码授权。</p>`}</section>
<section class="venue-section" data-testid="venue-add"><h3>添加绑定</h3>${add}</section>`;
}

async function loadVenues(): Promise<unknown[]> {
  try {
    return await cloudListVenueGrantVenues();
  } catch {
    return []; // polling failures read as none and are tried again
  }
}

let current: Scope | null = null;

/** Opens the sheet; it lives on its own scope, disposed when it closes or leaves the page. */
export function openVenueManage(): Scope {
  current?.dispose();
  const scope = createScope("venue-manage");
  current = scope;
  const overlay = document.createElement("div");
  overlay.className = "modal-backdrop venue-backdrop";
  overlay.setAttribute("data-testid", "venue-manage");
  setHtml(
    overlay,
    html`<div class="modal venue-sheet" role="dialog" aria-label="场地管理">
  <header class="modal-head"><h2 class="modal-title">场地管理</h2><span class="grow"></span>
    <button type="button" class="btn btn-ghost btn-sm" data-act="venue-refresh" data-testid="btn-venue-refresh">刷新</button>
    <button type="button" class="btn btn-ghost btn-sm" data-act="venue-close" data-testid="btn-venue-close">关闭</button></header>
  <div class="modal-body" data-venue-body></div>
</div>`,
  );
  const body = overlay.querySelector<HTMLElement>("[data-venue-body]")!;
  const st = { showQr: true, venues: [] as unknown[], token: "", code: "", bindStatus: "" as VenueManageView["bindStatus"], venueName: "", announced: false, failed: false };
  const paint = () =>
    setHtml(body, renderVenueManage({ venues: st.venues, showQr: st.showQr, qrPayload: st.code, bindStatus: st.bindStatus, bindVenueName: st.venueName, offerFailed: st.failed }));
  paint();
  st.showQr = false;
  scope.onDispose(() => {
    overlay.remove();
    if (current === scope) current = null;
  });
  document.body.appendChild(overlay);

  const confirm = (name: string) => {
    st.bindStatus = "answered";
    st.venueName = name;
    st.showQr = false;
    if (!st.announced) {
      st.announced = true;
      toast(name ? `馆方已确认编辑器身份并绑定「${name}」` : "馆方已确认编辑器身份并完成授权");
    }
  };

  const createOffer = async () => {
    try {
      const a = rec(await cloudCreateVenueBindOffer());
      const token = text(rec(a.offer).token);
      const code = text(a.qr_payload);
      if (!token || !code || !isIdentityCode(code)) throw new Error("绑定会话返回不完整");
      Object.assign(st, { token, code, failed: false, bindStatus: "pending", venueName: "", announced: false, showQr: true });
    } catch (err) {
      toast((err instanceof Error && err.message) || "创建身份码失败，请检查场馆桥", { kind: "error" });
      Object.assign(st, { token: "", code: "", showQr: false, bindStatus: "", failed: true });
    }
    if (!scope.disposed) paint();
  };

  const refresh = async () => {
    if (!overlay.isConnected) return scope.dispose();
    const before = st.venues.length;
    st.venues = await loadVenues();
    if (st.token && st.bindStatus !== "answered") {
      try {
        const o = rec(await cloudGetVenueBindOffer(st.token));
        const status = text(o.status) || text(rec(o.offer).status);
        if (status === "answered") {
          confirm(text(rec(o.offer).venue_name));
          st.venues = await loadVenues();
        }
      } catch {
        // tried again on the next tick
      }
    }
    if (st.bindStatus === "pending" && before === 0 && st.venues.length > 0) confirm(text(rec(st.venues[0]).venue_name));
    if (st.venues.length === 0 && st.bindStatus !== "answered" && st.token && st.code && !st.failed) st.showQr = true;
    if (!scope.disposed) paint();
  };

  // a press on the backdrop closes the sheet
  scope.listen(overlay, "click", (e) => {
    if (e.target === overlay) scope.dispose();
  });
  delegate(overlay, scope, {
    "venue-close": () => scope.dispose(),
    "venue-refresh": () => void refresh(),
    "venue-show": () => void createOffer(),
    "venue-hide": () => {
      st.showQr = false;
      paint();
    },
  });
  scope.interval(() => void refresh(), VENUE_POLL_MS);
  void (async () => {
    await refresh();
    if (st.venues.length === 0 && !scope.disposed) await createOffer();
  })();
  return scope;
}
