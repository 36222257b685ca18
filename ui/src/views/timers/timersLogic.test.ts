import { describe, expect, it } from 'vitest';
import { formatSeconds, normaliseForView, overlaySegments, tick } from './timersLogic';
import type { TimerEntry } from './timersLogic';

const base = {
  id: 'timer-1', name: 'T', type: 'countdown', duration: 100, remaining: 40, isRunning: false, startedAt: null,
  elapsedAtPause: 0, position: { x: 50, y: 50 }, size: { width: 300, height: 100 }, color: '#fff', fontSize: 48, showLabel: true,
} as TimerEntry;

describe('timers document', () => {
  it.each([
    [0, '0:00'], [59, '0:59'], [61, '1:01'], [3600, '1:00:00'], [3661, '1:01:01'], [86400, '1d 0:00:00'], [90061, '1d 1:01:01'],
  ])('formats %i seconds as %s', (s, text) => expect(formatSeconds(s)).toBe(text));

  it('overlay segments start at an hour and show days only when there are some', () => {
    expect(overlaySegments(3599)).toBe('59:59');
    expect(overlaySegments(3600)).toEqual([{ value: '01', label: 'hrs' }, { value: '00', label: 'min' }, { value: '00', label: 'sec' }]);
    expect((overlaySegments(86400) as { value: string }[]).map((p) => p.value)).toEqual(['1', '00', '00', '00']);
  });

  it.each([
    ['a stopped countdown counts on from what it shows', {}, { isRunning: false, startedAt: null, elapsedAtPause: 60 }],
    ['a stopped count-up timer likewise', { type: 'timer', remaining: 7 }, { isRunning: false, startedAt: null, elapsedAtPause: 7 }],
    ['a running timer keeps its start and its count before it', { isRunning: true, startedAt: 1000, elapsedAtPause: 5 },
      { isRunning: true, startedAt: 1000, elapsedAtPause: 5 }],
    ['running without a start time is stopped', { isRunning: true, startedAt: undefined }, { isRunning: false, startedAt: null, elapsedAtPause: 60 }],
  ])('on load: %s', (_what, over, expected) => {
    const t = normaliseForView({ ...base, ...over } as Partial<TimerEntry>);
    expect({ isRunning: t.isRunning, startedAt: t.startedAt, elapsedAtPause: t.elapsedAtPause }).toEqual(expected);
  });

  it('a tick that changes nothing keeps the list, so nothing is written', () => {
    const list = [base, { ...base, id: 'timer-2', isRunning: true, startedAt: 0, elapsedAtPause: 60 }];
    expect(tick(list, 900)).toBe(list);
    const next = tick(list, 1000);
    expect(next).not.toBe(list);
    expect(next[1].remaining).toBe(39);
    expect(tick(list, 41_000)[1]).toMatchObject({ remaining: 0, isRunning: false, startedAt: null, elapsedAtPause: 100 });
  });
});
