// The cover title's model and its drawing: every limit holds after a read, templates carry the
// texts over, and the drawing lands each element where the engine's 1280 × 720 frame expects it.
import { describe, expect, it } from "vitest";
import {
  applyCoverTemplate,
  colorValue,
  coverExportForm,
  drawCover,
  normalizeCover,
  normalizeElement,
  parseCloudTemplates,
  removeCoverElement,
  renderCoverTitlePng,
  type CoverContext,
  type CoverTitle,
  type RenderHost,
} from "../src/screens/workspace/export/cover";
import { paintElement } from "../src/screens/workspace/export/picture";

const W = 1280;
const H = 720;
/** Every character measures 20 px, so positions can be worked out by hand. */
const CHAR_W = 20;

type Op = [string, ...unknown[]];

interface Recorder extends CoverContext {
  ops: Op[];
}

function recorder(): Recorder {
  const ops: Op[] = [];
  const state = { font: "", textAlign: "start" as CanvasTextAlign, textBaseline: "alphabetic" as CanvasTextBaseline, fillStyle: "#000" as CoverContext["fillStyle"], globalAlpha: 1, shadowColor: "", shadowBlur: 0, shadowOffsetX: 0, shadowOffsetY: 0 };
  const snapshot = () => ({ font: state.font, align: state.textAlign, fill: state.fillStyle, alpha: state.globalAlpha, blur: state.shadowBlur });
  return Object.assign(state, {
    ops,
    clearRect: (...a: number[]) => void ops.push(["clearRect", ...a]),
    fillRect: (...a: number[]) => void ops.push(["fillRect", ...a, snapshot()]),
    fillText: (t: string, x: number, y: number) => void ops.push(["fillText", t, x, y, snapshot()]),
    measureText: (t: string) => ({ width: Array.from(t).length * CHAR_W }),
    drawImage: (_img: CanvasImageSource, ...a: number[]) => void ops.push(["drawImage", ...a, snapshot()]),
    createLinearGradient: (...a: number[]) => {
      const g = { stops: [] as [number, string][], addColorStop: (o: number, c: string) => void g.stops.push([o, c]) };
      ops.push(["gradient", ...a, g.stops]);
      return g as unknown as CanvasGradient;
    },
  });
}

const host = (loads: Record<string, boolean> = {}): Pick<RenderHost, "loadImage" | "loadFont"> => ({
  loadImage: async (url) => (loads[url] ? ({} as CanvasImageSource) : null),
  loadFont: async () => undefined,
});

const cover = (elements: object[], enabled = true): CoverTitle => normalizeCover({ enabled, templateId: "custom", elements });

async function drawn(c: CoverTitle, loads?: Record<string, boolean>): Promise<Op[]> {
  const ctx = recorder();
  await drawCover(ctx, c, W, H, host(loads));
  return ctx.ops;
}

const texts = (ops: Op[]) => ops.filter((o) => o[0] === "fillText").map((o) => [o[1], +(o[2] as number).toFixed(3), +(o[3] as number).toFixed(3)]);
const rects = (ops: Op[]) => ops.filter((o) => o[0] === "fillRect").map((o) => o.slice(1, 5).map((v) => +(v as number).toFixed(3)));

