// The ignore mask as one bit per frame pixel, painted here rather than by the canvas so that
// what is saved is exactly what is shown: hard-edged brush discs, even-odd lasso fills, the
// white-on-black PNG pixels, the red tint shown over the still, and run-length snapshots for
// the undo history. No DOM here.

import type { Point } from "./geometry";

export interface MaskBits {
  w: number;
  h: number;
  /** 1 = ignore, row by row. */
  bits: Uint8Array;
}

/** Run lengths of alternating 0 and 1 pixels, beginning with 0 (a first run may be empty). */
export interface MaskSnapshot {
  w: number;
  h: number;
  runs: Uint32Array;
}

/** Red tint over the still for pixels to ignore, as canvas pixel data. */
export const PAINT_RGBA: readonly [number, number, number, number] = [255, 107, 107, 102];

export const BRUSH_MIN = 4;
export const BRUSH_SLIDER_MAX = 120;
export const BRUSH_TYPED_MAX = 160;
export const BRUSH_DEFAULT = 24;

/** A typed brush radius: rounded, clamped to 4..160, a non-number gives 4. */
export function brushRadius(value: unknown): number {
  const n = typeof value === "number" ? value : Number(String(value ?? "").trim() || NaN);
  if (!Number.isFinite(n)) return BRUSH_MIN;
  return Math.min(BRUSH_TYPED_MAX, Math.max(BRUSH_MIN, Math.round(n)));
}

export function emptyMask(w: number, h: number): MaskBits {
  const W = Math.max(0, Math.round(w));
  const H = Math.max(0, Math.round(h));
  return { w: W, h: H, bits: new Uint8Array(W * H) };
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** Sets (or clears) every pixel whose centre lies within `r` of (cx, cy); answers the touched rectangle. */
export function paintDisc(m: MaskBits, cx: number, cy: number, r: number, on: boolean): Rect | null {
  const x0 = Math.max(0, Math.floor(cx - r));
  const x1 = Math.min(m.w - 1, Math.ceil(cx + r));
  const y0 = Math.max(0, Math.floor(cy - r));
  const y1 = Math.min(m.h - 1, Math.ceil(cy + r));
  if (x1 < x0 || y1 < y0) return null;
  const v = on ? 1 : 0;
  const r2 = r * r;
  for (let y = y0; y <= y1; y++) {
    const dy = y + 0.5 - cy;
    const row = y * m.w;
    for (let x = x0; x <= x1; x++) {
      const dx = x + 0.5 - cx;
      if (dx * dx + dy * dy <= r2) m.bits[row + x] = v;
    }
  }
  return { x: x0, y: y0, w: x1 - x0 + 1, h: y1 - y0 + 1 };
}

/** Sets (or clears) the pixels whose centres lie inside the ring by the even-odd rule. */
export function fillRing(m: MaskBits, ring: readonly Point[], on: boolean): void {
  if (ring.length < 3) return;
  const v = on ? 1 : 0;
  const ys = ring.map((p) => p[1]);
  const y0 = Math.max(0, Math.floor(Math.min(...ys)));
  const y1 = Math.min(m.h - 1, Math.ceil(Math.max(...ys)));
  const xs: number[] = [];
  for (let y = y0; y <= y1; y++) {
    const cy = y + 0.5;
    xs.length = 0;
    for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) {
      const [ax, ay] = ring[i];
      const [bx, by] = ring[j];
      if (ay > cy !== by > cy) xs.push(ax + ((cy - ay) * (bx - ax)) / (by - ay));
    }
    xs.sort((a, b) => a - b);
    const row = y * m.w;
    for (let k = 0; k + 1 < xs.length; k += 2) {
      // pixel x is inside when its centre x + 0.5 lies in [xs[k], xs[k+1])
      const from = Math.max(0, Math.ceil(xs[k] - 0.5));
      const to = Math.min(m.w - 1, Math.ceil(xs[k + 1] - 0.5) - 1);
      for (let x = from; x <= to; x++) m.bits[row + x] = v;
    }
  }
}

