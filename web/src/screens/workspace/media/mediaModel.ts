// The media panel's arithmetic, kept apart from the DOM: labels from file names, the capture
// time and venue a video reads, the order after a drop, and the patch that sets a venue.
import type { MediaItem, Project } from "../../../backend/records";
import { formatDateTime } from "../../../ui/format";

type Loose = Record<string, unknown>;

const text = (o: unknown, ...keys: string[]): string => {
  if (!o || typeof o !== "object") return "";
  for (const k of keys) {
    const v = (o as Loose)[k];
    if (typeof v === "string" && v !== "") return v;
    if (typeof v === "number" && Number.isFinite(v)) return String(v);
  }
  return "";
};

export interface MediaLabel {
  fileName: string;
  camera: string;
  time: string;
  side: string;
  title: string;
  subtitle: string;
  badge: string;
}

export function mediaLabel(name: string): MediaLabel {
  const fileName = name.split(/[/\\]/).pop() || "未命名";
  const d = /^d\d+/i.exec(fileName);
  const camera = d ? d[0].toUpperCase() : fileName.replace(/\.[^.]*$/, "").slice(0, 8) || "CAM";
  const stamp = /_(\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})/.exec(fileName);
  const time = stamp ? `${stamp[2]}-${stamp[3]} ${stamp[4]}:${stamp[5]}` : "";
  const upper = camera.toUpperCase();
  const side = upper.includes("D09") ? "近端门向" : upper.includes("D14") ? "远端/侧路" : "监控";
  return { fileName, camera, time, side, title: `${camera} · ${side}`, subtitle: time || fileName, badge: camera.slice(0, 3) };
}

export function isDeferred(m: MediaItem | null | undefined): boolean {
  const o = m as Loose | null | undefined;
  return !!o && (o.videoDeferred === true || o.video_deferred === true);
}

export type CaptureSource = "editor" | "camera" | "";

export function effectiveCaptureTime(item: MediaItem | null, project: Project): { value: string; source: CaptureSource } {
  const own = text(item, "capturedAt", "captured_at") || text(project, "capturedAt", "captured_at");
  if (own) return { value: own, source: "editor" };
  const camera = text(item, "capturedAtCamera", "captured_at_camera");
  if (camera) return { value: camera, source: "camera" };
  return { value: "", source: "" };
}

export function venueIds(item: MediaItem | null, project: Project): { venue: number; unit: string } {
  const venue = Number(text(item, "venueComplexId", "venue_complex_id") || text(project, "venueComplexId", "venue_complex_id")) || 0;
  const unit = text(item, "unitId", "unit_id", "fieldId") || text(project, "unitId", "unit_id", "fieldId");
  return { venue: venue > 0 ? venue : 0, unit };
}

/** The hint beside the capture-time field. */
export function captureHint(item: MediaItem | null, project: Project): string {
  const { source } = effectiveCaptureTime(item, project);
  const base = source === "editor" ? "已指定" : source === "camera" ? "机内时间，可能不准" : "未设置";
  const camera = text(item, "capturedAtCamera", "captured_at_camera");
  return camera && source !== "editor" ? `${base} · 机内 ${formatDateTime(camera)}` : base;
}

const pad = (n: number) => String(n).padStart(2, "0");

