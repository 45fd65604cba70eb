import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { createBackend } from "./ipc/backend";
import { webkitNative } from "./ipc/native";
import "./styles/index.css";

const backend = createBackend(webkitNative());
backend.launchMark("script started");

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App backend={backend} />
    </StrictMode>,
  );
}
