import { describe, expect, it } from 'vitest';
import { opacityPercent, reorderedProjectIds, type Project } from './taskListLogic';

const p = (id: string, archived = false): Project => ({ id, name: id, color: '#6b7280', tasks: [], archived });

describe('reorderedProjectIds', () => {
  const projects = [p('a'), p('x', true), p('b'), p('c'), p('d'), p('y', true)];
  it.each([
    ['third visible onto first, archived hidden', false, 'c', 'a', ['c', 'a', 'b', 'd', 'x', 'y']],
    ['first onto third', false, 'a', 'c', ['b', 'c', 'a', 'd', 'x', 'y']],
    ['archived shown take part in place', true, 'c', 'x', ['a', 'c', 'x', 'b', 'd', 'y']],
    ['onto itself', false, 'b', 'b', null],
    ['onto a hidden row', false, 'b', 'x', null],
  ])('%s', (_name, showArchived, dragged, target, expected) => {
    expect(reorderedProjectIds(projects, showArchived as boolean, dragged as string, target as string)).toEqual(expected);
  });
});

describe('opacityPercent', () => {
  it.each([[null, 85], [undefined, 85], [0, 85], [0.5, 50], [0.333, 33], [1, 100]])('%s → %s', (v, want) => {
    expect(opacityPercent(v as number | null)).toBe(want);
  });
});
