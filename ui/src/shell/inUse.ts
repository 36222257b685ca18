import { useEffect, useState } from 'react';
import { invokesInFlight, watchInFlight } from './bridge';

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

/** How long an invoke waits for its answer before the window counts as busy. */
export const BUSY_MS = 300;

/**
 * True while the window waits on the back end: from the moment some invoke has
 * waited `afterMs` for its answer until none waits any more. The quick
 * answers of the views' polls never count.
 */
export function useWaitingOnBackEnd(afterMs = BUSY_MS): boolean {
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onCount = (count: number) => {
      if (count === 0) {
        if (timer !== undefined) clearTimeout(timer);
        timer = undefined;
        setBusy(false);
      } else if (timer === undefined) {
        // Armed by the first of a run of invokes: a stream of quick ones that
        // always leaves one waiting still counts once one has waited afterMs.
        timer = setTimeout(() => { if (invokesInFlight() > 0) setBusy(true); }, afterMs);
      }
    };
    const stop = watchInFlight(onCount);
    onCount(invokesInFlight());
    return () => {
      stop();
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [afterMs]);
  return busy;
}
