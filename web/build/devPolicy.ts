// The development server's pages under the shell's policy. `make dev` hands the server the
// policy the development build prints (KORVANE_DEV_POLICY); as the shell does for the built-in
// pages, each load gets a fresh style nonce in its page and its policy, and the digests of its
// inline scripts. The policy travels in a meta element, the first of the head, since the page
// does not come from the shell.
import { randomBytes } from "node:crypto";
import { inlineScriptDigests } from "./inlineScripts";

export const STYLE_NONCE_PLACEHOLDER = "__KV_STYLE_NONCE__";

export function freshNonce(): string {
  return randomBytes(16).toString("base64");
}

/** `policy` with `sources` added to the directive `name` (which is added when missing). */
export function withSources(policy: string, name: string, sources: readonly string[]): string {
  const directives = policy.split(";").map((d) => d.trim()).filter(Boolean);
  const at = directives.findIndex((d) => d.split(/\s+/)[0] === name);
  if (at < 0) directives.push([name, ...sources].join(" "));
  else directives[at] = [directives[at], ...sources].join(" ");
  return directives.join("; ");
}

const attr = (text: string) => text.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;");

export function devPage(html: string, policy: string, nonce: string): string {
  const page = html.split(STYLE_NONCE_PLACEHOLDER).join(nonce);
  let text = withSources(policy, "script-src", inlineScriptDigests(page).map((d) => `'${d}'`));
  text = withSources(text, "style-src", [`'nonce-${nonce}'`]);
  // the nonce where the development server's own style elements look for it
  const metas = `<meta http-equiv="Content-Security-Policy" content="${attr(text)}"><meta property="csp-nonce" nonce="${attr(nonce)}">`;
  const head = /<head\b[^>]*>/i.exec(page);
  if (!head) return metas + page;
  const end = head.index + head[0].length;
  return page.slice(0, end) + metas + page.slice(end);
}
