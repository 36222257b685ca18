import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const T0 = Date.parse('2026-01-01T12:00:00Z');
const UPDATE = { version: '1.2.0', currentVersion: '1.0.1', rid: 7 };

describe('start-up', () => {
  test('restores in order; a failing step in the middle does not stop the rest', async () => {
    const app = await h.open({
      clock: T0,
      answers: {
        get_app_settings: {},
        restore_twitch: { reject: 'no token' },
        get_saved_obs_config: { host: 'localhost', port: 4455, password: null, password_saved: true },
        connect_obs: true,
        hue_restore: { reject: 'no bridge' },
        get_youtube_settings: { api_key: '', api_key_set: true, video_id: 'vid' },
        get_youtube_chat_status: { connected: false, connecting: false },
        connect_youtube_chat: true,
        get_whisper_settings: { auto_load_model: true, model_size: 'base', dictation_hotkey: 'F9' },
        get_whisper_status: { model_loaded: false },
        load_whisper_model: null,
        register_dictation_hotkey: null,
      },
    });
    await app.waitForCall('get_whisper_status');
    await app.page.clock.runFor(1000);
    await app.waitForCall('register_dictation_hotkey');
    await app.waitForLog('🚀 App startup complete');
    const sequence = ['get_app_settings', 'get_saved_obs_config', 'connect_obs', 'hue_restore', 'get_youtube_settings',
      'connect_youtube_chat', 'get_whisper_settings', 'load_whisper_model', 'register_dictation_hotkey'];
    const names = (await app.names()).filter((n) => sequence.includes(n));
    assert.deepEqual(names, sequence);
    assert.deepEqual((await app.calls('connect_obs'))[0].args, { config: { host: 'localhost', port: 4455, password: null } });
    assert.ok(app.logs.includes('ℹ️ No saved Hue connection'));
    assert.ok(app.logs.includes('ℹ️ No saved Twitch connection'));
    await app.page.locator('.status-header [data-indicator=OBS].connected').waitFor();
  });
});

describe('update offer', () => {
  const offer = async (choice, extra = {}) => {
    const app = await h.open({
      clock: T0,
      answers: {
        'plugin:updater|check': UPDATE,
        'plugin:dialog|message': choice,
        'plugin:updater|download_and_install': null,
        'plugin:process|restart': null,
        ...extra,
      },
    });
    await app.page.locator('.sidebar').waitFor();
    await app.page.clock.runFor(14900);
    assert.equal((await app.calls('plugin:updater|check')).length, 0, 'no check before 15 s');
    await app.page.clock.runFor(100);
    await app.waitForCall('plugin:dialog|message');
    return app;
  };

  test('asks at 15 s; "Later" changes nothing', async () => {
    const app = await offer('Later');
    const [dialog] = await app.calls('plugin:dialog|message');
    assert.deepEqual(dialog.args, {
      title: 'Update Available', kind: 'info',
      message: 'Corvane 1.2.0 is available (you have 1.0.1).\n\nInstall now? The app will restart.',
      buttons: { OkCancelCustom: ['Install & Restart', 'Later'] },
    });
    assert.equal(dialog.time - T0 >= 15000, true);
    await app.page.clock.runFor(60000);
    assert.equal((await app.calls('plugin:updater|download_and_install')).length, 0);
    assert.equal((await app.calls('plugin:process|restart')).length, 0);
    assert.equal((await app.calls('plugin:updater|check')).length, 1);
  });

  test('"Install & Restart" downloads, installs, then restarts', async () => {
    const app = await offer('Install & Restart');
    await app.waitForCall('plugin:process|restart');
    const names = (await app.names()).filter((n) => n.startsWith('plugin:updater|download') || n === 'plugin:process|restart');
    assert.deepEqual(names, ['plugin:updater|download_and_install', 'plugin:process|restart']);
    assert.deepEqual((await app.calls('plugin:updater|download_and_install'))[0].args, { rid: 7 });
  });

  test('a failed install does not restart', async () => {
    const app = await offer('Install & Restart', { 'plugin:updater|download_and_install': { reject: 'bad signature' } });
    await app.waitForLog('[Updater] Startup check failed:');
    assert.equal((await app.calls('plugin:process|restart')).length, 0);
  });

  test('a failed check is logged and asks nothing', async () => {
    const app = await h.open({ clock: T0, answers: { 'plugin:updater|check': { reject: 'updater not configured' } } });
    await app.page.locator('.sidebar').waitFor();
    await app.page.clock.runFor(15000);
    await app.waitForLog('[Updater] Check failed:');
    assert.equal((await app.calls('plugin:dialog|message')).length, 0);
  });
});

