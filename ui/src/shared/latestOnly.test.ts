import { describe, expect, it } from 'vitest';
import { latestPerKey } from './latestOnly';

// A send whose answers the test gives by hand, in any order.
function held() {
  const sent: { key: string; value: unknown; answer: (ok: boolean) => void }[] = [];
  const send = (key: string, value: unknown) =>
    new Promise<void>((resolve, reject) => sent.push({ key, value, answer: (ok) => (ok ? resolve() : reject(new Error('no'))) }));
  return { sent, send };
}
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('latestPerKey', () => {
  it('keeps one request in flight per key and sends only the newest waiting value', async () => {
    const { sent, send } = held();
    const give = latestPerKey<number>(send);
    give('a', 1);
    give('a', 2);
    give('b', 10);
    give('a', 3);
    expect(sent.map((s) => [s.key, s.value])).toEqual([['a', 1], ['b', 10]]);
    sent[0].answer(false);  // a failed answer still lets the next one go
    await settle();
    expect(sent.map((s) => [s.key, s.value])).toEqual([['a', 1], ['b', 10], ['a', 3]]);
    sent[2].answer(true);
    sent[1].answer(true);
    await settle();
    expect(sent).toHaveLength(3);
    give('a', 4);  // idle again: sent at once
    expect(sent.at(-1)?.value).toBe(4);
  });

  it('builds an update on the newest value still on its way, and on nothing once idle', async () => {
    const { sent, send } = held();
    const give = latestPerKey<{ name: string; shown: boolean }>(send);
    const base = { name: '', shown: false };
    give('c', (latest) => ({ ...(latest ?? base), shown: true }));
    give('c', (latest) => ({ ...(latest ?? base), name: 'a' }));
    give('c', (latest) => ({ ...(latest ?? base), name: 'ab' }));
    sent[0].answer(true);
    await settle();
    expect(sent.map((s) => s.value)).toEqual([{ name: '', shown: true }, { name: 'ab', shown: true }]);
    sent[1].answer(true);
    await settle();
    let seen: unknown = 'unset';
    give('c', (latest) => ((seen = latest), base));
    expect(seen).toBeUndefined();
  });
});
