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

// The native build passes its own output folder, so each build tree embeds its own copy.
export default defineConfig({
  plugins: [react(), appLogos()],
  base: "/",
  server: { port: 1420, strictPort: true },
  build: {
    outDir: process.env["LARKSPUR_UI_OUT"] ?? "dist",
    emptyOutDir: true,
    // The page runs under a policy without inline scripts; keep every script a file.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    target: "es2022",
  },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    setupFiles: ["src/testing/actWarnings.ts"],
  },
});
