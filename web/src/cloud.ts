// The cloud client. Until it is connected, signing in reports that the cloud is
// not available; everything local works without it.

export const CLOUD_NOT_READY = "云端服务暂未开放，请先使用本机模式";

export async function cloudLogin(_userName: string, _password: string): Promise<Record<string, unknown>> {
  throw new Error(CLOUD_NOT_READY);
}

/** Nothing to tell the service while it is not connected; the caller clears the session. */
export async function cloudLogout(): Promise<void> {}
