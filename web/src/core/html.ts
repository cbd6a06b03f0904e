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

const STYLE_ATTR = "data-style-";

/**
 * Copies every `data-style-<property>="<value>"` under `root` into the element's style: the
 * shell's policy refuses style attributes in markup, so sizes and places ride in these.
 */
export function applyDataStyles(root: Element): void {
  const each = (el: Element) => {
    if (!(el instanceof HTMLElement)) return;
    for (const a of el.attributes) {
      if (a.name.startsWith(STYLE_ATTR)) el.style.setProperty(a.name.slice(STYLE_ATTR.length), a.value);
    }
  };
  each(root);
  for (const el of root.querySelectorAll("*")) each(el);
}

/** Changes one `data-style-*` value of an element in place, and its style with it. */
export function setDataStyle(el: HTMLElement, property: string, value: string): void {
  el.setAttribute(STYLE_ATTR + property, value);
  el.style.setProperty(property, value);
}

/** Sets the markup inside `el` and applies its `data-style-*` values. */
export function setHtml(el: Element, markup: SafeHtml): void {
  el.innerHTML = markup.html;
  if (markup.html.includes(STYLE_ATTR)) applyDataStyles(el);
}

/** The first element of `markup`, made apart from the page: to be put in place of another. */
export function elementOf(markup: SafeHtml): Element | null {
  const box = document.createElement("div");
  setHtml(box, markup);
  return box.firstElementChild;
}
