// Markup built from a tagged template: every inserted value is escaped unless it
// is already markup (SafeHtml), so text from the back end or the user can never
// become tags or attributes.

export class SafeHtml {
  constructor(readonly html: string) {}
  toString(): string {
    return this.html;
  }
}

const ESCAPES: Record<string, string> = {
  "&": "&amp;",
  "<": "&lt;",
  ">": "&gt;",
  '"': "&quot;",
  "'": "&#39;",
};

export function escapeHtml(value: unknown): string {
  return String(value).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

/** Marks trusted, already escaped markup. */
export function raw(markup: string): SafeHtml {
  return new SafeHtml(markup);
}

function part(value: unknown): string {
  if (value === null || value === undefined || value === false) return "";
  if (value instanceof SafeHtml) return value.html;
  if (Array.isArray(value)) return value.map(part).join("");
  return escapeHtml(value);
}

export function html(strings: TemplateStringsArray, ...values: unknown[]): SafeHtml {
  let out = strings[0];
  for (let i = 0; i < values.length; i++) out += part(values[i]) + strings[i + 1];
  return new SafeHtml(out);
}

/** Extra attributes from a record: names must be plain, values are escaped. */
export function attrs(record: Record<string, string | number | boolean | null | undefined>): SafeHtml {
  let out = "";
  for (const [name, value] of Object.entries(record)) {
    if (!/^[a-zA-Z_:][-a-zA-Z0-9_:.]*$/.test(name) || name.toLowerCase() === "style") continue;
    if (value === null || value === undefined || value === false) continue;
    out += value === true ? ` ${name}` : ` ${name}="${escapeHtml(value)}"`;
  }
  return new SafeHtml(out);
}

export function setHtml(el: Element, markup: SafeHtml): void {
  el.innerHTML = markup.html;
}

/** The first element of `markup`, made apart from the page: to be put in place of another. */
export function elementOf(markup: SafeHtml): Element | null {
  const box = document.createElement("div");
  setHtml(box, markup);
  return box.firstElementChild;
}