describe("cover elements are read within their limits", () => {
  it.each([
    { name: "a size beyond the table", raw: { size: 0.5 }, want: { size: 0.4 } },
    { name: "a size below the table", raw: { size: 0.001 }, want: { size: 0.02 } },
    { name: "an unknown role, font and alignment", raw: { role: "logo", fontId: "comic", align: "justify" }, want: { role: "title", fontId: "impact", align: "center" } },
    { name: "an image's default box and its address from image_url", raw: { role: "image", image_url: "  https://x.test/a.png " }, want: { w: 0.28, h: 0.18, imageUrl: "https://x.test/a.png" } },
    { name: "a bar's default box", raw: { role: "bar" }, want: { w: 1, h: 0.14 } },
    { name: "a centre off the frame and a faint opacity", raw: { x: 1.4, y: -2, opacity: 0 }, want: { x: 1, y: 0, opacity: 0.05 } },
    { name: "colours that are not hex", raw: { color: "red", colorTo: "#12345" }, want: { color: "", colorTo: "" } },
    { name: "vertical writing and a gradient", raw: { writingMode: "vertical", fillMode: "grad-v" }, want: { writingMode: "vertical", fillMode: "grad-v" } },
    { name: "an unknown fill and writing mode", raw: { writingMode: "diagonal", fillMode: "radial" }, want: { writingMode: "horizontal", fillMode: "solid" } },
  ])("$name", ({ raw, want }) => {
    expect(normalizeElement(raw)).toMatchObject(want);
  });

  it("gives an element without an id one of its own", () => {
    expect(normalizeElement({}).id).toMatch(/^el_[0-9a-z]{6}$/);
  });
});

describe("normalising the cover", () => {
  it.each([
    { name: "no object", raw: null, template: "center-hero", texts: ["进球集锦", "KORVANE"], enabled: true },
    { name: "an unknown template with elements keeps its id", raw: { templateId: "mine", elements: [{ text: "A" }] }, template: "mine", texts: ["A"], enabled: true },
    { name: "an unknown template without elements", raw: { templateId: "mine", elements: [] }, template: "center-hero", texts: [], enabled: true },
    { name: "no id with elements", raw: { elements: [{ text: "A" }] }, template: "custom", texts: ["A"], enabled: true },
    { name: "elements that are no list", raw: { templateId: "cinema", enabled: false, elements: "x" }, template: "cinema", texts: ["HIGHLIGHTS", "进球集锦", "KORVANE"], enabled: false },
  ])("$name", ({ raw, template, texts: want, enabled }) => {
    const c = normalizeCover(raw);
    expect([c.templateId, c.enabled, c.elements.map((e) => e.text)]).toEqual([template, enabled, want]);
  });
});

describe("templates", () => {
  const base = cover([
    { id: "title", role: "title", text: "决赛绝杀" },
    { id: "subtitle", role: "subtitle", text: "U12" },
  ]);
  it.each([
    { name: "center-hero keeps both texts", id: "center-hero", from: base, want: [["title", "决赛绝杀"], ["subtitle", "U12"]] },
    { name: "en-impact swaps them", id: "en-impact", from: base, want: [["title", "U12"], ["subtitle", "决赛绝杀"]] },
    { name: "en-impact with an empty subtitle shows GOAL", id: "en-impact", from: cover([{ role: "title", text: "绝杀" }, { role: "subtitle", text: "" }]), want: [["title", "GOAL"], ["subtitle", "绝杀"]] },
    { name: "the first text stands in for a missing title", id: "poster-block", from: cover([{ role: "bar" }, { role: "badge", text: "角" }]), want: [["bar", ""], ["title", "角"], ["subtitle", "KORVANE"]] },
    { name: "an unknown id lays out center-hero", id: "nope", from: base, want: [["title", "决赛绝杀"], ["subtitle", "U12"]] },
  ])("$name", ({ id, from, want }) => {
    const next = applyCoverTemplate(from, id);
    expect(next.enabled).toBe(true);
    expect(next.templateId).toBe(id === "nope" ? "center-hero" : id);
    expect(next.elements.map((e) => [e.role, e.text])).toEqual(want);
  });

  it("fills a cloud template's placeholders, joined texts included", () => {
    const cloud = parseCloudTemplates([{ code: " c1 ", name: "云端", body: { hint: "提示", elements: [{ role: "title", text: "{{title}} · {{subtitle}}", size: 0.9 }] } }]);
    const next = applyCoverTemplate(base, "c1", cloud);
    expect(next.templateId).toBe("c1");
    expect(next.elements.map((e) => [e.text, e.size])).toEqual([["决赛绝杀 · U12", 0.4]]);
  });

  it.each([
    { name: "an https picture", url: "https://cdn.test/a.png", want: "https://cdn.test/a.png" },
    { name: "an inline picture", url: "data:image/png;base64,AA", want: "data:image/png;base64,AA" },
    { name: "the local media server", url: "http://127.0.0.1:8123/direct?p=/etc/x", want: "" },
    { name: "a plain web address", url: "http://cdn.test/a.png", want: "" },
    { name: "a local file", url: "file:///home/u/a.png", want: "" },
  ])("a cloud template's image element keeps $name only when inline or https", ({ url, want }) => {
    const cloud = parseCloudTemplates([{ id: "c", elements: [{ role: "image", imageUrl: url, colorId: "red", color: "url(x)" }] }]);
    const e = applyCoverTemplate(base, "c", cloud).elements[0]!;
    // colours only as hex: a named colour the palette lacks is ink, a non-hex explicit colour none
    expect([e.imageUrl, colorValue(e.colorId), e.color]).toEqual([want, "#0e100f", ""]);
  });

  it.each([
    { name: "id, else code; label, else name, else the id", items: [{ id: "a", label: "甲" }, { code: "b", name: "乙" }, { id: "c" }], want: [["a", "甲", ""], ["b", "乙", ""], ["c", "c", ""]] },
    { name: "entries without an id and repeats are dropped", items: [{ name: "无" }, "x", { id: "a" }, { id: "a", label: "again" }], want: [["a", "a", ""]] },
    { name: "a hint from the body", items: [{ id: "a", body: { hint: "体" } }], want: [["a", "a", "体"]] },
    { name: "an answer that is no list", items: { items: [] }, want: [] },
  ])("cloud entries: $name", ({ items, want }) => {
    expect(parseCloudTemplates(items).map((t) => [t.id, t.label, t.hint])).toEqual(want);
  });
});

