/// <reference types="vitest/config" />
import { readFileSync, writeFileSync } from "node:fs";
import { resolve } from "node:path";
import { defineConfig, type Plugin } from "vite";
import { devPage, freshNonce } from "./build/devPolicy";
import { distSizes, formatReport } from "./build/distReport";
import { inlineScriptDigests } from "./build/inlineScripts";

const BROTLI_BUDGET = 300 * 1024;

// After the build: the digests of index.html's inline scripts for the shell's
// script-src, and the compressed size of everything the binary will carry.
function interfaceReport(): Plugin {
  let outDir = "dist";
  return {
    name: "korvane-interface-report",
    apply: "build",
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    closeBundle() {
      const page = readFileSync(resolve(outDir, "index.html"), "utf8");
      const digests = inlineScriptDigests(page);
      writeFileSync(resolve(outDir, "inline-script-hashes.json"), JSON.stringify(digests, null, 2) + "\n");
      console.log(`inline scripts of index.html: ${digests.length} (inline-script-hashes.json)`);
      console.log(formatReport(distSizes(outDir), BROTLI_BUDGET));
    },
  };
}

// Served to a development build's window (`make dev`): the page under the shell's policy.
function devPolicy(): Plugin {
  return {
    name: "korvane-dev-policy",
    apply: "serve",
    transformIndexHtml: {
      order: "post",
      handler(html) {
        const policy = process.env.KORVANE_DEV_POLICY;
        return policy ? devPage(html, policy, freshNonce()) : html;
      },
    },
  };
}

export default defineConfig({
  base: "/",
  plugins: [interfaceReport(), devPolicy()],
  server: { port: 5179, strictPort: true, host: "127.0.0.1" },
  preview: { port: 5179, strictPort: true, host: "127.0.0.1" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    reportCompressedSize: false,
    // the page has one entry, the boot script
    rollupOptions: { output: { entryFileNames: "assets/boot-[hash].js" } },
  },
  test: {
    environment: "happy-dom",
    include: ["tests/**/*.test.ts"],
    setupFiles: ["tests/setup.ts"],
    // The first test of a file loads its screen modules cold, which takes seconds on a busy machine.
    testTimeout: 30000,
  },
});
