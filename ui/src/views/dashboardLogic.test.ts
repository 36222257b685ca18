import { describe, expect, it } from 'vitest';
import { buildChannelUpdate, formatUptime, sceneGridColumns, shouldSearchCategories, splitTags } from './dashboardLogic';

describe('formatUptime', () => {
  it.each([
    [0, '0:00:00'], [59, '0:00:59'], [3725, '1:02:05'], [36000, '10:00:00'], [90061, '25:01:01'], [3725.9, '1:02:05'],
  ])('%d s → %s', (s, text) => expect(formatUptime(s)).toBe(text));
});

describe('tags', () => {
  it.each([
    ['a, ,b,', ['a', 'b']], ['  english ,coding', ['english', 'coding']], ['', []], [' , ', []],
  ])('split %j', (text, tags) => expect(splitTags(text)).toEqual(tags));

  it.each([
    { name: 'pieces trimmed', title: 'T', tags: 'a, ,b,', current: ['x'], want: { title: 'T', gameId: null, tags: ['a', 'b'] } },
    { name: 'empty field, channel without tags', title: '', tags: '', current: [], want: { title: null, gameId: null, tags: null } },
    { name: 'emptied field clears the tags', title: '', tags: '  ', current: ['old'], want: { title: null, gameId: null, tags: [] } },
  ])('$name', ({ title, tags, current, want }) => {
    expect(buildChannelUpdate(title, null, tags, current)).toEqual(want);
  });

  it('sends the chosen category id', () => {
    expect(buildChannelUpdate('x', '509658', 'a', []).gameId).toBe('509658');
  });
});

describe('category search threshold and scene grid', () => {
  it.each([['', false], ['a', false], ['ab', true], ['Just Chatting', true]])('search %j → %s', (q, yes) =>
    expect(shouldSearchCategories(q)).toBe(yes));
  it.each([[1, 1], [2, 2], [4, 4], [6, 4]])('%d scenes → %d columns', (n, cols) => expect(sceneGridColumns(n)).toBe(cols));
});
