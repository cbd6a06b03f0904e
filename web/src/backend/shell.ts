// Thin access to the script interface that the desktop shell injects.

function shell(): KvShell {
  const s = window.__KV_SHELL__;
  if (!s) throw new Error("桌面外壳接口不可用");
  return s;
}

export function invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
  return shell().invoke(cmd, args);
}

export function listen(event: string, handler: (e: { event: string; payload: unknown }) => void): Promise<() => void> {
  return shell().listen(event, handler);
}

export function currentWindow(): KvShellWindow {
  return shell().window;
}
