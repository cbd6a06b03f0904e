// What a merged export sends besides the clips: the cover title drawn into its PNG and stored in
// the project, where the engine reads it through the path the plan names.
import type { ExportAsset } from "../../../backend/records";
import { errorText } from "../../../core/applog";
import { renderCoverTitlePng, type RenderHost } from "./cover";
import type { ExportDoc } from "./doc";

export const COVER_ASSET_NAME = "cover_title.png";

export interface AssetHost {
  render: RenderHost;
  save(arg: { id: string; name: string; dataUrl: string }): Promise<ExportAsset>;
}

export type CoverAsset = { ok: true; png: string } | { ok: false; message: string };

/**
 * The stored cover PNG's path (else its project-relative name) for a merged export with the cover
 * on; "" when there is nothing to draw or no drawing surface. A failed drawing or save ends it.
 */
export async function coverAsset(projectId: string, doc: ExportDoc, host: AssetHost): Promise<CoverAsset> {
  if (doc.exportMode !== "merge") return { ok: true, png: "" };
  const cover = doc.coverTitle;
  if (!cover.enabled || cover.elements.length === 0) return { ok: true, png: "" };
  let dataUrl: string | null;
  try {
    dataUrl = await renderCoverTitlePng(cover, host.render);
  } catch (err) {
    return { ok: false, message: `封面标题渲染失败：${errorText(err)}` };
  }
  if (!dataUrl) return { ok: true, png: "" };
  try {
    const saved = await host.save({ id: projectId, name: COVER_ASSET_NAME, dataUrl });
    return { ok: true, png: saved.path || saved.rel || "" };
  } catch (err) {
    return { ok: false, message: `封面标题保存失败：${errorText(err)}` };
  }
}
