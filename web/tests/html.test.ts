import { describe, expect, it } from "vitest";
import { attrs, html, raw } from "../src/core/html";
import { cameraLabel, formatDateTime, formatDuration, formatTime, goalSidesLabel } from "../src/ui/format";
import { ICON_NAMES, icon } from "../src/ui/icons";

describe("html template", () => {
  const cases: [string, () => string, string][] = [
    ["escapes text", () => html`<p>${'<img src=x onerror="a">&\''}</p>`.html, "<p>&lt;img src=x onerror=&quot;a&quot;&gt;&amp;&#39;</p>"],
    ["keeps nested markup", () => html`<ul>${["a", "<b>"].map((x) => html`<li>${x}</li>`)}</ul>`.html, "<ul><li>a</li><li>&lt;b&gt;</li></ul>"],
    ["drops null, undefined and false", () => html`${null}${undefined}${false}|${0}`.html, "|0"],
    ["raw passes through", () => html`${raw("<i></i>")}`.html, "<i></i>"],
    ["attrs escape values and skip style", () => attrs({ "data-x": '"q"', style: "color:red", hidden: true, off: false }).html, ' data-x="&quot;q&quot;" hidden'],
    ["attrs skip odd names", () => attrs({ "onclick=alert(1) x": "1" }).html, ""],
  ];
  for (const [name, run, want] of cases) it(name, () => expect(run()).toBe(want));
});

describe("formatting", () => {
  const times: [unknown, string][] = [
    [5.3, "00:05.3"],
    [65.25, "01:05.3"],
    [59.97, "01:00.0"],
    [3725.4, "01:02:05.4"],
    [-3, "00:00.0"],
    [NaN, "00:00.0"],
    [Infinity, "00:00.0"],
    ["12", "00:00.0"],
  ];
  for (const [input, want] of times) it(`formatTime(${String(input)})`, () => expect(formatTime(input)).toBe(want));

  const durations: [number, string][] = [
    [12.34, "12.3 秒"],
    [120, "2 分"],
    [120.04, "2 分"],
    [125.5, "2 分 5.5 秒"],
    [59.97, "1 分"],
    [119.97, "2 分"],
    [60.06, "1 分 0.1 秒"],
    [0, "0.0 秒"],
  ];
  for (const [input, want] of durations) it(`formatDuration(${input})`, () => expect(formatDuration(input)).toBe(want));

  // stored times are UTC texts; the reader sees their own clock's time, zh-CN style
  const local = (...a: [number, number, number, number, number, number]) => new Date(...a).toISOString();
  const moments: [unknown, boolean, string][] = [
    [local(2026, 11, 17, 0, 18, 5), false, "2026/12/17 00:18"],
    [local(2026, 0, 5, 13, 7, 9), true, "2026/01/05 13:07:09"],
    [new Date(2026, 2, 5, 10, 15).getTime(), false, "2026/03/05 10:15"],
    ["  ", false, ""],
    [undefined, true, ""],
    ["2026-03-05 10:14", false, "2026/03/05 10:14"],
    ["昨天", false, "昨天"],
  ];
  for (const [input, seconds, want] of moments) it(`formatDateTime(${String(input)}, ${seconds})`, () => expect(formatDateTime(input, { seconds })).toBe(want));

  it("labels cameras and goal sides", () => {
    expect([cameraLabel("fisheye"), cameraLabel("drone"), goalSidesLabel("single"), goalSidesLabel("both")]).toEqual(["360 鱼眼", "drone", "单边", "双方"]);
  });
});

describe("icons", () => {
  it("draws every named icon and nothing for an unknown name", () => {
    for (const name of ICON_NAMES) expect(icon(name).html, name).toMatch(/^<svg class="ico" width="16" height="16" viewBox="0 0 24 24".*<path d="[^"]+"\/><\/svg>$/);
    expect(icon("nope").html).toBe("");
  });
});
