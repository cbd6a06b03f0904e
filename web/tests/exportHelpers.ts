import { expect, vi } from "vitest";
import type { Workspace } from "../src/screens/workspace/context";
import { startExport } from "../src/screens/workspace/export/start";

/** Starts the export and answers its confirmation with 开始导出. */
export async function startAndConfirm(ws: Workspace): Promise<void> {
  const done = startExport(ws);
  await vi.waitFor(() => expect(document.querySelector('[data-testid="btn-export-confirm-start"]')).not.toBeNull());
  (document.querySelector('[data-testid="btn-export-confirm-start"]') as HTMLElement).click();
  await done;
}
