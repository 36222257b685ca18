import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from './bridge';
import { runStartupSequence } from './startup';
import { useOBSStore } from './obsStore';
import { DEFAULT_SETTINGS, useAppSettingsStore } from './settingsStore';
import { Reject, createFakeTransport, type Answer } from '../test-support/fakeTransport';

const happy: Record<string, Answer> = {
  get_app_settings: {},
  restore_twitch: { connected: true, user_name: 'streamer' },
  connect_twitch_chat: {},
  get_saved_obs_config: { host: 'localhost', port: 4455, password: '' },
  connect_obs: true,
  hue_restore: { connected: true },
  get_youtube_settings: { api_key: '', api_key_set: true, video_id: 'v' },
  get_youtube_chat_status: { connected: false, connecting: false },
  connect_youtube_chat: true,
  get_whisper_settings: { auto_load_model: true, model_size: 'base', dictation_hotkey: 'F9' },
  get_whisper_status: { model_loaded: false },
  load_whisper_model: null,
  register_dictation_hotkey: null,
};

let logs: string[];
beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  useAppSettingsStore.setState({ ...DEFAULT_SETTINGS, loaded: false });
  useOBSStore.setState({ connected: false });
  logs = [];
  for (const level of ['log', 'warn', 'error'] as const)
    vi.spyOn(console, level).mockImplementation((...a: unknown[]) => { logs.push(a.map(String).join(' ')); });
});
afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function run(overrides: Record<string, Answer>) {
  const fake = createFakeTransport({ ...happy, ...overrides });
  setTransport(fake.transport);
  const done = runStartupSequence();
  await vi.runAllTimersAsync();
  await done;
  return fake;
}

describe('start-up sequence', () => {
  it('restores everything in order', async () => {
    const fake = await run({});
    expect(fake.names()).toEqual([
      'get_app_settings', 'restore_twitch', 'connect_twitch_chat', 'get_saved_obs_config', 'connect_obs', 'hue_restore',
      'get_youtube_settings', 'get_youtube_chat_status', 'connect_youtube_chat',
      'get_whisper_settings', 'get_whisper_status', 'load_whisper_model', 'register_dictation_hotkey',
    ]);
    expect(fake.calls.find((c) => c.cmd === 'connect_obs')!.args).toEqual({ config: { host: 'localhost', port: 4455, password: null } });
    expect(fake.calls.find((c) => c.cmd === 'load_whisper_model')!.args).toEqual({ modelSize: 'base' });
    expect(useOBSStore.getState().connected).toBe(true);
    expect(logs.at(-1)).toBe('🚀 App startup complete');
  });

  it.each([
    { name: 'Twitch chat', fail: { connect_twitch_chat: new Reject('irc down') }, log: '⚠️ Could not auto-connect Twitch chat: irc down' },
    { name: 'OBS connect', fail: { connect_obs: new Reject('refused') }, log: 'ℹ️ OBS not available (may not be running)' },
    { name: 'saved OBS config', fail: { get_saved_obs_config: new Reject('x') }, log: 'ℹ️ No saved OBS config' },
    { name: 'Hue', fail: { hue_restore: new Reject('no bridge') }, log: 'ℹ️ No saved Hue connection' },
    { name: 'YouTube', fail: { get_youtube_chat_status: new Reject('quota') }, log: 'ℹ️ YouTube auto-connect not available: quota' },
  ])('a failing $name step does not stop the later steps', async ({ fail, log }) => {
    const fake = await run(fail);
    expect(logs.some((l) => l.startsWith(log))).toBe(true);
    expect(fake.names()).toContain('register_dictation_hotkey');
    expect(logs.at(-1)).toBe('🚀 App startup complete');
  });

  it('no saved OBS config: logs it and goes on to Hue', async () => {
    const fake = await run({ get_saved_obs_config: null });
    expect(logs).toContain('ℹ️ No saved OBS config');
    expect(fake.names()).not.toContain('connect_obs');
    expect(fake.names()).toContain('hue_restore');
  });

  it('Twitch not restored: no chat connect', async () => {
    const fake = await run({ restore_twitch: new Reject('no token') });
    expect(logs).toContain('ℹ️ No saved Twitch connection');
    expect(fake.names()).not.toContain('connect_twitch_chat');
  });

  it('YouTube key without a video id: nothing past the settings', async () => {
    const fake = await run({ get_youtube_settings: { api_key: '', api_key_set: true, video_id: '' } });
    expect(fake.names()).not.toContain('get_youtube_chat_status');
    expect(fake.names()).not.toContain('connect_youtube_chat');
  });

  it('auto_load_model false: no model load and no dictation hotkey', async () => {
    const fake = await run({ get_whisper_settings: { auto_load_model: false } });
    expect(fake.names()).not.toContain('get_whisper_status');
    expect(fake.names()).not.toContain('load_whisper_model');
    expect(fake.names()).not.toContain('register_dictation_hotkey');
  });

  it('waits a second before loading the model', async () => {
    const fake = createFakeTransport(happy);
    setTransport(fake.transport);
    const done = runStartupSequence();
    await vi.advanceTimersByTimeAsync(999);
    expect(fake.names()).not.toContain('load_whisper_model');
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(fake.names()).toContain('load_whisper_model');
  });

  it('a failed model load registers no hotkey', async () => {
    const fake = await run({ load_whisper_model: new Reject('no model') });
    expect(logs).toContain('⚠️ Could not auto-load Whisper model: no model');
    expect(fake.names()).not.toContain('register_dictation_hotkey');
  });
});
