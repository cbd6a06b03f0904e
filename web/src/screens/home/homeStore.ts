// The home screen's store: the local project list at once, the environment check, the
// user record and the cloud project list when the page is idle. Each kind of load is
// single-flight, and background loading stops as soon as home is left, so opening a
// project never waits behind it.
import { errorText, logBiz } from "../../core/applog";
import { Emitter } from "../../core/event";
import { api } from "../../backend/bridge";
import type { EnvCheck, Project } from "../../backend/records";
import { cloudFetchMe, cloudListProjects } from "../../cloud/services";
import { isLoggedIn, ownerChanged, sessionChanges, sessionOwner } from "../../session";

export type LoadStatus = "idle" | "loading" | "ok" | "error";
export type CloudStatus = LoadStatus | "skipped";

export interface HomeFields {
  env: EnvCheck | null;
  envStatus: LoadStatus;
  localProjects: Project[] | null;
  localStatus: LoadStatus;
  localError: string;
  cloudProjects: unknown[] | null;
  cloudStatus: CloudStatus;
  cloudError: string;
  homeMounted: boolean;
  localReady: boolean;
  cloudSyncedAt: number;
  meSyncedAt: number;
}

export type HomeListener = (fields: HomeFields, reason: string) => void;

export const ENV_CACHE_KEY = "kv_env_cache_v1";
export const ENV_CACHE_TTL_MS = 86_400_000;
export const CLOUD_TTL_MS = 300_000;

function readEnvCache(): EnvCheck | null {
  try {
    const raw = localStorage.getItem(ENV_CACHE_KEY);
    if (!raw) return null;
    const rec = JSON.parse(raw) as { at?: unknown; env?: unknown } | null;
    if (!rec || typeof rec.at !== "number" || !rec.env || typeof rec.env !== "object") return null;
    const age = Date.now() - rec.at;
    return age >= 0 && age < ENV_CACHE_TTL_MS ? (rec.env as EnvCheck) : null;
  } catch {
    return null;
  }
}

function writeEnvCache(env: EnvCheck): void {
  try {
    localStorage.setItem(ENV_CACHE_KEY, JSON.stringify({ at: Date.now(), env }));
  } catch (err) {
    logBiz("homeStore", "envCacheWrite", `环境检测缓存写入失败：${errorText(err)}`);
  }
}

const cached = readEnvCache();
const state: HomeFields = {
  env: cached,
  envStatus: cached ? "ok" : "idle",
  localProjects: null,
  localStatus: "idle",
  localError: "",
  cloudProjects: null,
  cloudStatus: "idle",
  cloudError: "",
  homeMounted: false,
  localReady: false,
  cloudSyncedAt: 0,
  meSyncedAt: 0,
};

let envFlight: Promise<EnvCheck | null> | null = null;
let localFlight: Promise<Project[]> | null = null;
let cloudFlight: Promise<unknown[] | null> | null = null;
let meFlight: Promise<unknown> | null = null;
// Answers that come back after the session passed to someone else are dropped.
let cloudGen = 0;
let paused = false;
const idleTasks = new Set<() => void>();
// a listener's fault is its own
const changes = new Emitter<{ fields: HomeFields; reason: string }>(() => {});

export function homeSnapshot(): HomeFields {
  return { ...state };
}

export function subscribe(listener: HomeListener): () => void {
  return changes.on(({ fields, reason }) => listener(fields, reason));
}

function notify(reason: string): void {
  changes.emit({ fields: homeSnapshot(), reason });
}

/** The home frame exists in its pane: the pane carries the mark the home screen sets after drawing. */
export function isHomeMounted(pane?: Element): boolean {
  return pane ? pane.getAttribute("data-home-alive") === "1" : state.homeMounted;
}

export function setHomeMounted(flag: boolean): void {
  state.homeMounted = flag;
}

function homeVisible(): boolean {
  const pane = document.getElementById("pane-home");
  return !!pane && !pane.hidden;
}

const background = () => !paused && homeVisible();

export function isHomeSyncPaused(): boolean {
  return paused;
}

function cancelIdleTasks(): void {
  for (const cancel of idleTasks) cancel();
  idleTasks.clear();
}