/** A stored time as the value of a local date-and-time field (YYYY-MM-DDTHH:MM). */
export function captureFieldValue(value: string): string {
  if (!value) return "";
  const d = new Date(value);
  if (Number.isNaN(d.getTime())) return value.slice(0, 16);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

/** The field's value as a stored time: empty stays empty, a value that is no date stays as typed. */
export function captureFromField(value: string): string {
  if (!value) return "";
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? value : d.toISOString();
}

/** The order after dropping `dragged` on `target`'s row; null when nothing moves. */
export function reorderedNames(names: readonly string[], dragged: string, target: string): string[] | null {
  if (dragged === target) return null;
  const to = names.indexOf(target);
  if (to < 0 || !names.includes(dragged)) return null;
  const rest = names.filter((n) => n !== dragged);
  rest.splice(to, 0, dragged);
  return rest;
}

/** The arguments of a rename, or null when the answer changes nothing. */
export function renameArgs(id: string, from: string, answer: string | null): { id: string; from: string; to: string } | null {
  const to = (answer ?? "").trim();
  if (!to || to === from.trim()) return null;
  return { id, from, to };
}

export interface VenueGrant {
  venue_complex_id: number;
  venue_name: string;
  whole_venue: boolean;
  units: { id: string; name: string }[];
}

export interface VenueOptions {
  capturedAt?: string;
  capturedAtSource?: string;
  venueName?: string;
}

/**
 * The patch that gives the current video a venue, unit and capture time. The video's own
 * fields always take them; the project's venue and capture time, the fallback of every other
 * video, are written only while the project has none. A field cleared here reads empty: the
 * project's value, which would show through, goes too.
 */
export function venuePatch(
  project: Project,
  current: string,
  venueId: number,
  unitId: string,
  opts: VenueOptions,
  grants: readonly VenueGrant[],
): Record<string, unknown> {
  const venue = venueId > 0 ? Math.floor(venueId) : 0;
  const unit = venue ? String(unitId ?? "") : "";
  const name = opts.venueName || grants.find((g) => g.venue_complex_id === venue)?.venue_name || "";
  const item: Loose = { name: current, venueComplexId: venue || null, unitId: unit || null };
  const givesTime = opts.capturedAt !== undefined;
  if (givesTime) {
    item.capturedAt = opts.capturedAt || null;
    item.capturedAtSource = opts.capturedAtSource || null;
  }
  const patch: Record<string, unknown> = { media: [item] };
  const projectVenue = Number(text(project, "venueComplexId", "venue_complex_id")) > 0;
  if (venue && !projectVenue) {
    patch.venueComplexId = venue;
    patch.unitId = unit || null;
    patch.venueName = name || null;
  } else if (!venue && projectVenue) {
    Object.assign(patch, { venueComplexId: null, unitId: null, venueName: null });
  } else if (venue && !unit && text(project, "unitId", "unit_id")) {
    patch.unitId = null;
  }
  const projectTime = text(project, "capturedAt", "captured_at");
  if (givesTime && opts.capturedAt && !projectTime) patch.capturedAt = opts.capturedAt;
  else if (givesTime && !opts.capturedAt && projectTime) patch.capturedAt = null;
  return patch;
}

/** The grants as the venue choice reads them; malformed records are left out. */
export function readGrants(list: readonly unknown[]): VenueGrant[] {
  const out: VenueGrant[] = [];
  for (const g of list) {
    if (!g || typeof g !== "object") continue;
    const o = g as Loose;
    const id = Number(o.venue_complex_id);
    if (!(id > 0)) continue;
    const units = Array.isArray(o.units)
      ? o.units.flatMap((u) => (u && typeof u === "object" && text(u, "id") ? [{ id: text(u, "id"), name: text(u, "name") }] : []))
      : [];
    out.push({ venue_complex_id: id, venue_name: text(o, "venue_name"), whole_venue: o.whole_venue === true, units });
  }
  return out;
}

export function grantSignature(grants: readonly VenueGrant[]): string {
  return grants
    .map((g) => `${g.venue_complex_id}:${g.whole_venue ? "w" : g.units.length}`)
    .sort()
    .join("|");
}

export function venueLabel(grants: readonly VenueGrant[], venue: number, unit: string): string {
  if (!venue) return "未指定";
  const g = grants.find((x) => x.venue_complex_id === venue);
  const vName = g?.venue_name || `馆#${venue}`;
  if (!unit) return `${vName} · 总相册`;
  return `${vName} · ${g?.units.find((u) => u.id === unit)?.name || unit}`;
}
