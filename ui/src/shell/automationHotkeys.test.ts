import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from './bridge';
import { AUTOMATION_HOTKEY_EVENT, startAutomationHotkeys } from './automationHotkeys';
import { Reject, createFakeTransport } from '../test-support/fakeTransport';

const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => { vi.spyOn(console, 'error').mockImplementation(() => {}); });
afterEach(() => { setTransport(null); vi.restoreAllMocks(); });

describe('automation hotkeys', () => {
  it('syncs the shortcuts once listening, runs the named automation once per event and stops when ended', async () => {
    const fake = createFakeTransport({ run_automation: null, sync_automation_shortcuts: null });
    setTransport(fake.transport);
    const stop = startAutomationHotkeys();
    await settle();
    fake.fire(AUTOMATION_HOTKEY_EVENT, 'a1');
    await settle();
    expect(fake.calls).toEqual([
      { cmd: 'sync_automation_shortcuts', args: {} },
      { cmd: 'run_automation', args: { automationId: 'a1' } },
    ]);
    stop();
    fake.fire(AUTOMATION_HOTKEY_EVENT, 'a1');
    await settle();
    expect(fake.calls).toHaveLength(2);
    expect(fake.listenerCount(AUTOMATION_HOTKEY_EVENT)).toBe(0);
  });

  it('reports a failed sync and a failed run, and ignores payloads that are no id', async () => {
    const fake = createFakeTransport({
      run_automation: new Reject("Automation 'x' not found or disabled"),
      sync_automation_shortcuts: new Reject('Failed to parse automations config in any known format'),
    });
    setTransport(fake.transport);
    const stop = startAutomationHotkeys();
    await settle();
    fake.fire(AUTOMATION_HOTKEY_EVENT, { id: 'x' });
    fake.fire(AUTOMATION_HOTKEY_EVENT, 'x');
    await settle();
    expect(fake.names()).toEqual(['sync_automation_shortcuts', 'run_automation']);
    expect(console.error).toHaveBeenCalledWith('Failed to sync automation shortcuts:', 'Failed to parse automations config in any known format');
    expect(console.error).toHaveBeenCalledWith("Automation 'x' failed:", "Automation 'x' not found or disabled");
    stop();
  });

  it('a stop before the listener is in place still removes it', async () => {
    const fake = createFakeTransport({ run_automation: null });
    setTransport(fake.transport);
    startAutomationHotkeys()();
    await settle();
    expect(fake.listenerCount(AUTOMATION_HOTKEY_EVENT)).toBe(0);
    expect(fake.calls).toEqual([]);
  });
});
