import { useRef, useState } from 'react';

// A value, or how to make it from the newest one still on its way (in flight
// or waiting; undefined when nothing is), for updates that build on it.
export type Next<T> = T | ((latest: T | undefined) => T);

// One request in flight per control (per key): what is given while one is in
// flight waits, and only the newest waiting value is sent when it answers.
// The back end runs async commands in any order, so without this an older
// value can land after a newer one and stay.
export function latestPerKey<T>(send: (key: string, value: T) => Promise<unknown>) {
  const lanes = new Map<string, { latest: T; waiting: boolean }>();
  const run = (key: string, value: T) => {
    send(key, value).catch(() => {}).finally(() => {
      const lane = lanes.get(key)!;
      if (!lane.waiting) {
        lanes.delete(key);
        return;
      }
      lane.waiting = false;
      run(key, lane.latest);
    });
  };
  return (key: string, next: Next<T>) => {
    const lane = lanes.get(key);
    const value = typeof next === 'function' ? (next as (latest: T | undefined) => T)(lane?.latest) : next;
    if (lane) {
      lane.latest = value;
      lane.waiting = true;
      return;
    }
    lanes.set(key, { latest: value, waiting: false });
    run(key, value);
  };
}

// The same for a component: the lanes live as long as it does, and a send
// always runs the newest `send` given (its closure sees the newest state).
export function useLatestPerKey<T>(send: (key: string, value: T) => Promise<unknown>) {
  const current = useRef(send);
  current.current = send;
  const [lanes] = useState(() => latestPerKey<T>((key, value) => current.current(key, value)));
  return lanes;
}
