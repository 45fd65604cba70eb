import { useEffect } from "react";

const visible = () => typeof document === "undefined" || document.visibilityState !== "hidden";

/** Runs `load` at once, every `ms` while the document is visible, and whenever it becomes visible again. */
export function usePoll(load: () => void, ms: number): void {
  useEffect(() => {
    const tick = () => {
      if (visible()) load();
    };
    tick();
    const timer = setInterval(tick, ms);
    document.addEventListener("visibilitychange", tick);
    return () => {
      clearInterval(timer);
      document.removeEventListener("visibilitychange", tick);
    };
  }, [load, ms]);
}

/** Calls `fn` whenever the element changes size; nothing where the web view can't observe sizes. */
export function observeSize(el: Element, fn: () => void): () => void {
  if (typeof ResizeObserver === "undefined") return () => undefined;
  const observer = new ResizeObserver(fn);
  observer.observe(el);
  return () => observer.disconnect();
}
