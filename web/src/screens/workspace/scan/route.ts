// Where a scan runs: the local engine, a server node, or nowhere (with the reason).
import type { EnvCheck } from "../../../backend/records";
import type { ScanTarget } from "../../../core/settingsStore";
import type { NodeProbe } from "../../../cloud/services";

export type ScanRouteName = "local" | "cloud" | "blocked";

export interface ScanRoute {
  route: ScanRouteName;
  label: string;
  detail: string;
  canStart: boolean;
  localOk: boolean;
  prefer: ScanTarget;
  /** The node probe's answer (server decisions only). */
  nodes?: NodeProbe;
}

function reasonsOf(env: EnvCheck | null): string {
  const failing = (env?.checks ?? []).filter((c) => c && c.ok === false).slice(0, 3);
  return failing.length ? failing.map((c) => c.label).join("、") : "本机环境未就绪";
}

/** Whether the decision needs the node probe: the server is chosen, or "auto" falls back to it. */
export function needsNodeProbe(env: EnvCheck | null, prefer: ScanTarget, signedIn: boolean): boolean {
  if (!signedIn) return false;
  const localOk = !!env && env.ok === true && env.blockers === 0;
  return prefer === "server" || (prefer === "auto" && !localOk);
}

/** The decision from the environment check, the sign-in and the node probe (when it was asked). */
export function decideScanRoute(env: EnvCheck | null, prefer: ScanTarget, signedIn: boolean, probe: NodeProbe | null = null): ScanRoute {
  const localOk = !!env && env.ok === true && env.blockers === 0;
  const reasons = reasonsOf(env);
  const local = (): ScanRoute => ({
    route: "local",
    label: "本机引擎",
    detail: localOk ? "环境就绪，将在本机扫描" : reasons,
    canStart: localOk,
    localOk,
    prefer,
  });
  const server = (): ScanRoute => {
    if (!signedIn) return { route: "blocked", label: "需登录后用服务器", detail: "未登录。请先登录云端账号，或改选「本机」扫描。", canStart: false, localOk, prefer };
    if (probe?.ok && probe.canDetect) {
      return { route: "cloud", label: "服务器节点", detail: probe.hint || "将自动上传素材并下单到云端 detect 节点", canStart: true, localOk, prefer, nodes: probe };
    }
    const detail = probe && !probe.ok ? `云端探测失败：${probe.error ?? ""}` : "暂无可用 detect 节点。可改选本机，或稍后再试。";
    return { route: "blocked", label: "服务器暂不可用", detail, canStart: false, localOk, prefer, nodes: probe ?? undefined };
  };
  if (prefer === "local") {
    return localOk
      ? local()
      : { route: "blocked", label: "本机不可用", detail: `${reasons}。可改选「服务器」或「自动」，或装好本机 Python/OpenCV/ffmpeg。`, canStart: false, localOk: false, prefer };
  }
  if (prefer === "server") return server();
  if (localOk) return local();
  if (signedIn) return server();
  return { route: "blocked", label: "需登录或装本机配套", detail: `${reasons}。可装好本机 Python/OpenCV/ffmpeg，或登录后改用服务器节点。`, canStart: false, localOk: false, prefer };
}

const MANUAL: Record<ScanTarget, string> = { local: "（已选手动：本机）", server: "（已选手动：服务器）", auto: "（已选手动：自动）" };

/** The banner's level and first line. */
export function routeBanner(r: ScanRoute): { level: "ok" | "warn" | "block"; title: string } {
  const level = r.route === "local" ? "ok" : r.route === "cloud" ? "warn" : "block";
  return { level, title: `扫描路由 · ${r.label}${r.prefer === "auto" ? "" : MANUAL[r.prefer]}` };
}
