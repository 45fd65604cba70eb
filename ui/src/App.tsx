import type { Backend } from "./ipc/backend";
import { SigninGate } from "./signin/SigninGate";

export interface AppProps {
  backend: Backend;
}

// The root of the interface; views arrive with their own screens and all receive `backend`.
export function App({ backend }: AppProps) {
  return (
    <SigninGate bridge={backend}>
      <main className="app" aria-label="Larkspur" />
    </SigninGate>
  );
}
