import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from './bridge';
import { PushToTalk, currentArmKey, duckedVolume, holdPttBinding, startPushToTalk, usePttHolder } from './pushToTalk';
import { useOBSStore } from './obsStore';
import { DEFAULT_SETTINGS, useAppSettingsStore } from './settingsStore';
import { Reject, createFakeTransport, type Answer } from '../test-support/fakeTransport';

let fake: ReturnType<typeof createFakeTransport>;
let ptt: PushToTalk;

function setup(settings: Partial<typeof DEFAULT_SETTINGS>, answers: Record<string, Answer> = {}, obs = true) {
  useAppSettingsStore.setState({
    ...DEFAULT_SETTINGS, globalPttEnabled: true, globalPttAudioSource: 'Music', globalPttMicSource: 'Mic', ...settings,
  });
  useOBSStore.setState({ connected: obs });
  fake = createFakeTransport({
    register_ptt_shortcut: null, unregister_ptt_shortcut: null, get_input_volume: { volume: 50, volume_db: -6 },
    set_input_volume: (a: Record<string, unknown>) => a.volume, set_input_mute: true, ...answers,
  });
  setTransport(fake.transport);
  ptt = new PushToTalk();
}

beforeEach(() => {
  vi.useFakeTimers();
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  ptt?.dispose();
  usePttHolder.setState({ holders: 0 });
  setTransport(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const audioCalls = () => fake.calls.filter((c) => c.cmd.startsWith('set_input_') || c.cmd === 'get_input_volume')
  .map((c) => `${c.cmd} ${JSON.stringify(c.args)}`);

async function pressAndRelease() {
  await ptt.arm(currentArmKey());
  fake.fire('ptt-pressed');
  await vi.advanceTimersByTimeAsync(200);
  fake.fire('ptt-released');
  await vi.advanceTimersByTimeAsync(10);
}

describe('push-to-talk', () => {
  it.each([[50, 20, 40], [50, 0, 50], [50, 100, 0], [77, 33, 52], [100, 50, 50]])(
    'volume %d with duck %d → %d', (saved, duck, want) => expect(duckedVolume(saved, duck)).toBe(want));

  it.each([
    { duck: 20, ducked: 40 },
    { duck: 0, ducked: 50 },
    { duck: 100, ducked: 0 },
  ])('a press with duck $duck sets $ducked, the release restores 50 and mutes the mic', async ({ duck, ducked }) => {
    setup({ globalPttDuckVolume: duck });
    await pressAndRelease();
    expect(audioCalls()).toEqual([
      'get_input_volume {"inputName":"Music"}',
      `set_input_volume {"inputName":"Music","volume":${ducked}}`,
      'set_input_mute {"inputName":"Mic","muted":false}',
      'set_input_volume {"inputName":"Music","volume":50}',
      'set_input_mute {"inputName":"Mic","muted":true}',
    ]);
  });

  it('the mic is unmuted only after the 170 ms beep pause', async () => {
    setup({});
    await ptt.arm(currentArmKey());
    fake.fire('ptt-pressed');
    await vi.advanceTimersByTimeAsync(169);
    expect(fake.names()).not.toContain('set_input_mute');
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.names()).toContain('set_input_mute');
  });

  it('with no audio source a press only unmutes the mic', async () => {
    setup({ globalPttAudioSource: '' });
    await pressAndRelease();
    expect(audioCalls()).toEqual(['set_input_mute {"inputName":"Mic","muted":false}', 'set_input_mute {"inputName":"Mic","muted":true}']);
  });

  it('a press whose volume read failed restores no volume', async () => {
    setup({}, { get_input_volume: new Reject('Invalid volume response') });
    await pressAndRelease();
    expect(fake.names().filter((n) => n === 'set_input_volume')).toHaveLength(0);
    expect(audioCalls().at(-1)).toBe('set_input_mute {"inputName":"Mic","muted":true}');
  });

  it('a release during the press waits for it: the mic ends muted and the volume restored', async () => {
    setup({});
    await ptt.arm(currentArmKey());
    fake.fire('ptt-pressed');
    await vi.advanceTimersByTimeAsync(50);
    fake.fire('ptt-released');
    await vi.advanceTimersByTimeAsync(300);
    expect(audioCalls().slice(-2)).toEqual([
      'set_input_volume {"inputName":"Music","volume":50}', 'set_input_mute {"inputName":"Mic","muted":true}',
    ]);
  });

  it('a second press while held is ignored', async () => {
    setup({});
    await ptt.arm(currentArmKey());
    fake.fire('ptt-pressed');
    fake.fire('ptt-pressed');
    await vi.advanceTimersByTimeAsync(200);
    expect(fake.names().filter((n) => n === 'get_input_volume')).toHaveLength(1);
  });

  it.each([
    { name: 'enabled but OBS not connected', settings: {}, obs: false },
    { name: 'disabled', settings: { globalPttEnabled: false }, obs: true },
  ])('$name: unregistered, not registered, presses ignored', async ({ settings, obs }) => {
    setup(settings, {}, obs);
    await pressAndRelease();
    expect(fake.names()).toContain('unregister_ptt_shortcut');
    expect(fake.names()).not.toContain('register_ptt_shortcut');
    expect(audioCalls()).toEqual([]);
  });

  it('re-arms on enabled, hotkey and OBS changes only', async () => {
    setup({});
    await ptt.arm(currentArmKey());
    useAppSettingsStore.setState({ globalPttDuckVolume: 35, globalPttAudioSource: 'Desktop', pttBeepVolume: 10 });
    await ptt.arm(currentArmKey());
    expect(fake.names().filter((n) => n === 'register_ptt_shortcut')).toHaveLength(1);
    useAppSettingsStore.setState({ globalPttHotkey: 'F13' });
    await ptt.arm(currentArmKey());
    expect(fake.calls.filter((c) => c.cmd === 'register_ptt_shortcut').map((c) => c.args.hotkey)).toEqual(['Control+Shift+Space', 'F13']);
    expect(fake.listenerCount('ptt-pressed')).toBe(1);
    useOBSStore.setState({ connected: false });
    await ptt.arm(currentArmKey());
    expect(fake.listenerCount('ptt-pressed')).toBe(0);
    expect(fake.names().at(-1)).toBe('unregister_ptt_shortcut');
  });
});

describe('push-to-talk with the settings store', () => {
  it.each([
    { name: 'enabling while OBS is not connected ends unregistered', obs: false, last: 'unregister_ptt_shortcut' },
    { name: 'enabling while OBS is connected ends registered', obs: true, last: 'register_ptt_shortcut' },
  ])('$name', async ({ obs, last }) => {
    setup({ globalPttEnabled: false }, { save_app_settings: null }, obs);
    const stop = startPushToTalk();
    await vi.advanceTimersByTimeAsync(0);
    useAppSettingsStore.getState().setSetting('globalPttEnabled', true);
    await vi.advanceTimersByTimeAsync(10);
    const shortcutCalls = fake.names().filter((n) => n.endsWith('_ptt_shortcut'));
    expect(shortcutCalls.at(-1)).toBe(last);
    stop();
  });

  it('moving the duck slider does not touch the shortcut', async () => {
    setup({}, { save_app_settings: null });
    const stop = startPushToTalk();
    await vi.advanceTimersByTimeAsync(0);
    const before = fake.names().filter((n) => n.endsWith('_ptt_shortcut')).length;
    for (const v of [10, 25, 40]) useAppSettingsStore.getState().setSetting('globalPttDuckVolume', v);
    await vi.advanceTimersByTimeAsync(10);
    expect(fake.names().filter((n) => n.endsWith('_ptt_shortcut')).length).toBe(before);
    stop();
  });
});

describe('push-to-talk while a view holds the binding', () => {
  it('stands aside without a call, ignores presses, and registers its hotkey again when let go', async () => {
    setup({}, { save_app_settings: null });
    const stop = startPushToTalk();
    await vi.advanceTimersByTimeAsync(0);
    const before = fake.calls.length;
    const letGo = holdPttBinding();
    await vi.advanceTimersByTimeAsync(0);
    fake.fire('ptt-pressed');
    await vi.advanceTimersByTimeAsync(200);
    fake.fire('ptt-released');
    useAppSettingsStore.getState().setSetting('globalPttHotkey', 'F9');
    await vi.advanceTimersByTimeAsync(10);
    expect(fake.calls.slice(before).map((c) => c.cmd)).toEqual(['save_app_settings']);
    expect(fake.listenerCount('ptt-pressed')).toBe(0);
    letGo();
    await vi.advanceTimersByTimeAsync(10);
    expect(fake.calls.slice(before).filter((c) => c.cmd.endsWith('_ptt_shortcut')).map((c) => [c.cmd, c.args.hotkey]))
      .toEqual([['register_ptt_shortcut', 'F9']]);
    expect(fake.listenerCount('ptt-pressed')).toBe(1);
    stop();
  });

  it('a press held when the view takes over is released', async () => {
    setup({});
    await ptt.arm(currentArmKey());
    fake.fire('ptt-pressed');
    await vi.advanceTimersByTimeAsync(200);
    await ptt.arm({ ...currentArmKey(), viewHolds: true });
    await vi.advanceTimersByTimeAsync(10);
    expect(audioCalls().slice(-2)).toEqual([
      'set_input_volume {"inputName":"Music","volume":50}', 'set_input_mute {"inputName":"Mic","muted":true}',
    ]);
  });
});
