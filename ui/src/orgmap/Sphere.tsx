// The sphere in the middle of the map. three.js is loaded the first time a sphere is shown; without
// WebGL the core shows the automations' count instead.

import { useEffect, useRef, useState } from "react";
import { sphereLabel } from "./orgMap";
import type { SphereDot, SphereScene } from "./sphereScene";

export interface SphereProps {
  dots: readonly SphereDot[];
  /** Absent when the detail can't be read. */
  onPick?: ((uuid: string) => void) | undefined;
  focused: string | null;
}

let webgl: boolean | undefined;

/** Whether the web view can draw WebGL 2, the only kind three.js draws with. */
export function webglAvailable(): boolean {
  if (webgl === undefined) {
    try {
      webgl = !!document.createElement("canvas").getContext("webgl2");
    } catch {
      webgl = false;
    }
  }
  return webgl;
}

const media = (q: string) => typeof window.matchMedia === "function" && window.matchMedia(q).matches;

const environment = {
  reducedMotion: () => media("(prefers-reduced-motion: reduce)"),
  dark: () => media("(prefers-color-scheme: dark)"),
  accent: () => getComputedStyle(document.documentElement).getPropertyValue("--accent").trim() || "#ff5a50",
};

export function Sphere({ dots, onPick, focused }: SphereProps) {
  const [available] = useState(webglAvailable);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const sceneRef = useRef<SphereScene | null>(null);
  const latest = useRef({ dots, focused, onPick });
  latest.current = { dots, focused, onPick };
  const [tip, setTip] = useState<{ x: number; y: number; name: string } | null>(null);
  const label = sphereLabel(dots.map((d) => d.state));

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!available || !canvas) return;
    let gone = false;
    let onScreen = true;
    const visible = () => document.visibilityState !== "hidden";
    const update = () => sceneRef.current?.setActive(onScreen && visible());
    const size = () => sceneRef.current?.resize(canvas.clientWidth, canvas.clientHeight);
    const resize = new ResizeObserver(size);
    const intersect = new IntersectionObserver((entries) => {
      onScreen = entries.some((e) => e.isIntersecting);
      update();
    });
    document.addEventListener("visibilitychange", update);
    import("./sphereScene").then(
      (m) => {
        if (gone) return;
        const scene = m.createSphereScene(canvas, environment);
        sceneRef.current = scene;
        size();
        scene.setDots(latest.current.dots);
        scene.setFocus(latest.current.focused);
        resize.observe(canvas);
        intersect.observe(canvas);
        update();
      },
      () => undefined,
    );
    return () => {
      gone = true;
      resize.disconnect();
      intersect.disconnect();
      document.removeEventListener("visibilitychange", update);
      sceneRef.current?.dispose();
      sceneRef.current = null;
    };
  }, [available]);

  useEffect(() => sceneRef.current?.setDots(dots), [dots]);
  useEffect(() => sceneRef.current?.setFocus(focused), [focused]);

  if (!available) {
    return (
      <div className="org-sphere org-sphere-fallback" role="img" aria-label={label}>
        <span>{label}</span>
      </div>
    );
  }

  const at = (e: React.PointerEvent<HTMLCanvasElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  };
  return (
    <div className="org-sphere">
      <canvas
        ref={canvasRef}
        role="img"
        aria-label={label}
        onPointerMove={(e) => {
          const p = at(e);
          const dot = sceneRef.current?.dotAt(p.x, p.y) ?? null;
          e.currentTarget.style.cursor = dot ? "pointer" : "";
          setTip(dot ? { ...p, name: dot.name } : null);
        }}
        onPointerUp={(e) => {
          const p = at(e);
          const dot = sceneRef.current?.dotAt(p.x, p.y);
          if (dot) latest.current.onPick?.(dot.uuid);
        }}
        onPointerLeave={() => setTip(null)}
      />
      {tip && (
        <span className="org-sphere-tip" style={{ left: tip.x, top: tip.y }}>
          {tip.name}
        </span>
      )}
    </div>
  );
}
