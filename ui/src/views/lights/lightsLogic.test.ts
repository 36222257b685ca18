import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Debouncer, foundText, plural, roomLightCount } from './lightsLogic';

describe('texts', () => {
  it.each([[0, 'Found 0 bridges:'], [1, 'Found 1 bridge:'], [2, 'Found 2 bridges:']])('%d bridges', (n, t) => expect(foundText(n)).toBe(t));
  it.each([[0, '0 lights'], [1, '1 light'], [3, '3 lights']])('%d lights', (n, t) => expect(plural(n, 'light')).toBe(t));

  const lights = [{ id: '1', name: 'a', on: true, brightness: 1 }, { id: '2', name: 'b', on: true, brightness: 1 }];
  it.each([
    [['1', '2'], 2], [['2', '9'], 1], [['7', '8'], 0], [[], 0],
  ])('room with %j counts %d known lights', (ids, n) => {
    expect(roomLightCount({ id: 'r', name: 'R', light_ids: ids, on: true, brightness: 1 }, lights)).toBe(n);
  });
});

describe('Debouncer', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('a burst on one key sends the last value once; other keys run on their own', () => {
    const d = new Debouncer(200);
    const sent: string[] = [];
    for (const v of [10, 20, 30]) { d.schedule('light:1', () => sent.push(`1=${v}`)); vi.advanceTimersByTime(150); }
    d.schedule('room:1', () => sent.push('r=5'));
    vi.advanceTimersByTime(199);
    expect(sent).toEqual(['1=30']);
    vi.advanceTimersByTime(1);
    expect(sent).toEqual(['1=30', 'r=5']);
  });

  it('cancelAll drops pending sends', () => {
    const d = new Debouncer(200);
    const send = vi.fn();
    d.schedule('a', send);
    d.cancelAll();
    vi.advanceTimersByTime(500);
    expect(send).not.toHaveBeenCalled();
  });
});
