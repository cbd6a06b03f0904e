// The shared renderer and the action delegate: a redraw replaces only the parts whose markup
// changed, on fresh scopes; a click belongs to the innermost panel; data-style-* reach the style.
import { afterEach, describe, expect, it, vi } from "vitest";
import { actTarget, delegate } from "../src/core/delegate";
import { applyDataStyles, elementOf, html, setDataStyle, setHtml } from "../src/core/html";
import { mountParts, type Parts } from "../src/core/parts";
import { createScope, scopeStats } from "../src/core/scope";

afterEach(() => {
  document.body.innerHTML = "";
});

interface State {
  title: string;
  rows: string[];
  pct: number;
}

function stage(): HTMLElement {
  const root = document.createElement("div");
  document.body.append(root);
  return root;
}

const parts = (s: State): Parts => ({
  head: html`<h2 data-part="head">${s.title}</h2>`,
  list: html`<ul data-part="list">${s.rows.map((r) => html`<li><button type="button" data-act="pick" data-row="${r}">${r}</button></li>`)}</ul>`,
  bar: html`<div data-part="bar"><i data-style-width="${s.pct}%"></i></div>`,
});
const layout = (p: Parts) => html`<section class="view">${p.head}<p class="fixed">说明</p>${p.list}${p.bar}</section>`;

function mounted(bindings: { part: string; el: HTMLElement }[] = [], picked: string[] = []) {
  const root = stage();
  const scope = createScope("test");
  const frame = mountParts<State>(root, {
    parts,
    layout,
    bind(part, el, partScope) {
      bindings.push({ part, el });
      // one listener a part, to see that a redrawn part's old one goes
      partScope.listen(el, "focusin", () => {});
    },
    acts: { pick: (el, _e, s) => picked.push(`${el.dataset.row}@${s.title}`) },
  }, scope);
  return { root, scope, frame, bindings, picked };
}

describe("mountParts", () => {
  it("draws the layout once, then replaces only the parts whose markup changed", () => {
    const { root, frame, bindings } = mounted();
    frame.draw({ title: "A", rows: ["x", "y"], pct: 10 });
    const fixed = root.querySelector(".fixed");
    const [head, list, bar] = ["head", "list", "bar"].map((n) => frame.part(n));
    expect(bindings.map((b) => b.part)).toEqual(["head", "list", "bar"]);

    frame.draw({ title: "A", rows: ["x", "y", "z"], pct: 10 });
    expect(root.querySelector(".fixed")).toBe(fixed);
    expect(frame.part("head")).toBe(head);
    expect(frame.part("bar")).toBe(bar);
    expect(frame.part("list")).not.toBe(list);
    expect(list!.isConnected).toBe(false);
    expect(root.querySelectorAll("li")).toHaveLength(3);
    expect(bindings.map((b) => b.part)).toEqual(["head", "list", "bar", "list"]);
    expect(bindings[3].el).toBe(frame.part("list"));

    // the same state again changes nothing at all
    frame.draw({ title: "A", rows: ["x", "y", "z"], pct: 10 });
    expect(bindings).toHaveLength(4);
  });

  it("disposes a replaced part's scope and keeps the others'; disposing the screen's scope ends all", () => {
    const before = scopeStats().listeners;
    const { frame, scope } = mounted();
    frame.draw({ title: "A", rows: ["x"], pct: 0 });
    const drawn = scopeStats().listeners;
    frame.draw({ title: "B", rows: ["x"], pct: 0 });
    frame.draw({ title: "C", rows: ["x"], pct: 0 });
    expect(scopeStats().listeners).toBe(drawn);
    scope.dispose();
    expect(scopeStats().listeners).toBe(before);
    frame.draw({ title: "D", rows: ["x"], pct: 0 });
    expect(frame.part("head")?.textContent).toBe("C");
  });

  it("draws everything anew when a part's element left the view", () => {
    const { root, frame, bindings } = mounted();
    frame.draw({ title: "A", rows: [], pct: 0 });
    root.innerHTML = "";
    frame.draw({ title: "A", rows: [], pct: 0 });
    expect(root.querySelector(".fixed")).not.toBeNull();
    expect(bindings.map((b) => b.part)).toEqual(["head", "list", "bar", "head", "list", "bar"]);
  });

  it("applies data-style-* on the first draw and in a replaced part", () => {
    const { frame } = mounted();
    frame.draw({ title: "A", rows: [], pct: 25 });
    expect(frame.part("bar")!.querySelector("i")!.style.width).toBe("25%");
    frame.draw({ title: "A", rows: [], pct: 60 });
    expect(frame.part("bar")!.querySelector("i")!.style.width).toBe("60%");
  });

  it("runs acts with the state last drawn, also from a part drawn before it", () => {
    const { root, frame, picked } = mounted();
    frame.draw({ title: "A", rows: ["x"], pct: 0 });
    frame.draw({ title: "B", rows: ["x"], pct: 0 });
    root.querySelector<HTMLElement>('[data-row="x"]')!.click();
    expect(picked).toEqual(["x@B"]);
  });
});

