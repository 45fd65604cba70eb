import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./app/App";
import { askOrAnswer } from "./calls/ask";
import { larkspurFolder } from "./calls/larkspurFolder";
import { CallRunner } from "./calls/runner";
import { createBackend } from "./ipc/backend";
import { webkitNative } from "./ipc/native";
import "@fontsource-variable/inter";
import "@fontsource-variable/newsreader";
import "./styles/index.css";

const backend = createBackend(webkitNative(), { toClientCallAsk: askOrAnswer });
const runner = new CallRunner(backend);
const folder = larkspurFolder(backend);
backend.launchMark("script started");

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App backend={backend} runner={runner} larkspurFolder={folder} />
    </StrictMode>,
  );
}
