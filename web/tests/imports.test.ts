import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { importCircles, importGraph, layerBreaches, runtimeImports } from "../build/importGraph";

// The layers of src/: each folder on the left never imports from the one on the right.
const LAYERS = [
  ["core/", "backend/"],
  ["core/", "ui/"],
  ["core/", "screens/"],
  ["backend/", "ui/"],
  ["backend/", "screens/"],
  ["ui/", "screens/"],
] as const;

describe("imports of src/", () => {
  const graph = importGraph(resolve(__dirname, "../src"));

  it("keep to the layers", () => {
    expect(layerBreaches(graph, LAYERS)).toEqual([]);
  });

  it("run in one direction only: no module reaches itself", () => {
    expect(importCircles(graph)).toEqual([]);
  });
});

describe("the import reader", () => {
  const cases: [string, string, string[]][] = [
    ["static and re-export", `import { a } from "./a"; export { b } from "../b"; export * from "./c";`, ["./a", "../b", "./c"]],
    ["dynamic import counts", `const m = await import("./lazy");`, ["./lazy"]],
    ["type-only imports are left out", `import type { T } from "./t"; import { type U } from "./u"; export type { V } from "./v";`, []],
    ["a value beside a type stays", `import { type U, u } from "./u";`, ["./u"]],
    ["side-effect import and packages", `import "./editor.css"; import ts from "typescript";`, ["./editor.css"]],
  ];
  for (const [name, text, want] of cases) it(name, () => expect(runtimeImports("m.ts", text)).toEqual(want));

  it("finds circles through any length, and none in a chain", () => {
    const g = new Map([
      ["a.ts", ["b.ts"]],
      ["b.ts", ["c.ts"]],
      ["c.ts", ["a.ts"]],
      ["d.ts", ["a.ts", "d.ts"]],
      ["e.ts", []],
    ]);
    expect(importCircles(g)).toEqual([["a.ts", "b.ts", "c.ts"], ["d.ts"]]);
    expect(importCircles(new Map([["x.ts", ["y.ts"]], ["y.ts", []]]))).toEqual([]);
  });
});