describe("mountParts with a layout drawn from state", () => {
  interface Stage {
    label: string;
    count: number;
  }
  const view = (log: string[]) => ({
    parts: (s: Stage) => ({ count: html`<b data-part="count">${s.count}</b>` }),
    layout: (p: Parts, s: Stage) => html`<section><i class="stage">${s.label}</i>${p.count}</section>`,
    mount: () => void log.push("mount"),
    drawn: (_root: HTMLElement, _scope: unknown, s: Stage) => void log.push(`drawn ${s.count}`),
  });

  it("sets the whole view again only when what the layout draws besides the parts changed", () => {
    const root = stage();
    const log: string[] = [];
    const frame = mountParts<Stage>(root, view(log), createScope("layout"));
    frame.draw({ label: "A", count: 1 });
    const around = root.querySelector(".stage");
    frame.draw({ label: "A", count: 2 });
    expect(root.querySelector(".stage")).toBe(around);
    expect(frame.part("count")?.textContent).toBe("2");
    frame.draw({ label: "B", count: 2 });
    expect(root.querySelector(".stage")).not.toBe(around);
    expect(root.querySelector(".stage")?.textContent).toBe("B");
    // mounted once; told after every draw, also one that changed nothing
    frame.draw({ label: "B", count: 2 });
    expect(log).toEqual(["mount", "drawn 1", "drawn 2", "drawn 2", "drawn 2"]);
  });
});

describe("delegate", () => {
  function panel() {
    const root = stage();
    setHtml(root, html`<button type="button" data-act="save"><span class="icon">✓</span></button>
      <button type="button" data-act="save" disabled data-testid="off">off</button>
      <button type="button" data-act="unknown">?</button>
      <div data-panel="inner"><button type="button" data-act="save" data-testid="inner">inner</button></div>
      <div data-act="save" data-testid="around"><div data-panel="inner2"><button type="button">inside</button></div></div>`);
    const run = vi.fn();
    const scope = createScope("delegate");
    delegate(root, scope, { save: run });
    return { root, run, scope };
  }
  const q = (root: HTMLElement, sel: string) => root.querySelector<HTMLElement>(sel)!;

  const cases: [string, string, number][] = [
    ["a click on a child of the button acts", ".icon", 1],
    ["a disabled button does nothing", '[data-testid="off"]', 0],
    ["an action without a handler does nothing", '[data-act="unknown"]', 0],
    ["a nested panel's button is its own", '[data-testid="inner"]', 0],
    ["a nested panel inside an act element stops it too", '[data-panel="inner2"] button', 0],
  ];
  for (const [name, sel, calls] of cases) {
    it(name, () => {
      const { root, run } = panel();
      q(root, sel).click();
      expect(run).toHaveBeenCalledTimes(calls);
      if (calls) expect(run.mock.calls[0][0]).toBe(q(root, '[data-act="save"]'));
    });
  }

  it("behaviour reads data-act, never data-testid", () => {
    const root = stage();
    setHtml(root, html`<button type="button" data-testid="btn-save">保存</button>`);
    const run = vi.fn();
    delegate(root, createScope(), { "btn-save": run, save: run });
    q(root, "button").click();
    expect(run).not.toHaveBeenCalled();
    expect(actTarget(root, q(root, "button"))).toBeNull();
  });

  it("stops with its scope", () => {
    const { root, run, scope } = panel();
    scope.dispose();
    q(root, ".icon").click();
    expect(run).not.toHaveBeenCalled();
  });
});

describe("data-style-*", () => {
  it("setHtml and elementOf copy each value into the style; setDataStyle changes one in place", () => {
    const root = stage();
    setHtml(root, html`<div data-style-left="12.5%" data-style-opacity="0.5"><span data-style-height="${"30px"}"></span></div>`);
    const div = root.firstElementChild as HTMLElement;
    expect([div.style.left, div.style.opacity, (div.firstElementChild as HTMLElement).style.height]).toEqual(["12.5%", "0.5", "30px"]);
    expect((elementOf(html`<b data-style-width="40%"></b>`) as HTMLElement).style.width).toBe("40%");
    setDataStyle(div, "left", "50%");
    expect([div.style.left, div.dataset.styleLeft]).toEqual(["50%", "50%"]);
    div.setAttribute("data-style-top", "3px");
    applyDataStyles(root);
    expect(div.style.top).toBe("3px");
  });

  it("a custom property rides in data-style---<name>", () => {
    const root = stage();
    setHtml(root, html`<button type="button" data-style---chip-color="${"#e33"}"></button>`);
    expect((root.firstElementChild as HTMLElement).style.getPropertyValue("--chip-color")).toBe("#e33");
  });

  it("a value cannot smuggle a second property", () => {
    const root = stage();
    setHtml(root, html`<div data-style-width="${"10px; background: red"}"></div>`);
    expect((root.firstElementChild as HTMLElement).style.background).toBe("");
  });
});
