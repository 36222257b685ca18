import { describe, expect, it } from 'vitest';
import {
  automationNameRead, buildAutomation, dropSlot, markerAt, mergeConfig, moveStep, stepChain, stepSummary, waitMsOf,
} from './automationsLogic';
import type { AutomationStep, StepKind } from './automationsLogic';

const step = (action_type: StepKind, config = {}): AutomationStep => ({ id: action_type, action_type, config });

describe('automation editor logic', () => {
  it.each([
    // from, slot, result
    [0, 0, 'abcd'], [0, 1, 'abcd'], [2, 3, 'abcd'], [3, 4, 'abcd'],
    [0, 2, 'bacd'], [0, 4, 'bcda'], [3, 0, 'dabc'], [2, 1, 'acbd'], [1, 3, 'acbd'],
  ])('dropping step %i on slot %i gives %s', (from, slot, result) => {
    expect(moveStep([...'abcd'], from, slot).join('')).toBe(result);
  });

  it('finds the slot from the steps\' middles and places the marker', () => {
    const middles = [20, 60, 100];
    expect([0, 25, 60, 99, 150].map((y) => dropSlot(middles, y))).toEqual([0, 1, 2, 2, 3]);
    expect(markerAt(0, 3, 3)).toBe('end');
    expect(markerAt(2, 3, 3)).toBeNull();
    expect(markerAt(2, 1, 3)).toBe(1);
    expect(markerAt(null, 1, 3)).toBeNull();
  });

  it('a wait of 2.5 or 1.0005 seconds stores whole milliseconds', () => {
    expect([2.5, 1.0005, 0.1].map(waitMsOf)).toEqual([2500, 1001, 100]);
  });

  it('writes only the keys given, and removes a key set to undefined', () => {
    expect(mergeConfig({ scene_name: 'A', duration_seconds: 5 }, { duration_seconds: undefined, enabled: false }))
      .toEqual({ scene_name: 'A', enabled: false });
  });

  it('saves the trimmed name and leaves out an empty hotkey', () => {
    const a = buildAutomation(null, ' Intro run ', '', [step('wait')]);
    expect(a).toEqual({ id: a.id, enabled: true, name: 'Intro run', steps: [step('wait')] });
    expect(a.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    const edited = buildAutomation({ ...a, enabled: false }, 'Intro', 'Control+K', []);
    expect(edited).toMatchObject({ id: a.id, enabled: false, name: 'Intro', hotkey: 'Control+K' });
  });

  it('summarises steps', () => {
    expect(stepSummary(step('set_light_brightness', { light_id: '3' }))).toBe('Light 3 → 100%');
    expect(stepSummary(step('toggle_filter', { filter_name: 'Blur', enabled: false }))).toBe('Disable Blur');
    expect(stepSummary(step('send_chat', { chat_message: '😀'.repeat(45) }))).toBe(`"${'😀'.repeat(40)}"`);
    expect(stepSummary(step('wait', { wait_ms: 2500 }))).toBe('Wait 2.5s');
    expect(stepChain([step('wait'), step('send_chat'), step('toggle_light'), step('toggle_stream'), step('wait')]))
      .toBe('Wait → Send Chat → Toggle Light +2 more');
  });
});

// What a rule refuses is a change, as the back end reads it: an older file's name blocks no save.
describe('automationNameRead', () => {
  const stored = 'x'.repeat(300);
  it.each([
    [stored, stored, { value: stored, note: 'Up to 40 characters, this has 300' }],
    [`${stored}y`, stored, { error: 'Up to 40 characters, this has 301' }],
    [stored, undefined, { error: 'Up to 40 characters, this has 300' }],
    ['', stored, { error: 'Enter a name for the automation' }],
  ])('%#', (name, was, read) => expect(automationNameRead(name, was)).toEqual(read));
});
