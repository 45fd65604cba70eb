/// <reference types="vitest" />
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import { logoFiles } from "./src/apps/logoFiles";

// The app tiles' logo files, made from the same marks the tiles know of, so the build ships a file
// for every slug the tiles look for and no other; the development server serves the same texts.
function appLogos(): Plugin {
  return {
    name: "larkspur-app-logos",
    configureServer(server) {
      const files = new Map(logoFiles().map((f) => ["/" + f.fileName, f.source]));
      server.middlewares.use((req, res, next) => {
        const source = files.get((req.url ?? "").split("?")[0] ?? "");
        if (source === undefined) return next();
        res.setHeader("Content-Type", "image/svg+xml");
        res.end(source);
      });
    },
    generateBundle() {
      for (const f of logoFiles()) this.emitFile({ type: "asset", fileName: f.fileName, source: f.source });
    },
  };
}

// The native build passes its own output folder, so each build tree embeds its own copy. Its build
// steps print nothing when they go well, so there the front end's build says only what needs reading:
// warnings and errors, not its list of files.
const nativeOut = process.env["LARKSPUR_UI_OUT"];
export default defineConfig({
  plugins: [react(), appLogos()],
  base: "/",
  server: { port: 1420, strictPort: true },
  ...(nativeOut === undefined ? {} : { logLevel: "warn" as const }),
  build: {
    outDir: nativeOut ?? "dist",
    emptyOutDir: true,
    // The page runs under a policy without inline scripts; keep every script a file.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    target: "es2022",
    // Two chunks are big, and need to be. The entry (about 850 kB) is the window and what draws a reply:
    // React, the Markdown parser and renderer, and the highlighter's common grammars (the largest part,
    // built a second after start-up so the first code block doesn't wait for them). three.js (about
    // 530 kB) is a chunk of its own that loads only when the map's sphere first shows. The page is read
    // from the program itself, not over a network, so splitting the entry into more files would load
    // the same code at the same moment. The limit sits above both with room to spare: a chunk that
    // grows well past its size now is still told.
    chunkSizeWarningLimit: 1000,
  },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    setupFiles: ["src/testing/actWarnings.ts"],
  },
});
