// A view's code chunk, fetched once on first visit and kept: every caller shares
// the one fetch in flight; a failed fetch is forgotten so the next visit tries again.
export interface Chunk<T> {
  readonly loaded: T | undefined;
  fetch(): Promise<T>;
}

export function chunk<K extends string, T>(load: () => Promise<Record<K, T>>, name: K): Chunk<T> {
  let loaded: T | undefined;
  let pending: Promise<T> | undefined;
  return {
    get loaded() {
      return loaded;
    },
    fetch: () =>
      (pending ??= load()
        .then((m) => {
          const value = m[name];
          if (value === undefined) throw new Error(`the chunk has no ${name}`);
          return (loaded = value);
        })
        .catch((err: unknown) => {
          pending = undefined;
          throw err;
        })),
  };
}
