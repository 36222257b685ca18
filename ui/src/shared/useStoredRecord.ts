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
  /** Takes a record as read, without storing it. */
  const take = useCallback((next: T) => { latest.current = next; setRecord(next); }, []);
  const store = useCallback((patch: Partial<T>): Promise<unknown> => {
    const before = latest.current;
    const next = { ...before, ...patch };
    take(next);
    setRefusal(null);
    return saveRef.current(next).catch((err: unknown) => {
      console.error(failure, err);
      if (latest.current === next) take(before);
      throw err;
    });
  }, [take, failure]);
  const change = useCallback((patch: Partial<T>) => {
    store(patch).catch((err: unknown) => setRefusal(errorText(err)));
  }, [store]);
  return { record, latest, take, store, change, refusal, say: setRefusal, dismiss: useCallback(() => setRefusal(null), []) };
}
