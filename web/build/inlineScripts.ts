// Digests of the inline scripts of a page, in the form a content-security policy
// lists them ("sha256-<base64>").
import { createHash } from "node:crypto";

const SCRIPT_RE = /<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi;

/** The text of every inline script (one without a src attribute), in page order. */
export function inlineScripts(page: string): string[] {
  // the HTML parser turns CR LF and lone CR into LF before a script's text is hashed
  const text = page.replace(/\r\n?/g, "\n");
  const out: string[] = [];
  for (const m of text.matchAll(SCRIPT_RE)) {
    if (/\ssrc\s*=/i.test(m[1])) continue;
    out.push(m[2]);
  }
  return out;
}

export function scriptDigest(script: string): string {
  return "sha256-" + createHash("sha256").update(script, "utf8").digest("base64");
}

export function inlineScriptDigests(page: string): string[] {
  return inlineScripts(page).map(scriptDigest);
}