export function pauseHomeSync(reason = "leave-home"): void {
  if (!paused) logBiz("homeStore", "pause", `暂停首页后台同步（${reason}）`, { reason });
  paused = true;
  cancelIdleTasks();
}

export function resumeHomeSync(): void {
  if (paused) logBiz("homeStore", "resume", "恢复首页后台同步");
  paused = false;
}

function scheduleIdle(task: () => void, timeoutMs: number, fallbackMs: number): void {
  let cancel: () => void;
  const run = () => {
    idleTasks.delete(cancel);
    task();
  };
  if (typeof requestIdleCallback === "function") {
    const handle = requestIdleCallback(run, { timeout: timeoutMs });
    cancel = () => cancelIdleCallback(handle);
  } else {
    const handle = setTimeout(run, fallbackMs);
    cancel = () => clearTimeout(handle);
  }
  idleTasks.add(cancel);
}

export function ensureEnv({ force = false } = {}): Promise<EnvCheck | null> {
  if (!force && state.env && state.envStatus === "ok") {
    logBiz("homeStore", "envCached", "命中内存/磁盘缓存，跳过 checkEnv（不挡首页）");
    return Promise.resolve(state.env);
  }
  if (!force) {
    const disk = readEnvCache();
    if (disk) {
      state.env = disk;
      state.envStatus = "ok";
      notify("env:ok");
      return Promise.resolve(disk);
    }
    if (!background()) return Promise.resolve(state.env);
  }
  if (envFlight) return envFlight;
  const hadGood = !!state.env && state.envStatus === "ok";
  if (!hadGood) {
    state.envStatus = "loading";
    notify("env:loading");
  }
  envFlight = api.checkEnv().then(
    (env) => {
      state.env = env;
      state.envStatus = "ok";
      writeEnvCache(env);
      notify("env:ok");
      logBiz("homeStore", "envDone", `环境检测完成 blockers=${env?.blockers ?? 0}`);
      return env;
    },
    (err: unknown) => {
      if (!hadGood) {
        const detail = errorText(err);
        state.env = { ok: false, blockers: 1, checks: [{ id: "env", ok: false, level: "block", label: "环境检测", detail }] };
        state.envStatus = "error";
        notify("env:error");
      }
      return state.env;
    },
  ).finally(() => {
    envFlight = null;
  });
  return envFlight;
}

/** `quiet`: a list already shown stays shown while it is read again (no loading state). */
export function ensureLocal({ force = false, quiet = false } = {}): Promise<Project[]> {
  if (!force && state.localProjects && state.localStatus === "ok") return Promise.resolve(state.localProjects);
  if (localFlight) return localFlight;
  if (!(quiet && state.localProjects && state.localStatus === "ok")) {
    state.localStatus = "loading";
    notify("local:loading");
  }
  localFlight = api.listProjects().then(
    (list) => {
      state.localProjects = Array.isArray(list) ? list : [];
      state.localError = "";
      state.localStatus = "ok";
      state.localReady = true;
      notify("local:ok");
      return state.localProjects;
    },
    (err: unknown) => {
      state.localProjects = state.localProjects ?? [];
      state.localError = errorText(err);
      state.localStatus = "error";
      notify("local:error");
      return state.localProjects;
    },
  ).finally(() => {
    localFlight = null;
  });
  return localFlight;
}

