// Mounting a cloud project: a local shell project linked to the cloud key, opened in the
// workspace. One mount per key at a time, and a key already linked opens its project.
import { errorText } from "../../core/applog";
import { api } from "../../backend/bridge";
import type { Project } from "../../backend/records";
import { textField } from "../../cloud/envelope";
import { cloudGetProject } from "../../cloud/services";
import type { Navigate } from "../../core/screen";
import type { Scope } from "../../core/scope";
import { runExpect, type ExpectProfile } from "../../ui/expect";
import { toast } from "../../ui/toast";
import { mountedProject } from "./cloudRail";
import { ensureLocal, homeSnapshot, invalidateLocal } from "./homeStore";

export const MOUNT_PROFILE: ExpectProfile = {
  title: "挂载云端工程",
  expectMs: 20_000,
  expectLabel: "拉取工程信息并在本机建壳",
  steps: [
    { id: "fetch", label: "读取云端工程" },
    { id: "create", label: "本机建壳并关联" },
    { id: "open", label: "进入工作台" },
  ],
};

export const MOUNT_NOTE = "云端挂载：标定只需封面帧；扫描/导出再按本机或节点";

const mounting = new Map<string, Promise<void>>();

async function linkedProject(key: string): Promise<Project | undefined> {
  return mountedProject(homeSnapshot(), key) ?? (await ensureLocal(), mountedProject(homeSnapshot(), key));
}

// The shell is only worth keeping once it carries the link: otherwise it goes to the trash,
// so a retry does not leave an unlinked copy behind.
async function createLinked(name: string, key: string): Promise<Project> {
  const created = await api.createProject({ name, cameraType: "fixed", goalSides: "both", mediaPaths: [] });
  try {
    const linked = await api.updateProject({
      id: created.id,
      patch: { cloudProjectKey: key, cloudLinkedAt: new Date().toISOString(), note: MOUNT_NOTE },
    });
    if (!linked) throw new Error("本机项目关联云端工程失败");
    return linked;
  } catch (err) {
    try {
      await api.deleteProject(created.id);
    } catch (cleanup) {
      toast(errorText(cleanup), { kind: "error" });
    } finally {
      invalidateLocal();
      void ensureLocal({ force: true });
    }
    throw err;
  }
}

async function mount(container: HTMLElement, navigate: Navigate, key: string, scope?: Scope): Promise<void> {
  const existing = await linkedProject(key);
  if (existing) {
    toast("打开已挂载的本机项目");
    await navigate("workspace", { projectId: existing.id, cloudKey: key });
    return;
  }
  const panel = runExpect(container, MOUNT_PROFILE, { mode: "modal", scope });
  try {
    panel.setStep("fetch", "正在读取云端工程…");
    const cloud = await cloudGetProject(key);
    const name = textField(cloud, "name") || textField(cloud, "title") || key;
    panel.setStep("create", "在本机创建关联项目…");
    const project = await createLinked(name, key);
    invalidateLocal();
    await ensureLocal({ force: true });
    panel.setStep("open", "正在打开工作台…");
    toast("已挂载。导入本机素材或稍后用节点；标定只需能看清门框的一帧");
    panel.stop();
    await navigate("workspace", { projectId: project.id, cloudKey: key });
  } catch (err) {
    panel.stop();
    toast(errorText(err), { kind: "error" });
  }
}

/** Opens the local project mounted on `key`, mounting it first when there is none. */
export function mountCloudProject(container: HTMLElement, navigate: Navigate, key: string, scope?: Scope): Promise<void> {
  const running = mounting.get(key);
  if (running) return running;
  const run = mount(container, navigate, key, scope).finally(() => mounting.delete(key));
  mounting.set(key, run);
  return run;
}
