import { describe, expect, it } from 'vitest';
import { ageText, mergeHistory, weekCount } from './pointsLogic';

const T = Date.parse('2026-01-10T12:00:00Z');

describe('pointsLogic', () => {
  it.each([
    ['2026-01-10T11:59:30Z', 'now'], ['2026-01-10T12:05:00Z', 'now'], ['not a date', 'now'],
    ['2026-01-10T11:01:00Z', '59m'], ['2026-01-10T11:00:00Z', '1h'], ['2026-01-09T12:00:01Z', '23h'],
    ['2026-01-09T12:00:00Z', '1d'], ['2026-01-01T00:00:00+02:00', '9d'],
  ])('age of %s is %s', (at, text) => expect(ageText(at, T)).toBe(text));

  it('This Week counts history entries of the last seven days, whatever their kind', () => {
    const s = T / 1000;
    const items = mergeHistory(
      [{ id: 'a', user_name: 'u', reward_title: 'r', target_scene: 'x', queued_at: s - 7 * 86400 }],
      [{ id: 'b', user_name: 'u', scene_id: 'y', completed_at: s - 7 * 86400 - 1, was_temporary: false }],
      [{ id: 'c', user_name: 'u', text: 't', reward_title: 'r', cost: 1, completed_at: s }],
    );
    expect(items.map((i) => i.kind)).toEqual(['tts', 'scene', 'smart']);
    expect(weekCount(items, T)).toBe(2);
  });
});
