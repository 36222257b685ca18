import { useCallback, useRef, useState } from 'react';
import { errorText } from '../shell/bridge';

/**
 * A record the view stores whole on each change (a switch, a slider, a field left or entered).
 * A change builds on the last one sent, so quick changes to two controls both land; a refused one
 * is taken back. `store` answers the save, for a checked field to show its refusal beside itself;
 * `change` keeps the refusal of any other control as the view's `refusal`, and `say` one a field
 * could not show (it was gone when the answer came).
 */
export function useStoredRecord<T extends object>(initial: T, save: (next: T) => Promise<unknown>, failure: string) {
  const [record, setRecord] = useState(initial);
  const latest = useRef(initial);
  const [refusal, setRefusal] = useState<string | null>(null);
  const saveRef = useRef(save);
  saveRef.current = save;
  // The record as the back end last kept it: a refused change goes back to it, even when a later
  // change was built on the refused one meanwhile.
  const kept = useRef(initial);
  /** Takes a record as read, without storing it. */
  const take = useCallback((next: T) => { latest.current = next; kept.current = next; setRecord(next); }, []);
  const store = useCallback((patch: Partial<T>): Promise<unknown> => {
    const next = { ...latest.current, ...patch };
    latest.current = next;
    setRecord(next);
    setRefusal(null);
    return saveRef.current(next).then((answer) => { kept.current = next; return answer; }, (err: unknown) => {
      console.error(failure, err);
      // What this change set and nothing changed since is as the back end keeps it.
      const back: Partial<T> = {};
      for (const key of Object.keys(patch) as (keyof T)[]) if (Object.is(latest.current[key], next[key])) back[key] = kept.current[key];
      latest.current = { ...latest.current, ...back };
      setRecord(latest.current);
      throw err;
    });
  }, [failure]);
  const change = useCallback((patch: Partial<T>) => {
    store(patch).catch((err: unknown) => setRefusal(errorText(err)));
  }, [store]);
  return { record, latest, take, store, change, refusal, say: setRefusal, dismiss: useCallback(() => setRefusal(null), []) };
}
