import { describe, expect, it } from 'vitest';
import { searchFeatures } from './helpFeatures';

describe('searchFeatures', () => {
  it.each([
    { q: '', groups: ['Main', 'Streaming', 'Twitch', 'Media', 'Interactive', 'Tools'], count: 15 },
    { q: 'TwItCh', groups: ['Twitch'], count: 4 },
    { q: 'ruru vudo', groups: ['Interactive'], count: 1 },
    { q: 'hue', groups: ['Tools'], count: 1 },
    { q: 'zzz-nothing', groups: [], count: 0 },
  ])('$q', ({ q, groups, count }) => {
    const found = searchFeatures(q);
    expect(found.map((g) => g.category)).toEqual(groups);
    expect(found.reduce((n, g) => n + g.features.length, 0)).toBe(count);
  });
});