describe("removing elements", () => {
  const three = cover([{ id: "a" }, { id: "b" }, { id: "c" }]);
  it.each([
    { name: "the middle one selects the next", from: three, id: "b", next: "c", message: "已移除元素 · 还剩 2/3", enabled: true },
    { name: "the last one selects the first", from: three, id: "c", next: "a", message: "已移除元素 · 还剩 2/3", enabled: true },
    { name: "the only one disables the cover", from: cover([{ id: "a" }]), id: "a", next: null, message: "已移除最后一个元素 · 封面标题已关闭", enabled: false },
  ])("$name", ({ from, id, next, message, enabled }) => {
    const out = removeCoverElement(from, id)!;
    expect([out.next, out.message, out.cover.enabled]).toEqual([next, message, enabled]);
  });

  it("answers nothing for an element that is not there", () => {
    expect(removeCoverElement(three, "z")).toBeNull();
  });
});

describe("the export form", () => {
  it("of a disabled cover carries no elements", () => {
    expect(coverExportForm(cover([{ id: "a" }], false))).toEqual({ enabled: false, templateId: "custom", elements: [] });
  });
  it("of an enabled one lists every field, empty texts for no image or colour", () => {
    const form = coverExportForm(cover([{ id: "a", text: "进球" }]));
    const el = (form.elements as Record<string, unknown>[])[0]!;
    expect(Object.keys(el)).toEqual(["id", "role", "text", "fontId", "colorId", "colorToId", "fillMode", "writingMode", "x", "y", "size", "align", "w", "h", "opacity", "imageUrl", "color", "colorTo"]);
    expect([el.imageUrl, el.color, el.colorTo]).toEqual(["", "", ""]);
  });
});

