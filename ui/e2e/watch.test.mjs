import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { INIT, OUTPUT_DIR, deferred, startHarness } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const T0 = Date.parse('2026-01-01T12:00:00Z');
const entry = (id, video_id, { approved = true, played = false, title = `Video ${id}`, by = 'viewer' } = {}) =>
  ({ id, url: `https://youtu.be/${video_id}`, video_id, platform: 'YouTube', title, submitted_by: by, approved, played });
const QUEUE = [
  entry('w1', 'dQw4w9WgXcQ', { played: true }),
  entry('p1', 'aaaaaaaaaaa', { approved: false, title: null, by: '<i>troll</i>' }),
  entry('u1', 'bbbbbbbbbbb'),
  entry('p2', 'ccccccccccc', { approved: false }),
  entry('u2', 'ddddddddddd'),
  entry('u3', 'bad/../id!!', { title: '<img src=x onerror=alert(1)>' }),
];
const SETTINGS = {
  trigger_command: '!watch', require_approval: true, auto_mute_mic: false, mic_source_name: 'Mic', audio_source_name: 'YT',
  auto_restore_audio: false, ptt_enabled: true, ptt_hotkey: 'Control+Shift+Space', ptt_duck_volume: 20,
};

// A watch queue kept by the test, changed by the commands as the back end would.
function backend({ queue = QUEUE, playing = false, settings = SETTINGS, obs = true, extra = {} } = {}) {
  const state = { queue: structuredClone(queue), is_playing: playing, volume: 40, settings: structuredClone(settings), mute: { YT: true, Mic: true } };
  const answers = {
    get_watch_queue: () => ({
      queue: structuredClone(state.queue), is_playing: state.is_playing, volume: state.volume,
      current: state.queue.find((e) => e.approved && !e.played) ?? null,
    }),
    get_watch_overlay_url: 'http://localhost:9877/watch',
    get_watch_settings: () => structuredClone(state.settings),
    save_watch_settings: ({ settings: s }) => { state.settings = s; return null; },
    get_twitch_status: { connected: true, authenticated: true },
    get_scenes: [{ name: 'Main' }, { name: 'Movie' }],
    get_inputs: ['Mic', 'YT', 'Desktop'],
    add_to_queue: ({ url }) => (url.includes('youtu') ? (state.queue.push(entry('n1', 'eeeeeeeeeee')), null) : { reject: 'Only YouTube videos are supported' }),
    approve_video: ({ videoId }) => { state.queue.find((e) => e.id === videoId).approved = true; return null; },
    remove_from_queue: ({ videoId }) => { state.queue = state.queue.filter((e) => e.id !== videoId); return null; },
    reorder_queue_video: ({ videoId, newIndex }) => {
      const e = state.queue.find((x) => x.id === videoId);
      state.queue = state.queue.filter((x) => x !== e);
      state.queue.splice(newIndex, 0, e);
      return null;
    },
    toggle_watch_playback: () => { state.is_playing = !state.is_playing; return null; },
    skip_video: null,
    clear_played_videos: () => { state.queue = state.queue.filter((e) => !e.played); return null; },
    set_watch_volume: ({ volume }) => { state.volume = volume; return null; },
    get_input_mute: ({ inputName }) => state.mute[inputName],
    set_input_mute: ({ inputName, muted }) => { state.mute[inputName] = muted; return null; },
    get_input_volume: { volume: 80, volume_db: -1.9 },
    set_input_volume: null,
    register_ptt_shortcut: null,
    unregister_ptt_shortcut: null,
    ...(obs ? { get_saved_obs_config: { host: 'localhost', port: 4455, password: null }, connect_obs: true } : {}),
    ...extra,
  };
  return { state, answers };
}

const rowIds = (p) => p.locator('tr.watch-row').evaluateAll((e) => e.map((x) => x.dataset.entry));
const audio = async (app) => (await app.calls()).filter((c) => /^(get|set)_input_(volume|mute)$/.test(c.cmd)).map((c) => [c.cmd, c.args]);

