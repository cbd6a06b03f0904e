import { describe, expect, it } from "vitest";
import { devPage, withSources } from "../build/devPolicy";
import { scriptDigest } from "../build/inlineScripts";

const POLICY = "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; connect-src 'self' ws://127.0.0.1:*";

describe("the development server's page under the shell's policy", () => {
  const page = `<!doctype html><html><head lang="zh"><style nonce="__KV_STYLE_NONCE__">a{}</style><script>mark("html")</script></head>
<body><script type="module" src="/@vite/client"></script><script>boot()</script></body></html>`;
  const out = devPage(page, POLICY, "N0nce==");
  const meta = /<meta http-equiv="Content-Security-Policy" content="([^"]*)">/.exec(out);
  const policy = (meta?.[1] ?? "").replace(/&quot;/g, '"').replace(/&amp;/g, "&");
  const directive = (name: string) => policy.split("; ").find((d) => d.startsWith(name + " ")) ?? "";

  it("puts the policy first in the head, before any script runs", () => {
    expect(meta).not.toBeNull();
    expect(out.indexOf("<meta http-equiv")).toBeGreaterThan(out.indexOf("<head"));
    expect(out.indexOf("<meta http-equiv")).toBeLessThan(out.indexOf("<style"));
    expect(out).toContain('<meta property="csp-nonce" nonce="N0nce==">');
  });

  it("gives the load its nonce, in the page and in style-src", () => {
    expect(out).not.toContain("__KV_STYLE_NONCE__");
    expect(out).toContain('<style nonce="N0nce==">');
    expect(directive("style-src")).toBe("style-src 'self' 'unsafe-inline' 'nonce-N0nce=='");
  });

  it("lets exactly the page's inline scripts run, and keeps the rest of the policy", () => {
    expect(directive("script-src")).toBe(`script-src 'self' 'unsafe-inline' '${scriptDigest('mark("html")')}' '${scriptDigest("boot()")}'`);
    expect(directive("connect-src")).toBe("connect-src 'self' ws://127.0.0.1:*");
    expect(directive("default-src")).toBe("default-src 'self'");
  });
});

describe("sources added to a policy", () => {
  const cases: [string, string, string, string[], string][] = [
    ["to a directive there", "a x; b y", "b", ["z"], "a x; b y z"],
    ["a missing directive is added", "a x", "b", ["z"], "a x; b z"],
    ["no prefix match of names", "script-src-elem x", "script-src", ["z"], "script-src-elem x; script-src z"],
    ["blank pieces dropped", " a x ;; ", "a", [], "a x"],
  ];
  for (const [name, policy, directive, sources, want] of cases) it(name, () => expect(withSources(policy, directive, sources)).toBe(want));
});
