// The one test every module uses for "inside the desktop shell", fixed at load.
export const isDesktopShell: boolean =
  typeof window !== "undefined" && (!!window.__KV_SHELL__ || !!window.__KV_SHELL_INTERNALS__);

type ShellModule = typeof import("./shell");
let shellModule: Promise<ShellModule> | undefined;

/** The shell's script interface, loaded on first use. */
export function loadShell(): Promise<ShellModule> {
  if (!shellModule) {
    shellModule = import("./shell").catch((err) => {
      shellModule = undefined;
      throw err;
    });
  }
  return shellModule;
}
