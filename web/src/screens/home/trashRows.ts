// The rows of both trashes as the trash views show them: the back end's local entries and the
// service's cloud records made one shape, the days each has left, and the groups by kind (no DOM).
import type { TrashEntry } from "../../backend/records";
import { isObject, textField } from "../../cloud/envelope";

export const TTL_DAYS = 30;
export const DAY_MS = 86_400_000;

export type TrashRail = "local" | "cloud";

export interface TrashRow {
  id: string;
  kind: string;
  name: string;
  deletedAt: string;
  expiresAt: string;
  daysLeft: number;
  meta: Record<string, unknown>;
  rail: TrashRail;
}

const KIND_LABEL: Record<string, string> = { project: "项目", media: "素材", kit: "套件" };
const GROUP_ORDER = ["project", "media", "kit"] as const;

export function kindLabel(kind: string): string {
  return KIND_LABEL[kind] ?? kind;
}

// an RFC 3339 text, or milliseconds since the epoch as digits
function timeOf(text: string): number | null {
  if (!text) return null;
  const t = /^\d+$/.test(text) ? Number(text) : Date.parse(text);
  return Number.isFinite(t) ? t : null;
}

/** Whole days left: from the expiry, else 30 days after the deletion, else 30. */
export function computeDaysLeft(deletedAt: string, expiresAt: string, now: number): number {
  const expires = timeOf(expiresAt);
  if (expires !== null) return Math.max(0, Math.floor((expires - now) / DAY_MS));
  const deleted = timeOf(deletedAt);
  if (deleted !== null) return Math.max(0, Math.floor((deleted + TTL_DAYS * DAY_MS - now) / DAY_MS));
  return TTL_DAYS;
}

export function countdownText(days: number): string {
  return days <= 0 ? "今日到期" : `剩余 ${days} 天`;
}

const firstText = (o: unknown, keys: readonly string[]) => {
  for (const k of keys) {
    const v = textField(o, k);
    if (v) return v;
  }
  return "";
};

function givenDays(o: unknown, keys: readonly string[]): number | null {
  if (!isObject(o)) return null;
  for (const k of keys) {
    const v = o[k];
    if (typeof v === "number" && Number.isFinite(v)) return v;
  }
  return null;
}

export function localRow(item: TrashEntry | Record<string, unknown>, now: number): TrashRow {
  const deletedAt = firstText(item, ["deletedAt", "deleted_at"]);
  const expiresAt = firstText(item, ["expiresAt", "expires_at"]);
  const meta = isObject(item) && isObject(item.meta) ? item.meta : {};
  return {
    id: textField(item, "id"),
    kind: textField(item, "kind") || "media",
    name: firstText(item, ["name", "id"]) || "未命名",
    deletedAt,
    expiresAt,
    daysLeft: givenDays(item, ["daysLeft", "days_left"]) ?? computeDaysLeft(deletedAt, expiresAt, now),
    meta,
    rail: "local",
  };
}

export function cloudRow(record: unknown, kind: "project" | "media", now: number): TrashRow {
  const deletedAt = firstText(record, ["deleted_at", "deletedAt"]);
  const expiresAt = firstText(record, ["expires_at", "expiresAt"]);
  const id = firstText(record, kind === "project" ? ["project_key", "projectKey", "id"] : ["media_key", "mediaKey", "id"]);
  return {
    id,
    kind,
    name: firstText(record, ["name", "title"]) || id || "未命名",
    deletedAt,
    expiresAt,
    daysLeft: givenDays(record, ["days_left", "daysLeft"]) ?? computeDaysLeft(deletedAt, expiresAt, now),
    meta: isObject(record) ? record : {},
    rail: "cloud",
  };
}

/** The service's trash: its projects first, then its media. */
export function cloudRows(answer: { projects: unknown[]; media: unknown[] }, now: number): TrashRow[] {
  return [...answer.projects.map((r) => cloudRow(r, "project", now)), ...answer.media.map((r) => cloudRow(r, "media", now))];
}

export interface TrashGroup {
  kind: string;
  label: string;
  rows: TrashRow[];
}

/** Groups in the order project, media, kit; an entry of another kind goes with media; entries keep their order. */
export function groupRows(rows: readonly TrashRow[]): TrashGroup[] {
  const known = new Set<string>(GROUP_ORDER);
  return GROUP_ORDER.map((kind) => {
    const inGroup = rows.filter((r) => r.kind === kind || (kind === "media" && !known.has(r.kind)));
    return { kind, label: `${kindLabel(kind)} ${inGroup.length}`, rows: inGroup };
  }).filter((g) => g.rows.length > 0);
}
