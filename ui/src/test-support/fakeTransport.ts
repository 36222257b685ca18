// A bridge for unit tests: commands answer from a table, every call is recorded,
// and tests fire back-end events with `fire`.
import type { BridgeEvent, Transport } from '../shell/bridge';

export type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export interface Call { cmd: string; args: Record<string, unknown> }

export class Reject {
  constructor(public readonly text: string) {}
}

export function createFakeTransport(answers: Record<string, Answer> = {}) {
  const calls: Call[] = [];
  const listeners = new Map<number, { event: string; handler: (e: BridgeEvent) => void }>();
  let nextId = 1;
  const transport: Transport = {
    async invoke(cmd, args = {}) {
      calls.push({ cmd, args });
      if (!(cmd in answers)) throw `Command ${cmd} not found`;
      const a = answers[cmd];
      const value = typeof a === 'function' ? await (a as (x: Record<string, unknown>) => unknown)(args) : a;
      if (value instanceof Reject) throw value.text;
      return value;
    },
    async listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return id;
    },
    async unlisten(_event, id) {
      listeners.delete(id);
    },
    async emit(event, payload) {
      fire(event, payload);
    },
  };
  function fire(event: string, payload?: unknown) {
    for (const [id, l] of [...listeners]) if (l.event === event) l.handler({ event, id, payload });
  }
  const names = () => calls.map((c) => c.cmd);
  const listenerCount = (event: string) => [...listeners.values()].filter((l) => l.event === event).length;
  return { transport, calls, answers, fire, names, listenerCount };
}
