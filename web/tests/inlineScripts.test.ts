import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { inlineScriptDigests, inlineScripts } from "../build/inlineScripts";

const sha = (s: string) => "sha256-" + createHash("sha256").update(s, "utf8").digest("base64");

describe("inline script digests", () => {
  const cases: [string, string, string[]][] = [
    ["skips external scripts", `<script type="module" crossorigin src="/assets/boot.js"></script><script>a()</script>`, ["a()"]],
    ["keeps order and whitespace", `<script>\n one();\n</script>\n<SCRIPT type="text/javascript">two()</SCRIPT >`, ["\n one();\n", "two()"]],
    ["CR LF becomes LF as the parser sees it", `<script>\r\na();\r\n</script>`, ["\na();\n"]],
    ["empty inline script still counts", `<script></script>`, [""]],
    ["no scripts", `<p>x</p>`, []],
  ];
  for (const [name, page, want] of cases) it(name, () => expect(inlineScripts(page)).toEqual(want));

  it("hashes the UTF-8 text of each script", () => {
    const page = `<script>mark("htmlParse", "HTML 解析中")</script>`;
    expect(inlineScriptDigests(page)).toEqual([sha('mark("htmlParse", "HTML 解析中")')]);
    // a known vector: sha256 of the empty text
    expect(inlineScriptDigests("<script></script>")).toEqual(["sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="]);
  });
});
