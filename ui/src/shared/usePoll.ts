import { useEffect, useRef } from 'react';

/** Calls `fn` every `ms` while the component is mounted and `enabled`; the timer ends with the view. */
export function usePoll(fn: () => unknown, ms: number, enabled = true): void {
  // The latest fn is called, so a poll never works on a stale closure.
  const latest = useRef(fn);
  latest.current = fn;
  useEffect(() => {
    if (!enabled) return undefined;
    const timer = setInterval(() => {
      try {
        const r = latest.current();
        if (r && typeof (r as Promise<unknown>).catch === 'function') (r as Promise<unknown>).catch(() => {});
      } catch {
        // A failed round is ignored; the next one tries again.
      }
    }, ms);
    return () => clearInterval(timer);
  }, [ms, enabled]);
}
