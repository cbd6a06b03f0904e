// What a full rebuild of the shell would lose: the focused field (its value, caret and
// selection) and the scroll of the lists marked `data-keep-scroll`. Noted before the
// markup is replaced and put back after, so a redraw is invisible to the user.

export interface Kept {
  focus: { selector: string; value: string | null; start: number | null; end: number | null } | null;
  scroll: Map<string, { top: number; left: number }>;
}

function cssString(value: string): string {
  return `"${value.replace(/["\\]/g, "\\$&")}"`;
}

/**
 * A selector that finds the element again in the rebuilt markup, or null: code's own handles
 * (id, part, name) first, the first that tells it apart from every other element in `root`;
 * the test id only where none does (a radio shares its name with its group).
 */
function selectorOf(root: HTMLElement, el: Element): string | null {
  const panel = el.closest("[data-panel]")?.getAttribute("data-panel");
  const within = panel ? `[data-panel=${cssString(panel)}] ` : "";
  const by = (attr: string) => {
    const value = el.getAttribute(attr);
    return value ? `${within}[${attr}=${cssString(value)}]` : null;
  };
  const handles = [el.id ? `#${CSS.escape(el.id)}` : null, by("data-part"), by("name"), by("data-testid")].filter((s): s is string => s !== null);
  const alone = (selector: string) => {
    const found = root.querySelectorAll(selector);
    return found.length === 1 && found[0] === el;
  };
  return handles.find(alone) ?? handles.find((selector) => root.querySelector(selector) === el) ?? null;
}

type Field = HTMLInputElement | HTMLTextAreaElement;

function isTextField(el: Element): el is Field {
  return el instanceof HTMLTextAreaElement || el instanceof HTMLInputElement;
}

function caret(el: Field): { start: number | null; end: number | null } {
  try {
    return { start: el.selectionStart, end: el.selectionEnd };
  } catch {
    // inputs such as number have no selection
    return { start: null, end: null };
  }
}

export function captureKept(root: HTMLElement): Kept {
  const scroll = new Map<string, { top: number; left: number }>();
  for (const el of root.querySelectorAll<HTMLElement>("[data-keep-scroll]")) {
    const key = el.getAttribute("data-keep-scroll") ?? "";
    if (key && (el.scrollTop || el.scrollLeft)) scroll.set(key, { top: el.scrollTop, left: el.scrollLeft });
  }
  const active = document.activeElement;
  let focus: Kept["focus"] = null;
  if (active && active !== document.body && root.contains(active)) {
    const selector = selectorOf(root, active);
    if (selector) {
      const field = isTextField(active) || active instanceof HTMLSelectElement ? active : null;
      const at = field && isTextField(field) ? caret(field) : { start: null, end: null };
      focus = { selector, value: field ? field.value : null, ...at };
    }
  }
  return { focus, scroll };
}

export function restoreKept(root: HTMLElement, kept: Kept): void {
  for (const [key, at] of kept.scroll) {
    const el = root.querySelector<HTMLElement>(`[data-keep-scroll=${cssString(key)}]`);
    if (!el) continue;
    el.scrollTop = at.top;
    el.scrollLeft = at.left;
  }
  const f = kept.focus;
  if (!f) return;
  const el = root.querySelector<HTMLElement>(f.selector);
  if (!el) return;
  if (f.value !== null && (isTextField(el) || el instanceof HTMLSelectElement) && el.value !== f.value) el.value = f.value;
  el.focus({ preventScroll: true });
  if (isTextField(el) && f.start !== null && f.end !== null) {
    try {
      el.setSelectionRange(f.start, f.end);
    } catch {
      // the field takes no selection
    }
  }
}
