import type { Backend } from "./ipc/backend";

export interface AppProps {
  backend: Backend;
}

// The root of the interface; views arrive with their own screens and all receive `backend`.
export function App(_props: AppProps) {
  return <main className="app" aria-label="Larkspur" />;
}
