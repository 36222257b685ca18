import { describe, expect, it } from 'vitest';
import { NEW_HOOK_FORM, buildHook, formOf, hookDetail, hookFormErrors, wholeOrNone } from './hooksLogic';
import type { EventHook } from './hooksLogic';

describe('event hook logic', () => {
  it('an untouched new hook is the default record', () => {
    const h = buildHook(null, NEW_HOOK_FORM);
    expect(h).toEqual({
      id: h.id, enabled: true, name: 'subscribe → toggle_filter', event_type: 'subscribe', action_type: 'toggle_filter',
      event_filter: {}, action_config: { enabled: true, duration_seconds: 5 },
    });
  });

  it.each([['', null], ['0', null], ['abc', null], ['-5', null], ['12.9', 12], ['100', 100], ['99999999999', 4294967295]])(
    'the number field %j holds %j', (text, value) => { expect(wholeOrNone(text)).toBe(value); });

  it('an edited hook keeps what the editor does not show', () => {
    const stored: EventHook = {
      id: 'h1', enabled: false, name: 'Sound', event_type: 'redemption', action_type: 'play_sound',
      event_filter: { reward_id: 'r-1', reward_name: 'Airhorn', min_bits: 5 },
      action_config: { source_name: 'Horn', duration_seconds: 3 },
    };
    const form = { ...formOf(stored), minBits: '', duration: '0', name: 'Horn' };
    expect(buildHook(stored, form)).toEqual({
      id: 'h1', enabled: false, name: 'Horn', event_type: 'redemption', action_type: 'play_sound',
      event_filter: { reward_id: 'r-1', reward_name: 'Airhorn' },
      action_config: { source_name: 'Horn', enabled: true },
    });
  });

  it('describes the action in its row', () => {
    const h = (c: object) => ({ ...buildHook(null, NEW_HOOK_FORM), action_config: c }) as EventHook;
    expect(hookDetail(h({ source_name: 'Cam', filter_name: 'Blur', duration_seconds: 5 }))).toBe('(Blur) for 5s');
    expect(hookDetail(h({ source_name: 'Cam' }))).toBe('(Cam)');
    expect(hookDetail(h({ filter_name: 'Blur' }))).toBe('');
  });

  // What a rule refuses is a change, as the back end reads it: an older file's name blocks no other field.
  it('a name its record already holds blocks no change of the others', () => {
    const long = 'x'.repeat(300);
    const stored: EventHook = {
      id: 'h1', enabled: true, name: long, event_type: 'follow', action_type: 'switch_scene',
      event_filter: {}, action_config: { scene_name: 'BRB' },
    };
    const form = { ...formOf(stored), sceneName: 'Away' };
    expect(hookFormErrors(form, formOf(stored))).toEqual({});
    expect(hookFormErrors({ ...form, name: ` ${long} ` }, formOf(stored))).toEqual({});
    expect(hookFormErrors({ ...form, name: `${long}y` }, formOf(stored))).toEqual({ name: 'Up to 40 characters, this has 301' });
    expect(hookFormErrors({ ...form, sceneName: '' }, formOf(stored))).toEqual({ sceneName: 'Choose a scene' });
    expect(hookFormErrors(form)).toEqual({ name: 'Up to 40 characters, this has 300' });
  });
});