describe('push-to-talk', () => {
  const pttAnswers = (settings) => ({
    get_app_settings: { globalPttEnabled: true, globalPttHotkey: 'Control+Shift+Space', globalPttAudioSource: 'Music',
      globalPttMicSource: 'Mic', globalPttDuckVolume: 20, ...settings },
    get_saved_obs_config: { host: 'localhost', port: 4455, password: null },
    connect_obs: true,
    register_ptt_shortcut: null, unregister_ptt_shortcut: null, save_app_settings: null,
    get_input_volume: { volume: 80, volume_db: -2 },
    set_input_volume: (a) => a.volume, set_input_mute: true,
  });

  test('armed once OBS connects; press ducks and unmutes, release restores and mutes', async () => {
    const app = await h.open({ clock: T0, answers: pttAnswers({}) });
    await app.waitForCall('register_ptt_shortcut');
    assert.deepEqual((await app.calls('register_ptt_shortcut')).at(-1).args, { hotkey: 'Control+Shift+Space' });
    await app.waitForListener('ptt-pressed');
    await app.emit('ptt-pressed');
    await app.waitForCall('set_input_volume');
    await app.page.clock.runFor(170);
    await app.waitForCall('set_input_mute');
    await app.emit('ptt-released');
    await app.waitForCall('set_input_mute', 2);
    const audio = (await app.calls()).filter((c) => c.cmd.startsWith('set_input_')).map((c) => [c.cmd, c.args]);
    assert.deepEqual(audio, [
      ['set_input_volume', { inputName: 'Music', volume: 64 }],
      ['set_input_mute', { inputName: 'Mic', muted: false }],
      ['set_input_volume', { inputName: 'Music', volume: 80 }],
      ['set_input_mute', { inputName: 'Mic', muted: true }],
    ]);
  });

  test('enabled while OBS is not connected: unregistered, never registered', async () => {
    let obsUp = false;
    const answers = pttAnswers({});
    answers.connect_obs = (args, n) => (n === 0 ? { reject: 'connection refused' } : ((obsUp = true), true));
    answers.get_obs_status = () => ({ connected: obsUp, host: 'localhost', port: 4455, streaming: false, recording: false });
    const app = await h.open({ answers });
    await app.waitForLog('ℹ️ OBS not available (may not be running)');
    await app.emit('ptt-pressed');
    // The marker: OBS connected by hand afterwards arms the shortcut and a press
    // asks for the volume. A registration or a press while OBS was away would
    // come before these.
    await app.page.getByRole('link', { name: 'Settings' }).click();
    await app.page.locator('[data-row="OBS Studio"]').getByRole('button', { name: 'Connect' }).click();
    await app.page.getByRole('dialog', { name: 'OBS Studio' }).getByRole('button', { name: 'Connect' }).click();
    await app.waitForCall('register_ptt_shortcut');
    await app.waitForListener('ptt-pressed');
    await app.emit('ptt-pressed');
    await app.waitForCall('get_input_volume');
    const names = (await app.names()).filter((n) => ['connect_obs', 'register_ptt_shortcut', 'unregister_ptt_shortcut', 'get_input_volume'].includes(n));
    const second = names.lastIndexOf('connect_obs');
    assert.ok(names.slice(0, second).includes('unregister_ptt_shortcut'), names.join(', '));
    assert.deepEqual(names.slice(0, second).filter((n) => n !== 'unregister_ptt_shortcut'), ['connect_obs']);
    assert.deepEqual(names.slice(second).filter((n) => n !== 'unregister_ptt_shortcut'), ['connect_obs', 'register_ptt_shortcut', 'get_input_volume']);
  });
});

describe('mouse buttons', () => {
  test('middle and side buttons lose their default action; the left button keeps it', async () => {
    const app = await h.open();
    await app.page.locator('.sidebar').waitFor();
    const prevented = await app.page.evaluate(() => {
      const fire = (type, button) => {
        const e = new MouseEvent(type, { button, bubbles: true, cancelable: true });
        document.body.dispatchEvent(e);
        return e.defaultPrevented;
      };
      return {
        down: [0, 1, 2, 3, 4].map((b) => fire('mousedown', b)),
        up: [0, 1, 3, 4].map((b) => fire('mouseup', b)),
        aux: [1, 3, 4].map((b) => fire('auxclick', b)),
      };
    });
    assert.deepEqual(prevented, {
      down: [false, true, false, true, true], up: [false, true, true, true], aux: [false, true, true],
    });
  });
});
