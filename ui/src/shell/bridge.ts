// The only way the interface talks to the back end: `invoke` for commands and
// `listen` for events, over a transport. In the app window the transport is the
// bridge the framework injects as `window.__CORVANE__`; unit tests install their own.

export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface Transport {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: BridgeEvent) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
  emit(event: string, payload?: unknown): Promise<void>;
}

declare global {
  interface Window {
    __CORVANE__?: Transport;
  }
}

const NO_BRIDGE = 'The Corvane bridge is not available';

// Looked up on every call: the framework may install the bridge after this module loads.
const webviewTransport: Transport = {
  invoke(cmd, args) {
    const b = typeof window !== 'undefined' ? window.__CORVANE__ : undefined;
    return b ? b.invoke(cmd, args) : Promise.reject(NO_BRIDGE);
  },
  listen(event, handler) {
    const b = typeof window !== 'undefined' ? window.__CORVANE__ : undefined;
    return b ? b.listen(event, handler) : Promise.reject(NO_BRIDGE);
  },
  unlisten(event, id) {
    const b = typeof window !== 'undefined' ? window.__CORVANE__ : undefined;
    return b ? b.unlisten(event, id) : Promise.resolve();
  },
  emit(event, payload) {
    const b = typeof window !== 'undefined' ? window.__CORVANE__ : undefined;
    return b ? b.emit(event, payload) : Promise.reject(NO_BRIDGE);
  },
};

let transport: Transport = webviewTransport;

export function setTransport(t: Transport | null): void {
  transport = t ?? webviewTransport;
}

export interface InvokeOptions {
  headers?: Record<string, string>;
}

// Invokes still waiting for their answer, and who watches their number.
let inFlight = 0;
const inFlightWatchers = new Set<(count: number) => void>();

function countInFlight(step: 1 | -1): void {
  inFlight += step;
  for (const w of inFlightWatchers) w(inFlight);
}

/** Calls `watcher` with the number of invokes waiting for their answer each
 * time it changes; answers the function that stops watching. */
export function watchInFlight(watcher: (count: number) => void): () => void {
  inFlightWatchers.add(watcher);
  return () => { inFlightWatchers.delete(watcher); };
}

/** The number of invokes waiting for their answer. */
export function invokesInFlight(): number {
  return inFlight;
}

/** Invokes a command; resolves with its JSON answer, rejects with its error text. */
export function invoke<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
  _options?: InvokeOptions,
): Promise<T> {
  let answer: Promise<T>;
  try {
    answer = transport.invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
  countInFlight(1);
  const settled = () => countInFlight(-1);
  answer.then(settled, settled);
  return answer;
}

export type Unlisten = () => void;

/** Registers an event handler; resolves to a function that removes it again. */
export async function listen<T = unknown>(
  event: string,
  handler: (e: BridgeEvent<T>) => void,
): Promise<Unlisten> {
  const t = transport;
  const id = await t.listen(event, handler as (e: BridgeEvent) => void);
  let removed = false;
  return () => {
    if (removed) return;
    removed = true;
    t.unlisten(event, id).catch((err) => console.error('Failed to remove listener:', err));
  };
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return transport.emit(event, payload);
}

/** The text of a rejection: a command's own text, or an Error's message. */
export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err && typeof err === 'object' && 'message' in err) return String((err as Error).message);
  return String(err);
}
