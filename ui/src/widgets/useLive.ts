import { useEffect, useState } from "react";

/**
 * A flag object for the life of a view: `gone` turns true when the view goes away, so an answer that
 * arrives later is dropped instead of changing a view no one sees.
 */
export function useLive(): { gone: boolean } {
  const [state] = useState(() => ({ gone: false }));
  useEffect(() => {
    state.gone = false;
    return () => {
      state.gone = true;
    };
  }, [state]);
  return state;
}
