// Subtitles as the recognition answers them, and the keyword marks of a cue's text. The text
// is cut at literal keyword matches and every piece escaped, so a keyword holding "(" or "<"
// matches itself and nothing in a keyword or a cue reaches the page as markup.
import { html, type SafeHtml } from "../../../core/html";

export interface Cue {
  start: number;
  end: number;
  text: string;
}

export interface Hit {
  t: number;
  keyword: string;
  text: string;
}

export interface Subtitles {
  engine: string;
  note: string;
  cues: Cue[];
  keywords: string[];
  hits: Hit[];
}

export interface Piece {
  text: string;
  hit: boolean;
}

/** `text` cut into plain and keyword pieces; at one place the longest keyword wins. */
export function splitAtKeywords(text: string, keywords: readonly string[]): Piece[] {
  const words = [...new Set(keywords.filter((k) => k !== ""))];
  const pieces: Piece[] = [];
  let at = 0;
  while (at < text.length) {
    let best = -1;
    let word = "";
    for (const k of words) {
      const i = text.indexOf(k, at);
      if (i >= 0 && (best < 0 || i < best || (i === best && k.length > word.length))) {
        best = i;
        word = k;
      }
    }
    if (best < 0) break;
    if (best > at) pieces.push({ text: text.slice(at, best), hit: false });
    pieces.push({ text: word, hit: true });
    at = best + word.length;
  }
  if (at < text.length) pieces.push({ text: text.slice(at), hit: false });
  return pieces;
}

export function highlightHtml(text: string, keywords: readonly string[]): SafeHtml {
  return html`${splitAtKeywords(text, keywords).map((p) => (p.hit ? html`<mark class="ws-kw">${p.text}</mark>` : html`${p.text}`))}`;
}

export function cueAt(subs: Subtitles | null, t: number): Cue | null {
  return subs?.cues.find((c) => c.start <= t && t <= c.end) ?? null;
}

export function subtitleLineHtml(subs: Subtitles | null, t: number): SafeHtml {
  const cue = cueAt(subs, t);
  return cue && subs ? highlightHtml(cue.text, subs.keywords) : html``;
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : Number(v) || 0);
const str = (v: unknown) => (typeof v === "string" ? v : "");
const list = (v: unknown): Record<string, unknown>[] =>
  Array.isArray(v) ? v.filter((x): x is Record<string, unknown> => !!x && typeof x === "object" && !Array.isArray(x)) : [];

/** The recognition's `subtitles`, read field by field; anything else reads as none. */
export function readSubtitles(value: unknown): Subtitles | null {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const o = value as Record<string, unknown>;
  return {
    engine: str(o.engine),
    note: str(o.note),
    cues: list(o.cues).map((c) => ({ start: num(c.start), end: num(c.end), text: str(c.text) })),
    keywords: Array.isArray(o.keywords) ? o.keywords.filter((k): k is string => typeof k === "string") : [],
    hits: list(o.hits).map((h) => ({ t: num(h.t), keyword: str(h.keyword), text: str(h.text) })),
  };
}