describe("drawing the cover into the 1280 × 720 frame", () => {
  it.each([
    {
      name: "a full-width bar (poster-block)",
      els: applyCoverTemplate(cover([]), "poster-block").elements.slice(0, 1),
      rects: [[0, 432, 1280, 259.2]],
      fill: "#0e100f",
      alpha: 0.82,
    },
    {
      name: "a narrow bar (matchday)",
      els: applyCoverTemplate(cover([]), "matchday").elements.slice(0, 1),
      rects: [[281.6, 108, 716.8, 43.2]],
      fill: "#b6f24a",
      alpha: 1,
    },
    {
      name: "a left badge gets its accent backing box (lower-third)",
      els: applyCoverTemplate(cover([]), "lower-third").elements.slice(0, 1),
      // j = 0.028 × 720 = 20.16; the text "GOAL" starts at x and is 4 × 20 + 3 × 0.06 × j wide
      rects: [[179.2 - 14, 518.4 - 10.08 - 8, 80 + 3 * 0.06 * 20.16 + 28, 20.16 + 16]],
      fill: "#b6f24a",
      alpha: 1,
    },
    {
      name: "a paper badge gets a crimson backing box (dazibao)",
      els: applyCoverTemplate(cover([]), "dazibao").elements.slice(1, 2),
      // one character, centred: j = 28.8
      rects: [[1049.6 - 10 - 14, 518.4 - 14.4 - 8, 20 + 28, 28.8 + 16]],
      fill: "#c43c2c",
      alpha: 1,
    },
  ])("$name", async ({ els, rects: want, fill, alpha }) => {
    const ops = await drawn(cover(els));
    expect(rects(ops).map((r) => r.map((v) => +v.toFixed(2)))).toEqual(want.map((r) => r.map((v) => +v.toFixed(2))));
    const first = ops.find((o) => o[0] === "fillRect")!;
    expect(first[5]).toMatchObject({ fill, alpha });
  });

  it.each([
    { name: "left: the first character on y, growing down", align: "left", first: 360 },
    { name: "center: the run centred on y", align: "center", first: 360 - (3 * 70.56) / 2 + 70.56 / 2 },
    { name: "right: the run ending on y", align: "right", first: 360 - 3 * 70.56 + 70.56 / 2 },
  ])("vertical three characters, $name", async ({ align, first }) => {
    // impact: spacing -0.02, j = 0.1 × 720 = 72, step 70.56
    const ops = await drawn(cover([{ text: "进球了", writingMode: "vertical", align, size: 0.1, x: 0.5, y: 0.5 }]));
    const d = 72 * 0.98;
    expect(texts(ops)).toEqual(["进", "球", "了"].map((c, i) => [c, 640, +(first + i * d).toFixed(3)]));
  });

  it.each([
    { name: "left starts at x", align: "left", start: 640 },
    { name: "center starts half the run left of x", align: "center", start: 640 - (80 + 3 * 0.06 * 100.8) / 2 },
    { name: "right ends at x", align: "right", start: 640 - (80 + 3 * 0.06 * 100.8) },
  ])("horizontal spaced text, $name", async ({ align, start }) => {
    // en-block: spacing 0.06, j = 0.14 × 720 = 100.8; each character 20 wide plus 6.048
    const ops = await drawn(cover([{ text: "GOAL", fontId: "en-block", align, size: 0.14, x: 0.5, y: 0.42 }]));
    const step = 20 + 0.06 * 100.8;
    expect(texts(ops)).toEqual(["G", "O", "A", "L"].map((c, i) => [c, +(start + i * step).toFixed(3), 302.4]));
  });

  it("draws small text at 18 px at least, with its weight and stack, then resets shadow and opacity", async () => {
    const ctx = recorder();
    await drawCover(ctx, cover([{ text: "小", size: 0.02, opacity: 0.4, fontId: "song" }]), W, H, host());
    const op = ctx.ops.find((o) => o[0] === "fillText")!;
    expect(op[4]).toMatchObject({ alpha: 0.4, blur: 4 });
    expect((op[4] as { font: string }).font).toMatch(/^700 18px "Songti SC".*"Noto Serif CJK SC".*serif$/);
    expect([ctx.globalAlpha, ctx.shadowBlur, ctx.shadowOffsetY]).toEqual([1, 0, 0]);
  });

  // the editor lays the text over its frame in the page, the PNG over the film's picture: each
  // at the same share of the picture's height, the smallest size included
  it.each([
    { size: 0.02, frame: 300, png: 960 },
    { size: 0.02, frame: 400, png: 720 },
    { size: 0.028, frame: 240, png: 720 },
    { size: 0.12, frame: 380, png: 960 },
  ])("a title of size $size stands as tall in a $frame px frame as in a $png px high PNG", async ({ size, frame, png }) => {
    const el = normalizeElement({ text: "小", size });
    const node = document.createElement("div");
    node.innerHTML = '<span class="kv-ov-txt"></span>';
    paintElement(node, el, { left: 0, top: 0, width: (frame * 4) / 3, height: frame, scale: 1 });
    const ctx = recorder();
    await drawCover(ctx, cover([{ text: "小", size }]), (png * 4) / 3, png, host());
    const font = (ctx.ops.find((o) => o[0] === "fillText")![4] as { font: string }).font;
    const pngPx = Number(/ ([\d.]+)px /.exec(font)![1]);
    expect(parseFloat(node.style.fontSize) / frame).toBeCloseTo(pngPx / png, 4);
  });

  it("fills a horizontal gradient across the text's box with the fill and end colours", async () => {
    const ops = await drawn(cover([{ text: "AB", fontId: "mono", fillMode: "grad-h", colorId: "amber", colorToId: "#123456", size: 0.1, x: 0.5, y: 0.5, align: "left" }]));
    const g = ops.find((o) => o[0] === "gradient")!;
    const width = 40 + 0.08 * 72;
    expect(g.slice(1, 5).map((v) => +(v as number).toFixed(3))).toEqual([640, 0, +(640 + width).toFixed(3), 0]);
    expect(g[5]).toEqual([
      [0, "#e0b35a"],
      [1, "#123456"],
    ]);
  });

  it("leaves out an image that does not load and keeps drawing the rest", async () => {
    const c = cover([
      { id: "bad", role: "image", imageUrl: "https://x.test/missing.png" },
      { id: "ok", role: "image", imageUrl: "data:image/png;base64,AAAA", x: 0.5, y: 0.5, w: 0.5, h: 0.5, opacity: 0.7 },
      { id: "local", role: "image", imageUrl: "file:///etc/passwd" },
      { text: "仍在" },
    ]);
    const ops = await drawn(c, { "data:image/png;base64,AAAA": true, "file:///etc/passwd": true });
    expect(ops.filter((o) => o[0] === "drawImage").map((o) => o.slice(1, 5))).toEqual([[320, 180, 640, 360]]);
    expect(ops.find((o) => o[0] === "drawImage")![5]).toMatchObject({ alpha: 0.7 });
    expect(texts(ops).map((t) => t[0]).join("")).toBe("仍在");
  });

  it.each([
    { name: "a disabled cover", c: cover([{ text: "A" }], false), surface: true },
    { name: "a page without a drawing surface", c: cover([{ text: "A" }]), surface: false },
  ])("gives no PNG for $name", async ({ c, surface }) => {
    const ctx = recorder();
    const renderHost: RenderHost = { ...host(), surface: () => (surface ? { ctx, toDataURL: () => "data:image/png;base64,x" } : null) };
    expect(await renderCoverTitlePng(c, renderHost)).toBeNull();
  });

  it("asks for a surface of the frame's size and answers its PNG", async () => {
    const ctx = recorder();
    const sizes: number[][] = [];
    const renderHost: RenderHost = { ...host(), surface: (w, h) => (sizes.push([w, h]), { ctx, toDataURL: (t) => `data:${t};base64,x` }) };
    expect(await renderCoverTitlePng(cover([{ text: "A" }]), renderHost)).toBe("data:image/png;base64,x");
    expect(sizes).toEqual([[1280, 720]]);
    expect(ctx.ops[0]).toEqual(["clearRect", 0, 0, 1280, 720]);
  });
});
