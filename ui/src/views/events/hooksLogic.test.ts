import { describe, expect, it } from 'vitest';
import { NEW_HOOK_FORM, buildHook, formOf, hookDetail, wholeOrNone } from './hooksLogic';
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
});
