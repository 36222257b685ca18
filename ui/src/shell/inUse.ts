import { useEffect, useState } from 'react';

/** How long the window counts as in use after the last input. */
export const IN_USE_MS = 8000;

const INPUTS = ['pointerdown', 'pointermove', 'keydown', 'wheel'] as const;

/**
 * True while the user works in the window: from any pointer, key or wheel input
 * until `quietMs` pass without one. A pointer resting over the window, or a
 * window left in the background, counts as not in use.
 */
export function useWindowInUse(quietMs = IN_USE_MS): boolean {
  const [inUse, setInUse] = useState(false);
  useEffect(() => {
    let last = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // One timer for a stream of inputs: it looks at the latest when it fires.
    const check = () => {
      const left = last + quietMs - Date.now();
      if (left > 0) timer = setTimeout(check, left);
      else {
        timer = undefined;
        setInUse(false);
      }
    };
    const onInput = () => {
      last = Date.now();
      if (timer === undefined) {
        setInUse(true);
        timer = setTimeout(check, quietMs);
      }
    };
    for (const name of INPUTS) window.addEventListener(name, onInput, { capture: true, passive: true });
    return () => {
      for (const name of INPUTS) window.removeEventListener(name, onInput, { capture: true });
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [quietMs]);
  return inUse;
}