describe('Watch Together view', () => {
  test('the three lists, numbering, text-only outside names, thumbnails only for real ids and offline placeholders', async () => {
    const { answers } = backend();
    const app = await h.open({ path: '/watch', answers });
    const p = app.page;
    await p.locator('tr.watch-row').first().waitFor();
    assert.deepEqual(await rowIds(p), ['p1', 'p2', 'u1', 'u2', 'u3']);
    assert.deepEqual(await p.locator('tr.watch-row td:first-child').allInnerTexts(), ['1', '2', '⋮⋮ 1', '⋮⋮ 2', '⋮⋮ 3']);
    assert.equal(await p.getByText('⏳ Pending Approval').count(), 1);
    assert.equal(await p.getByRole('button', { name: 'Clear (1)' }).count(), 1);
    // No title: the video id; outside names are text.
    assert.equal(await p.locator('[data-entry="p1"] .watch-title').innerText(), 'aaaaaaaaaaa');
    assert.equal(await p.locator('[data-entry="p1"]').getByText('@<i>troll</i>').count(), 1);
    assert.equal(await p.locator('[data-entry="u3"] .watch-title').innerText(), '<img src=x onerror=alert(1)>');
    assert.equal(await p.getByTestId('now-playing').innerText().then((t) => t.replace(/\s+/g, ' ')), '⏸ Up Next Video u1 @viewer');
    // Every image ends as the built-in placeholder: the malformed id never became an address.
    await p.waitForFunction(() => [...document.querySelectorAll('img.watch-thumb')].every((i) => i.src.startsWith('data:')));
    assert.ok(app.blocked.some((u) => u === 'https://i.ytimg.com/vi/bbbbbbbbbbb/default.jpg'));
    assert.ok(!app.blocked.some((u) => u.includes('bad')));
    assert.equal(await p.getByTestId('twitch-warning').count(), 0);
    mkdirSync(OUTPUT_DIR, { recursive: true });
    await p.screenshot({ path: join(OUTPUT_DIR, 'watch-view.png') });
  });

  test('a server that could not take its port shows no address but says it is not running and why', async () => {
    const why = 'The watch server is not running: port 9877 could not be taken (Address already in use). Another program may be using it; close that program, then try again.';
    const { answers } = backend({ extra: { get_watch_overlay_url: { reject: why } } });
    const app = await h.open({ path: '/watch', answers });
    const p = app.page;
    await p.getByTestId('server-not-running').waitFor();
    assert.equal(await p.getByTestId('server-not-running').innerText(), why);
    assert.equal(await p.getByTestId('overlay-url').count(), 0);
    // The rest of the view works all the same.
    await p.locator('tr.watch-row').first().waitFor();
  });

  test('add: blank sends nothing, a rejection shows its text until the next try, success empties the field', async () => {
    const { answers } = backend({ queue: [], extra: { get_twitch_status: { connected: true, authenticated: false } } });
    const app = await h.open({ path: '/watch', answers });
    const p = app.page;
    await p.getByText('Queue is empty. Add a YouTube URL above!').waitFor();
    assert.match(await p.getByTestId('twitch-warning').innerText(), /The !watch chat command won't work until you connect to Twitch\./);
    const field = p.getByPlaceholder('Paste YouTube URL...');
    await field.fill('   ');
    await field.press('Enter');
    assert.equal((await app.calls('add_to_queue')).length, 0);
    await field.fill(' https://vimeo.com/1 ');
    await p.getByRole('button', { name: 'Add' }).click();
    await p.getByTestId('add-error').getByText('Only YouTube videos are supported').waitFor();
    await field.fill('https://youtu.be/eeeeeeeeeee');
    await field.press('Enter');
    await p.locator('[data-entry="n1"]').waitFor();
    assert.equal(await p.getByTestId('add-error').count(), 0);
    assert.equal(await field.inputValue(), '');
    assert.deepEqual((await app.calls('add_to_queue')).map((c) => c.args), [
      { url: 'https://vimeo.com/1', submittedBy: 'Streamer', autoApprove: true },
      { url: 'https://youtu.be/eeeeeeeeeee', submittedBy: 'Streamer', autoApprove: true },
    ]);
    await p.getByRole('button', { name: 'Go to Settings' }).click();
    await p.waitForURL('**/settings');
  });

  test('Pick Random with two moves the second to 0; Shuffle moves each in turn; one entry disables both', async () => {
    const two = [entry('p1', 'aaaaaaaaaaa', { approved: false }), entry('u1', 'bbbbbbbbbbb'), entry('u2', 'ccccccccccc')];
    const { answers } = backend({ queue: two });
    const app = await h.open({ path: '/watch', answers, init: [INIT.seededRandom(7)] });
    const p = app.page;
    await p.locator('[data-entry="u2"]').waitFor();
    await p.getByRole('button', { name: 'Pick Random' }).click();
    await app.waitForCall('reorder_queue_video');
    assert.deepEqual((await app.calls('reorder_queue_video')).map((c) => c.args), [{ videoId: 'u2', newIndex: 0 }]);

    const five = ['u1', 'u2', 'u3', 'u4', 'u5'].map((id, i) => entry(id, `${i}bbbbbbbbbb`));
    const b = backend({ queue: five });
    const app2 = await h.open({ path: '/watch', answers: b.answers, init: [INIT.seededRandom(3)] });
    await app2.page.locator('[data-entry="u5"]').waitFor();
    await app2.page.getByRole('button', { name: 'Shuffle' }).click();
    await app2.waitForCall('reorder_queue_video', 5);
    const moves = (await app2.calls('reorder_queue_video')).map((c) => c.args);
    assert.deepEqual(moves.map((m) => m.newIndex), [0, 1, 2, 3, 4]);
    assert.deepEqual([...moves.map((m) => m.videoId)].sort(), ['u1', 'u2', 'u3', 'u4', 'u5']);
    await app2.page.waitForFunction((want) => [...document.querySelectorAll('tr.watch-row')].map((r) => r.dataset.entry).join() === want,
      moves.map((m) => m.videoId).join());

    const one = backend({ queue: [entry('u1', 'bbbbbbbbbbb')] });
    const app3 = await h.open({ path: '/watch', answers: one.answers });
    await app3.page.locator('[data-entry="u1"]').waitFor();
    assert.equal(await app3.page.getByRole('button', { name: 'Pick Random' }).isDisabled(), true);
    assert.equal(await app3.page.getByRole('button', { name: 'Shuffle' }).isDisabled(), true);
  });

  test('drag onto a row moves to its index in the whole queue; onto itself nothing', async () => {
    const { answers } = backend();
    const app = await h.open({ path: '/watch', answers });
    const p = app.page;
    await p.locator('[data-entry="u3"]').waitFor();
    const drag = async (from, to) => {
      await p.locator(`[data-entry="${from}"] .watch-handle`).hover();
      await p.mouse.down();
      await p.locator(`[data-entry="${to}"] .watch-title`).hover();
      await p.mouse.up();
    };
    await drag('u2', 'u2');
    await drag('u3', 'u1');
    await app.waitForCall('reorder_queue_video');
    assert.deepEqual((await app.calls('reorder_queue_video')).map((c) => c.args), [{ videoId: 'u3', newIndex: 2 }]);
    await p.waitForFunction(() => [...document.querySelectorAll('tr.watch-row')].map((r) => r.dataset.entry).join() === 'p1,p2,u3,u1,u2');
  });

  test('approve, remove, skip, clear, volume as an integer', async () => {
    const { answers } = backend();
    const app = await h.open({ path: '/watch', answers });
    const p = app.page;
    await p.locator('[data-entry="p1"]').waitFor();
    await p.locator('[data-entry="p1"]').getByRole('button', { name: 'Approve' }).click();
    await p.locator('[data-entry="p2"]').getByRole('button', { name: 'Remove' }).click();
    await p.getByRole('button', { name: 'Clear (1)' }).click();
    await p.getByRole('button', { name: 'Skip' }).click();
    await p.getByRole('button', { name: 'Clear' }).waitFor({ state: 'detached' });
    assert.deepEqual(await rowIds(p), ['p1', 'u1', 'u2', 'u3']);
    assert.equal(await p.getByText('⏳ Pending Approval').count(), 0);
    await p.getByLabel('Volume').fill('73');
    await p.getByTestId('volume-value').getByText('73%').waitFor();
    assert.deepEqual((await app.calls('set_watch_volume')).map((c) => c.args), [{ volume: 73 }]);
    assert.deepEqual((await app.calls('skip_video')).length, 1);
  });

  test('auto-mute and auto-restore follow play and pause', async () => {
    const cases = [
      // [auto_mute_mic, auto_restore_audio, YT muted before, calls on play, calls on pause]
      [true, false, true, [['set_input_mute', { inputName: 'Mic', muted: true }]], [['set_input_mute', { inputName: 'Mic', muted: false }]]],
      [false, true, true,
        [['get_input_mute', { inputName: 'YT' }], ['set_input_mute', { inputName: 'YT', muted: false }]],
        [['set_input_mute', { inputName: 'YT', muted: true }]]],
      [false, true, false,
        [['get_input_mute', { inputName: 'YT' }], ['set_input_mute', { inputName: 'YT', muted: false }]],
        [['set_input_mute', { inputName: 'YT', muted: false }]]],
      [false, false, true, [], []],
    ];
    for (const [autoMute, autoRestore, before, onPlay, onPause] of cases) {
      const b = backend({ settings: { ...SETTINGS, auto_mute_mic: autoMute, auto_restore_audio: autoRestore, ptt_enabled: false } });
      b.state.mute.YT = before;
      const app = await h.open({ path: '/watch', answers: b.answers });
      const p = app.page;
      await app.waitForCall('get_watch_settings');
      await app.waitForCall('connect_obs');
      await p.getByRole('button', { name: 'Play' }).click();
      await p.getByRole('button', { name: 'Pause' }).waitFor();
      await p.waitForFunction((n) => window.__fakeBridge.calls.filter((c) => /_input_mute$/.test(c.cmd)).length >= n, onPlay.length);
      assert.deepEqual(await audio(app), onPlay, JSON.stringify({ autoMute, autoRestore, before }));
      await p.getByRole('button', { name: 'Pause' }).click();
      await p.getByRole('button', { name: 'Play' }).waitFor();
      await p.waitForFunction((n) => window.__fakeBridge.calls.filter((c) => /_input_mute$/.test(c.cmd)).length >= n, onPlay.length + onPause.length);
      assert.deepEqual((await audio(app)).slice(onPlay.length), onPause, JSON.stringify({ autoMute, autoRestore, before }));
    }
  });

  test('pausing with auto-restore and nothing saved leaves the audio source alone', async () => {
    const b = backend({ playing: true, settings: { ...SETTINGS, auto_restore_audio: true, ptt_enabled: false } });
    const app = await h.open({ path: '/watch', answers: b.answers });
    await app.waitForCall('connect_obs');
    await app.waitForCall('get_watch_settings');
    await app.page.getByRole('button', { name: 'Pause' }).click();
    await app.page.getByRole('button', { name: 'Play' }).waitFor();
    await app.waitForCall('get_watch_queue', 3);
    assert.deepEqual(await audio(app), []);
  });

  test('push-to-talk: only while enabled, playing and connected; press ducks, release restores; the shell stands aside', async () => {
    const b = backend({ playing: false });
    const app = await h.open({
      path: '/watch', answers: b.answers,
      storage: { 'corvane-settings': JSON.stringify({ globalPttEnabled: true, globalPttHotkey: 'F8', globalPttAudioSource: 'Desktop' }) },
    });
    const p = app.page;
    // The global push-to-talk arms first with its own hotkey.
    await p.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === 'register_ptt_shortcut' && c.args.hotkey === 'F8'));
    await app.waitForCall('get_watch_settings');
    // Nothing plays: the press is the global push-to-talk's alone.
    await app.emit('ptt-pressed');
    await app.emit('ptt-released');
    await p.waitForFunction(() => window.__fakeBridge.calls.filter((c) => c.cmd === 'set_input_volume').length === 2);
    assert.deepEqual(await audio(app), [
      ['get_input_volume', { inputName: 'Desktop' }], ['set_input_volume', { inputName: 'Desktop', volume: 64 }],
      ['set_input_volume', { inputName: 'Desktop', volume: 80 }],
    ]);
    assert.equal(await p.getByTestId('talking').count(), 0);
    const mark = (await app.calls()).length;

    await p.getByRole('button', { name: 'Play' }).click();
    await p.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === 'register_ptt_shortcut' && c.args.hotkey === 'Control+Shift+Space'));
    await app.emit('ptt-released');
    await app.emit('ptt-pressed');
    await p.getByTestId('talking').waitFor();
    await app.emit('ptt-pressed');
    await p.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === 'set_input_mute'));
    await app.emit('ptt-released');
    await p.getByTestId('talking').waitFor({ state: 'detached' });
    await p.waitForFunction(() => window.__fakeBridge.calls.filter((c) => c.cmd === 'set_input_mute').length === 2);
    const since = (await app.calls()).slice(mark).filter((c) => /_ptt_shortcut$|_input_/.test(c.cmd));
    // Only the view's calls: the global push-to-talk (Desktop, F8) makes none while the view holds the binding.
    assert.deepEqual(since.map((c) => [c.cmd, c.args]), [
      ['register_ptt_shortcut', { hotkey: 'Control+Shift+Space' }],
      ['get_input_volume', { inputName: 'YT' }],
      ['set_input_volume', { inputName: 'YT', volume: 64 }],
      ['set_input_mute', { inputName: 'Mic', muted: false }],
      ['set_input_volume', { inputName: 'YT', volume: 80 }],
      ['set_input_mute', { inputName: 'Mic', muted: true }],
    ]);

    // Leaving gives the binding back: the view's unregister, then the global hotkey again.
    const before = (await app.calls()).length;
    await p.getByRole('link', { name: 'Dashboard' }).click();
    await p.waitForFunction((n) => window.__fakeBridge.calls.slice(n).some((c) => c.cmd === 'register_ptt_shortcut'), before);
    const after = (await app.calls()).slice(before).filter((c) => c.cmd.endsWith('_ptt_shortcut'));
    assert.deepEqual(after.map((c) => [c.cmd, c.args.hotkey]), [['unregister_ptt_shortcut', undefined], ['register_ptt_shortcut', 'F8']]);
  });

  test('push-to-talk binds once, with the saved settings, when the video already plays as the view opens', async () => {
    const b = backend({ playing: true, settings: { ...SETTINGS, ptt_hotkey: 'F9' } });
    let release;
    const held = new Promise((ok) => { release = ok; });
    const read = b.answers.get_watch_settings;
    b.answers.get_watch_settings = async (...a) => { await held; return read(...a); };
    const app = await h.open({ path: '/watch', answers: b.answers });
    await app.waitForCall('get_watch_settings');
    await app.waitForCall('get_inputs');
    await app.page.getByRole('button', { name: 'Pause' }).waitFor();
    // Playing and connected, the saved settings not read yet: the defaults bind nothing.
    assert.deepEqual(await app.calls('register_ptt_shortcut'), []);
    release();
    await app.waitForCall('register_ptt_shortcut');
    await app.waitForListener('ptt-pressed');
    assert.deepEqual((await app.calls('register_ptt_shortcut')).map((c) => c.args), [{ hotkey: 'F9' }]);
  });

  test('push-to-talk: a press that fails before the read leaves the volume on release; disconnected OBS binds nothing', async () => {
    const b = backend({ playing: true, extra: { get_input_volume: { reject: 'No source was found' } } });
    const app = await h.open({ path: '/watch', answers: b.answers });
    await app.waitForCall('register_ptt_shortcut');
    await app.waitForListener('ptt-pressed');
    await app.emit('ptt-pressed');
    await app.waitForLog('❌ PTT press error:');
    await app.emit('ptt-released');
    await app.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === 'set_input_mute'));
    assert.deepEqual(await audio(app), [['get_input_volume', { inputName: 'YT' }], ['set_input_mute', { inputName: 'Mic', muted: true }]]);

    const off = backend({ playing: true, obs: false });
    const app2 = await h.open({ path: '/watch', answers: off.answers });
    await app2.waitForCall('get_watch_settings');
    await app2.waitForCall('get_watch_queue', 2);
    assert.equal((await app2.calls('register_ptt_shortcut')).length, 0);
    await app2.emit('ptt-pressed');
    assert.equal(await app2.page.getByTestId('talking').count(), 0);
  });

  test('settings dialog: every change saves all nine keys; hotkey capture from physical keys; new texts', async () => {
    const { answers } = backend({ settings: { ...SETTINGS, auto_mute_mic: true } });
    const app = await h.open({ path: '/watch', answers });
    const p = app.page;
    await app.waitForCall('get_watch_settings');
    await app.waitForCall('get_inputs');
    await p.getByRole('button', { name: 'Settings' }).click();
    const dialog = p.getByRole('dialog', { name: 'Watch Together Settings' });
    await dialog.getByLabel('Trigger Command').fill('!yt');
    await dialog.getByLabel('Trigger Command').press('Enter');
    await dialog.getByLabel('OBS Audio Source (YouTube/Browser)').selectOption('Desktop');
    const saved = (await app.calls('save_watch_settings')).map((c) => c.args.settings);
    assert.deepEqual(saved.at(-1), { ...SETTINGS, auto_mute_mic: true, trigger_command: '!yt', audio_source_name: 'Desktop' });
    assert.equal(saved.at(-2).trigger_command, '!yt');
    assert.equal(await dialog.getByText('How much to lower the video while speaking').count(), 1);
    assert.equal(await dialog.getByText(/PTT only works when this window has focus/).count(), 0);
    assert.equal(await dialog.getByText(/Volume to reduce video to/).count(), 0);

    const box = dialog.getByRole('button', { name: 'PTT Hotkey' });
    const capture = async (keys) => {
      await box.click();
      for (const k of keys) await p.keyboard.down(k);
      const shown = await box.innerText();
      for (const k of [...keys].reverse()) await p.keyboard.up(k);
      return shown;
    };
    // Shown as every hotkey is shown, stored in the parser's names.
    for (const [keys, shown, hotkey] of [
      [['Control', 'Shift', 'KeyK'], 'Ctrl+Shift+K', 'Control+Shift+K'],
      [['Control', 'Shift', 'Space'], 'Ctrl+Shift+Space', 'Control+Shift+Space'],
      [['F9'], 'F9', 'F9'],
      [['Control', 'ArrowLeft'], 'Ctrl+Left', 'Control+Left'],
      [['Alt', 'F5'], 'Alt+F5', 'Option+F5'],
    ]) {
      assert.equal(await capture(keys), shown, hotkey);
      assert.equal((await app.calls('save_watch_settings')).at(-1).args.settings.ptt_hotkey, hotkey);
      assert.equal(await box.innerText(), shown);
      assert.equal(await box.evaluate((e) => e === document.activeElement), false);
    }
    // A key the parser does not know is not taken: the capture goes on; one that moves the caret is refused alone.
    const count = (await app.calls('save_watch_settings')).length;
    assert.equal(await capture(['NumpadAdd']), 'Press keys...');
    assert.equal((await app.calls('save_watch_settings')).length, count);
    await p.keyboard.press('Escape');
    await capture(['ArrowUp']);
    assert.equal(await dialog.getByRole('alert').innerText(), 'Add Ctrl, Alt or Super to this key');
    await p.keyboard.press('Escape');
    assert.equal(await dialog.getByRole('alert').count(), 0);
    assert.equal((await app.calls('save_watch_settings')).length, count);
    // A typing key alone is refused beside the box and the capture goes on; Escape ends it as it was,
    // and a second Escape closes the dialog.
    await capture(['Shift', 'Enter']);
    assert.equal(await dialog.getByRole('alert').innerText(), 'Add Ctrl, Alt or Super to this key');
    assert.equal(await box.innerText(), 'Press keys...');
    await p.keyboard.press('Escape');
    assert.equal(await box.innerText(), 'Alt+F5');
    assert.equal(await dialog.isVisible(), true);
    assert.equal((await app.calls('save_watch_settings')).length, count);
    await p.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  test('the queue is read every 2000 ms until the view closes', async () => {
    const { answers } = backend();
    const app = await h.open({ path: '/watch', answers, clock: T0 });
    await app.waitForCall('get_watch_settings');
    const n = (await app.calls('get_watch_queue')).length;
    await app.page.clock.runFor(6000);
    assert.equal((await app.calls('get_watch_queue')).length, n + 3);
    await app.goToDashboard();
    const m = (await app.calls('get_watch_queue')).length;
    await app.page.clock.runFor(6000);
    assert.equal((await app.calls('get_watch_queue')).length, m);
  });
});