export function syncCloud({ force = false, silent = false } = {}): Promise<unknown[] | null> {
  if (!isLoggedIn()) {
    state.cloudStatus = "skipped";
    state.cloudError = "";
    notify("cloud:skipped");
    return Promise.resolve(null);
  }
  if (!force && !background() && !cloudFlight) return Promise.resolve(state.cloudProjects);
  const hasList = state.cloudStatus === "ok" && !!state.cloudProjects;
  const age = state.cloudSyncedAt ? Date.now() - state.cloudSyncedAt : Infinity;
  if (!force && hasList && !cloudFlight) {
    if (age < CLOUD_TTL_MS) {
      logBiz("homeStore", "cloudCached", `命中云端缓存 ${state.cloudProjects?.length ?? 0} 个（TTL ${Math.round(age / 1000)}s < 300s）`);
      return Promise.resolve(state.cloudProjects);
    }
    if (!silent) return Promise.resolve(state.cloudProjects);
  }
  if (cloudFlight) return cloudFlight;
  if (silent && hasList) logBiz("homeStore", "cloudSilent", "静默刷新云端工程（保留当前列表，不进 loading）");
  else {
    state.cloudStatus = "loading";
    notify("cloud:loading");
  }
  const gen = cloudGen;
  cloudFlight = cloudListProjects().then(
    (list) => {
      if (gen !== cloudGen) return state.cloudProjects;
      state.cloudProjects = Array.isArray(list) ? list : [];
      state.cloudError = "";
      state.cloudStatus = "ok";
      state.cloudSyncedAt = Date.now();
      notify("cloud:ok");
      return state.cloudProjects;
    },
    (err: unknown) => {
      if (gen !== cloudGen) return state.cloudProjects;
      state.cloudError = errorText(err);
      if (state.cloudProjects) {
        state.cloudStatus = "ok";
        notify("cloud:ok");
      } else {
        state.cloudStatus = "error";
        notify("cloud:error");
      }
      return state.cloudProjects;
    },
  );
  const flight = cloudFlight;
  void flight.finally(() => {
    if (cloudFlight === flight) cloudFlight = null;
  });
  return flight;
}

export function warmSession({ force = false } = {}): Promise<unknown> {
  if (!isLoggedIn()) return Promise.resolve(null);
  if (!force && !background() && !meFlight) return Promise.resolve(null);
  if (!force && state.meSyncedAt && Date.now() - state.meSyncedAt < CLOUD_TTL_MS && !meFlight) return Promise.resolve(null);
  if (meFlight) return meFlight;
  const gen = cloudGen;
  meFlight = cloudFetchMe().then(
    (user) => {
      if (gen === cloudGen) state.meSyncedAt = Date.now();
      return user;
    },
    (err: unknown) => {
      logBiz("homeStore", "meFailed", `读取账号信息失败：${errorText(err)}`);
      return null;
    },
  );
  const flight = meFlight;
  void flight.finally(() => {
    if (meFlight === flight) meFlight = null;
  });
  return flight;
}

export function invalidateLocal(): void {
  state.localStatus = "idle";
  localFlight = null;
}

export function invalidateCloud(): void {
  state.cloudStatus = "idle";
  cloudFlight = null;
}

// Another account sees nothing of the last one's: a change of user forgets the cloud list and
// the user record; home loads the new account's list as soon as it shows, not when idle.
let owner = sessionOwner();
let cloudDropped = false;
sessionChanges.on(() => {
  const next = sessionOwner();
  const changed = ownerChanged(owner, next);
  owner = next;
  if (!changed) return;
  cloudGen++;
  cloudFlight = null;
  meFlight = null;
  state.cloudProjects = null;
  state.cloudError = "";
  state.cloudSyncedAt = 0;
  state.meSyncedAt = 0;
  cloudDropped = true;
  state.cloudStatus = isLoggedIn() ? "idle" : "skipped";
  if (!isLoggedIn()) notify("cloud:skipped");
});

function reloadDroppedCloud(): void {
  if (!cloudDropped) return;
  cloudDropped = false;
  if (isLoggedIn()) void syncCloud({ force: true });
}

/** The first load after a full render of the home frame. */
export function bootstrap(): void {
  paused = false;
  cancelIdleTasks();
  void ensureLocal();
  reloadDroppedCloud();
  scheduleIdle(() => {
    if (!background()) return;
    void warmSession();
    void syncCloud();
  }, 12_000, 4_000);
  scheduleIdle(() => {
    if (background()) void ensureEnv();
  }, 16_000, 6_000);
}

/** The refresh when the user comes back to a kept-alive home frame. */
export function softSync(): void {
  resumeHomeSync();
  reloadDroppedCloud();
  // the workspace may have changed a project's media or name: the cards follow
  void ensureLocal({ force: true, quiet: true });
  if (state.meSyncedAt && state.cloudProjects) {
    const s = (t: number) => Math.round((Date.now() - t) / 1000);
    logBiz("homeStore", "softSkip", `回首页跳过网络（已有 me + 云端 ${state.cloudProjects.length} 个，年龄 ${s(state.meSyncedAt)}s / ${s(state.cloudSyncedAt)}s）`);
    return;
  }
  if (!state.meSyncedAt) void warmSession();
  if (isLoggedIn() && !state.cloudProjects) void syncCloud({ silent: true });
}