/** The share of the pixels inside the rings (taken together) that the mask marks to ignore; 0 when the rings hold none. */
export function coveredShare(m: MaskBits, rings: readonly (readonly Point[])[]): number {
  const area = emptyMask(m.w, m.h);
  for (const ring of rings) fillRing(area, ring, true);
  let inside = 0;
  let covered = 0;
  for (let i = 0; i < area.bits.length; i++) {
    if (!area.bits[i]) continue;
    inside++;
    covered += m.bits[i];
  }
  return inside ? covered / inside : 0;
}

/** The mask file's pixels: opaque white to ignore, opaque black to scan. */
export function maskFilePixels(m: MaskBits): Uint8ClampedArray<ArrayBuffer> {
  const out = new Uint8ClampedArray(m.w * m.h * 4);
  for (let i = 0; i < m.bits.length; i++) {
    const v = m.bits[i] ? 255 : 0;
    out[i * 4] = v;
    out[i * 4 + 1] = v;
    out[i * 4 + 2] = v;
    out[i * 4 + 3] = 255;
  }
  return out;
}

/** The tint shown over the still: the paint colour where set, transparent elsewhere. */
export function tintPixels(m: MaskBits, rect: Rect = { x: 0, y: 0, w: m.w, h: m.h }): Uint8ClampedArray<ArrayBuffer> {
  const out = new Uint8ClampedArray(rect.w * rect.h * 4);
  for (let y = 0; y < rect.h; y++) {
    const src = (rect.y + y) * m.w + rect.x;
    const dst = y * rect.w * 4;
    for (let x = 0; x < rect.w; x++) {
      if (!m.bits[src + x]) continue;
      const o = dst + x * 4;
      out[o] = PAINT_RGBA[0];
      out[o + 1] = PAINT_RGBA[1];
      out[o + 2] = PAINT_RGBA[2];
      out[o + 3] = PAINT_RGBA[3];
    }
  }
  return out;
}

/** A saved mask decoded to RGBA at the frame size: red above 127 marks a pixel to ignore. */
export function maskFromFilePixels(data: Uint8ClampedArray, w: number, h: number): MaskBits {
  const m = emptyMask(w, h);
  for (let i = 0; i < m.bits.length; i++) m.bits[i] = data[i * 4] > 127 ? 1 : 0;
  return m;
}

/** Nearest-neighbour copy at another size, so unsaved strokes follow a new still. */
export function resampleMask(m: MaskBits, w: number, h: number): MaskBits {
  const out = emptyMask(w, h);
  if (m.w === 0 || m.h === 0) return out;
  for (let y = 0; y < out.h; y++) {
    const sy = Math.min(m.h - 1, Math.floor(((y + 0.5) * m.h) / out.h));
    for (let x = 0; x < out.w; x++) {
      const sx = Math.min(m.w - 1, Math.floor(((x + 0.5) * m.w) / out.w));
      out.bits[y * out.w + x] = m.bits[sy * m.w + sx];
    }
  }
  return out;
}

export function snapshotOf(m: MaskBits): MaskSnapshot {
  const runs: number[] = [];
  let value = 0;
  let length = 0;
  for (let i = 0; i < m.bits.length; i++) {
    if (m.bits[i] === value) length++;
    else {
      runs.push(length);
      value = m.bits[i];
      length = 1;
    }
  }
  runs.push(length);
  return { w: m.w, h: m.h, runs: Uint32Array.from(runs) };
}

export function maskOf(s: MaskSnapshot): MaskBits {
  const m = emptyMask(s.w, s.h);
  let at = 0;
  let value = 0;
  for (const run of s.runs) {
    if (value) m.bits.fill(1, at, at + run);
    at += run;
    value ^= 1;
  }
  return m;
}

export function snapshotBytes(s: MaskSnapshot): number {
  return s.runs.byteLength;
}

/** The mask history's byte budget for its undo and redo snapshots (run-length, so a typical mask is a few KB). */
export const MASK_HISTORY_BYTES = 48 * 1024 * 1024;
export const MASK_HISTORY_LIMIT = 24;
export const ROI_HISTORY_LIMIT = 40;
