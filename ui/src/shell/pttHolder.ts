import { create } from 'zustand';

/**
 * The back end keeps one push-to-talk binding. A view that binds its own (Watch Together)
 * holds it while it runs; the global push-to-talk stands aside meanwhile and re-arms after.
 */
export const usePttHolder = create<{ holders: number }>()(() => ({ holders: 0 }));

export const viewHoldsPtt = (): boolean => usePttHolder.getState().holders > 0;

/** Takes the binding for a view; the function it answers gives it back. */
export function holdPttBinding(): () => void {
  usePttHolder.setState((s) => ({ holders: s.holders + 1 }));
  let held = true;
  return () => {
    if (!held) return;
    held = false;
    usePttHolder.setState((s) => ({ holders: Math.max(0, s.holders - 1) }));
  };
}
