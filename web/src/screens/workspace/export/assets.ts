// What a merged export sends besides the clips: the cover title drawn into its PNG, in the shape of
// the picture it lies on, and stored in the project, where the engine reads it through the path
// the plan names.
import type { ExportAsset } from "../../../backend/records";
import { errorText } from "../../../core/applog";
import { renderCoverTitlePng, type RenderHost } from "./cover";
import type { ExportDoc } from "./doc";
import type { PictureSize } from "./watermark";

export const COVER_ASSET_NAME = "cover_title.png";

export interface AssetHost {
  render: RenderHost;
  save(arg: { id: string; name: string; dataUrl: string }): Promise<ExportAsset>;
}

export type CoverAsset = { ok: true; png: string } | { ok: false; message: string };

/** The cover PNG's width; its height follows the picture's shape. */
export const COVER_PNG_WIDTH = 1280;

/**
 * The size the cover is drawn at: 1280 px wide and as tall as the picture's shape (1280 × 720
 * until a still reports one). The engine lays the PNG over the whole film, so a PNG of another
 * shape would stretch the title (a quarter narrower on a 4:3 camera's picture).
 */
export function coverPngSize(picture: PictureSize | null): { width: number; height: number } {
  const ok = !!picture && picture.width > 0 && picture.height > 0;
  const height = ok ? Math.max(2, 2 * Math.round((COVER_PNG_WIDTH * picture.height) / picture.width / 2)) : 720;
  return { width: COVER_PNG_WIDTH, height };
}

/**
 * The stored cover PNG's path (else its project-relative name) for a merged export with the cover
 * on; "" when there is nothing to draw or no drawing surface. A failed drawing or save ends it.
 */
export async function coverAsset(projectId: string, doc: ExportDoc, host: AssetHost, picture: PictureSize | null = null): Promise<CoverAsset> {
  if (doc.exportMode !== "merge") return { ok: true, png: "" };
  const cover = doc.coverTitle;
  if (!cover.enabled || cover.elements.length === 0) return { ok: true, png: "" };
  let dataUrl: string | null;
  try {
    const size = coverPngSize(picture);
    dataUrl = await renderCoverTitlePng(cover, host.render, size.width, size.height);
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
