import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from './bridge';
import { DEFAULT_SETTINGS, SETTINGS_STORAGE_KEY, useAppSettingsStore } from './settingsStore';
import { Reject, createFakeTransport } from '../test-support/fakeTransport';

const store = () => useAppSettingsStore.getState();

beforeEach(() => {
  localStorage.clear();
  useAppSettingsStore.setState({ ...DEFAULT_SETTINGS, loaded: false, saveError: null });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  setTransport(null);
  vi.restoreAllMocks();
});

describe('loadSettings precedence', () => {
  const backendOnlyKeys = { darkMode: true, launchAtLogin: false };
  it.each([
    { name: 'nothing stored, no back end', local: null, backend: new Reject('down'),
      expect: { darkMode: true, pttBeepVolume: 30, autoStartReplayBuffer: true } },
    { name: 'back end wins over local storage', local: { darkMode: false, globalPttDuckVolume: 50 },
      backend: { ...backendOnlyKeys, globalPttDuckVolume: 20 }, expect: { darkMode: true, globalPttDuckVolume: 20 } },
    { name: 'local-only keys survive a back end that lacks them', local: { pttBeepVolume: 70, autoStartReplayBuffer: false },
      backend: backendOnlyKeys, expect: { pttBeepVolume: 70, autoStartReplayBuffer: false } },
    { name: 'back end down: local storage is used', local: { darkMode: false }, backend: new Reject('no'),
      expect: { darkMode: false } },
    { name: 'unparsable local storage still ends loaded with the back end', local: '{not json', backend: { darkMode: false },
      expect: { darkMode: true } },
  ])('$name', async ({ local, backend, expect: want }) => {
    if (local !== null) localStorage.setItem(SETTINGS_STORAGE_KEY, typeof local === 'string' ? local : JSON.stringify(local));
    setTransport(createFakeTransport({ get_app_settings: backend, save_app_settings: null }).transport);
    await store().loadSettings();
    expect(store().loaded).toBe(true);
    expect(store()).toMatchObject(want);
  });

  it('writes the merged settings back to local storage', async () => {
    localStorage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify({ pttBeepVolume: 55 }));
    setTransport(createFakeTransport({ get_app_settings: { darkMode: false } }).transport);
    await store().loadSettings();
    const saved = JSON.parse(localStorage.getItem(SETTINGS_STORAGE_KEY)!);
    expect(saved).toMatchObject({ darkMode: false, pttBeepVolume: 55, autoStartReplayBuffer: true });
    expect(Object.keys(saved)).toHaveLength(15);
  });
});

describe('setSetting', () => {
  it('launchAtLogin sends both the save and set_launch_at_login', async () => {
    const fake = createFakeTransport({ save_app_settings: null, set_launch_at_login: null });
    setTransport(fake.transport);
    store().setSetting('launchAtLogin', true);
    await store().saveSettings();
    expect(fake.names()).toContain('set_launch_at_login');
    expect(fake.calls.find((c) => c.cmd === 'set_launch_at_login')!.args).toEqual({ enabled: true });
    expect(fake.calls.find((c) => c.cmd === 'save_app_settings')!.args.settings).toMatchObject({ launchAtLogin: true });
  });

  it.each([
    { key: 'globalPttEnabled' as const, value: true, cmd: 'register_ptt_shortcut', args: { hotkey: 'Control+Shift+Space' } },
    { key: 'globalPttEnabled' as const, value: false, cmd: 'unregister_ptt_shortcut', args: {} },
  ])('$key=$value invokes $cmd', async ({ key, value, cmd, args }) => {
    const fake = createFakeTransport({ save_app_settings: null, register_ptt_shortcut: null, unregister_ptt_shortcut: null });
    setTransport(fake.transport);
    store().setSetting(key, value);
    await store().saveSettings();
    expect(fake.calls.find((c) => c.cmd === cmd)?.args).toEqual(args);
  });

  it('two quick changes reach the back end in order, one save at a time', async () => {
    const received: number[] = [];
    let inFlight = 0;
    let maxInFlight = 0;
    const fake = createFakeTransport({
      save_app_settings: async (args: Record<string, unknown>) => {
        inFlight++;
        maxInFlight = Math.max(maxInFlight, inFlight);
        const v = (args.settings as { globalPttDuckVolume: number }).globalPttDuckVolume;
        await new Promise((r) => setTimeout(r, v === 40 ? 30 : 1));
        received.push(v);
        inFlight--;
        return null;
      },
    });
    setTransport(fake.transport);
    store().setSetting('globalPttDuckVolume', 40);
    store().setSetting('globalPttDuckVolume', 60);
    await store().saveSettings();
    expect(received).toEqual([40, 60, 60]);
    expect(maxInFlight).toBe(1);
  });

  it('a failed back-end save keeps the new value in local storage', async () => {
    setTransport(createFakeTransport({ save_app_settings: new Reject('disk full') }).transport);
    store().setSetting('pttBeepVolume', 80);
    await store().saveSettings();
    expect(JSON.parse(localStorage.getItem(SETTINGS_STORAGE_KEY)!).pttBeepVolume).toBe(80);
    expect(console.error).toHaveBeenCalledWith('Failed to save settings to backend:', 'disk full');
    expect(store().saveError).toBe('disk full');  // shown by the Settings view
    setTransport(createFakeTransport({ save_app_settings: null }).transport);
    await store().saveSettings();
    expect(store().saveError).toBeNull();
  });
});
