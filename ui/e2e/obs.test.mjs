import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { OUTPUT_DIR, deferred, startHarness } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const T0 = Date.parse('2026-01-01T12:00:00Z');
const NO_AUTO = { 'corvane-settings': JSON.stringify({ autoStartReplayBuffer: false }) };
const SCENES = [{ id: 'a', name: 'Starting', is_active: false }, { id: 'b', name: 'Gameplay', is_active: true }, { id: 'c', name: 'BRB', is_active: false }];
const INPUTS = {
  'Mic/Aux': { volume: 80, volume_db: 0.4, muted: false },
  'Desktop Audio': { volume: 50, volume_db: -6.02, muted: false },
  'Browser Source': { volume: 100, volume_db: 0, muted: true },
  'Broken Input': null,
};

function obs(extra = {}) {
  // Like OBS, the scene switched to is the one marked active from then on.
  let active = SCENES.find((s) => s.is_active).name;
  return {
    get_saved_obs_config: { host: 'localhost', port: 4455, password: null },
    connect_obs: true,
    get_scenes: () => SCENES.map((s) => ({ ...s, is_active: s.name === active })),
    switch_scene: ({ sceneName }) => { active = sceneName; return true; },
    get_scene_items: ({ sceneName }) => (sceneName === 'Gameplay' ? ['Browser Source'] : []),
    get_inputs: Object.keys(INPUTS),
    get_input_volume: ({ inputName }) => (INPUTS[inputName] ? { volume: INPUTS[inputName].volume, volume_db: INPUTS[inputName].volume_db } : { reject: 'No source was found' }),
    get_input_mute: ({ inputName }) => INPUTS[inputName]?.muted ?? { reject: 'No source was found' },
    get_audio_levels: { 'Mic/Aux': 0.5, 'Desktop Audio': 0.001, 'Browser Source': 0.9 },
    get_stream_status: { is_streaming: false, is_recording: false, stream_timecode: '', record_timecode: '' },
    get_output_settings: { video_width: 1920, video_height: 1080, fps_numerator: 60000, fps_denominator: 1001 },
    get_replay_buffer_status: { active: false },
    start_replay_buffer: true,
    set_input_volume: ({ volume }) => volume,
    set_input_volume_db: ({ volumeDb }) => volumeDb,
    set_input_mute: ({ muted }) => muted,
    ...extra,
  };
}

async function openObs(opts = {}) {
  const app = await h.open({ path: '/obs', storage: NO_AUTO, ...opts, answers: obs(opts.answers) });
  await app.page.getByTestId('mixer').waitFor();
  await app.page.locator('.obs-channel').first().waitFor();
  return app;
}

const channel = (app, name) => app.page.locator(`.obs-channel[data-channel="${name}"]`);

// Moves the pointer to a height (from the top) over a channel's fader.
async function faderPointer(app, name) {
  const fader = channel(app, name).getByTestId('fader');
  await fader.scrollIntoViewIfNeeded();
  const box = await fader.boundingBox();
  return (y) => app.page.mouse.move(box.x + 8, box.y + y);
}

describe('OBS Studio view', () => {
  test('not connected: only the card, Refresh disabled, "Go to Settings" opens Settings', async () => {
    const app = await h.open({ path: '/obs' });
    const card = app.page.getByTestId('obs-not-connected');
    await card.waitFor();
    assert.match(await card.textContent(), /OBS Not Connected\s*Connect to OBS WebSocket in Settings to control your stream\./);
    assert.equal(await app.page.getByTestId('obs-badge').innerText(), 'Disconnected');
    assert.equal(await app.page.getByRole('button', { name: 'Refresh' }).isDisabled(), true);
    assert.equal(await app.page.getByTestId('stream-controls').count(), 0);
    assert.equal((await app.calls('get_scenes')).length, 0);
    await card.getByRole('button', { name: 'Go to Settings' }).click();
    await app.page.waitForURL(/\/settings$/);
  });

  test('load: calls in order, channels by name, failing input left out, scenes, stats line', async () => {
    // Finding the active scene starts a second load at once; every later load is held at its
    // get_scenes until the first one's calls have been read, so they stand alone, in order.
    const studio = obs();
    const answerScenes = studio.get_scenes;
    const firstRead = deferred();
    studio.get_scenes = (a, n) => (n === 0 ? answerScenes(a) : firstRead.promise.then(() => answerScenes(a)));
    const app = await openObs({ answers: studio });
    await app.page.getByTestId('recommendation').getByText('6000-8000 Kbps').waitFor();
    const names = (await app.names()).filter((n) => /^get_(scenes|inputs|input_volume|input_mute|stream_status|output_settings)$/.test(n))
      .filter((n, i) => n !== 'get_scenes' || i === 0);
    firstRead.resolve();
    assert.deepEqual(names, [
      'get_scenes', 'get_inputs', 'get_input_volume', 'get_input_mute', 'get_input_volume', 'get_input_mute',
      'get_input_volume', 'get_input_mute', 'get_input_volume', 'get_stream_status', 'get_output_settings',
    ]);
    assert.equal(await app.page.getByTestId('obs-badge').innerText(), 'Connected');
    assert.equal(await app.page.getByTestId('resolution').innerText(), '1920x1080');
    assert.equal(await app.page.getByTestId('fps').innerText(), '60');
    assert.match(await app.page.getByTestId('recommendation').innerText(), /^Recommended: 6000-8000 Kbps/);
    // The active scene became the filter: "other" channels only when in that scene.
    assert.match(await app.page.getByTestId('mixer').locator('h2').textContent(), /^Audio Mixer — Gameplay$/);
    await channel(app, 'Browser Source').waitFor();
    const rows = await app.page.locator('.obs-channel').evaluateAll((els) => els.map((e) => [e.dataset.channel, e.dataset.type, e.querySelector('.obs-channel-label').textContent, e.querySelector('[data-testid=vol-line]').textContent]));
    assert.deepEqual(rows, [
      ['Mic/Aux', 'mic', 'Mic/Aux', '80% · 0dB'],
      ['Desktop Audio', 'desktop', 'Desktop', '50% · -6dB'],
      ['Browser Source', 'other', 'Browser Source', '100% · 0dB'],
    ]);
    const scenes = app.page.getByTestId('obs-scenes');
    assert.match(await scenes.locator('h2').textContent(), /^Scenes \(3\)$/);
    assert.equal(await scenes.locator('.current').textContent(), 'GameplayLive');
    await scenes.getByRole('button', { name: 'BRB' }).click();
    await app.page.waitForFunction(() => document.querySelector('.obs-scene.current')?.textContent?.startsWith('BRB'));
    assert.deepEqual((await app.calls('switch_scene')).map((c) => c.args), [{ sceneName: 'BRB' }]);
    // "BRB" holds no items: only mic and desktop channels.
    await app.page.getByTestId('mixer-filter').getByRole('button', { name: 'BRB' }).click();
    await app.page.waitForFunction(() => document.querySelectorAll('.obs-channel').length === 2);
    mkdirSync(OUTPUT_DIR, { recursive: true });
    await app.page.getByTestId('mixer-filter').getByRole('button', { name: 'All' }).click();
    await app.page.waitForFunction(() => document.querySelectorAll('.obs-meter .lit').length > 0);
    await app.page.screenshot({ path: join(OUTPUT_DIR, 'obs-view.png') });
    await app.page.getByTestId('mixer').screenshot({ path: join(OUTPUT_DIR, 'obs-mixer.png') });
  });

  test('meters: 0.5 reads -6dB over 13 segments; a muted channel stays dark and its fader is dead', async () => {
    const app = await openObs({ clock: T0 });
    await app.page.clock.runFor(300);
    await app.waitForCall('get_audio_levels');
    const mic = channel(app, 'Mic/Aux');
    await mic.getByTestId('db-badge').getByText('-6dB').waitFor();
    assert.equal(await mic.locator('.obs-seg.lit').count(), 13);
    assert.equal(await mic.locator('.obs-meter-db').innerText(), '-6');
    assert.deepEqual(await mic.locator('.obs-seg.lit').evaluateAll((s) => s.map((e) => e.style.background)).then((c) => c.slice(10)),
      ['rgb(251, 191, 36)', 'rgb(251, 191, 36)', 'rgb(239, 68, 68)']);
    assert.equal(await channel(app, 'Desktop Audio').getByTestId('db-badge').innerText(), '-66dB'.replace('-66', '-60'));
    const muted = channel(app, 'Browser Source');
    assert.equal(await muted.getByTestId('db-badge').innerText(), 'MUTED');
    assert.equal(await muted.locator('.obs-seg.lit').count(), 0);
    assert.equal(await muted.locator('.obs-mute').innerText(), 'MUTED');
    await muted.getByTestId('fader').scrollIntoViewIfNeeded();
    const box = await muted.getByTestId('fader').boundingBox();
    await app.page.mouse.move(box.x + 8, box.y + 20);
    await app.page.mouse.down();
    await app.page.mouse.move(box.x + 8, box.y + 90);
    await app.page.mouse.up();
    assert.equal((await app.calls('set_input_volume')).length, 0);
    await muted.locator('.obs-mute').click();
    await muted.locator('.obs-mute').getByText('M', { exact: true }).waitFor();
    assert.deepEqual((await app.calls('set_input_mute')).map((c) => c.args), [{ inputName: 'Browser Source', muted: false }]);
  });

  test('fader drag sends the pointer height until release; the gain follows the volume', async () => {
    const app = await openObs();
    const mic = channel(app, 'Mic/Aux');
    const at = await faderPointer(app, 'Mic/Aux');
    // Each move once the one before it has answered: every value is sent.
    await at(45);
    await app.page.mouse.down();
    await app.waitForCall('set_input_volume', 1);
    await at(90);
    await app.waitForCall('set_input_volume', 2);
    await at(-50);
    await app.waitForCall('set_input_volume', 3);
    await at(250);
    await app.page.mouse.up();
    await at(100);
    await app.waitForCall('set_input_volume', 4);
    await mic.getByText('0% · -100dB').waitFor();
    assert.deepEqual((await app.calls('set_input_volume')).map((c) => c.args.volume), [75, 50, 100, 0]);
  });

  test('fader drag while an answer is held: one call in flight, then the last position dragged to', async () => {
    const held = deferred();
    const app = await openObs({ answers: { set_input_volume: ({ volume }, n) => (n === 0 ? held.promise.then(() => volume) : volume) } });
    const mic = channel(app, 'Mic/Aux');
    const at = await faderPointer(app, 'Mic/Aux');
    await at(45);
    await app.page.mouse.down();
    await app.waitForCall('set_input_volume', 1);
    await at(250);
    await at(90);
    await at(-50);
    await app.page.mouse.up();
    assert.deepEqual((await app.calls('set_input_volume')).map((c) => c.args.volume), [75]);
    held.resolve();
    await app.waitForCall('set_input_volume', 2);
    // The answer of the last call is what the strip shows; nothing follows it.
    await mic.getByText('100% · 0dB').waitFor();
    assert.deepEqual((await app.calls('set_input_volume')).map((c) => c.args.volume), [75, 100]);
  });

  const GAINS = [
    { typed: 'abc', key: 'Enter', sent: [], shown: '0dB' },
    { typed: '-12.6', key: 'Enter', sent: [-12.6], shown: '-13dB' },
    { typed: '3', key: 'Tab', sent: [3], shown: '3dB' },
    { typed: '-30', key: 'Escape', sent: [], shown: '3dB' },
  ];
  test('gain entry: typed texts and keys', async () => {
    const app = await openObs();
    const mic = channel(app, 'Mic/Aux');
    for (const g of GAINS) {
      const before = await mic.locator('.obs-gain').innerText();
      await mic.locator('.obs-gain').click();
      const field = mic.getByTestId('gain-input');
      assert.equal(await field.inputValue(), before.replace('dB', ''));
      await field.fill(g.typed);
      await field.press(g.key);
      await mic.locator('.obs-gain').waitFor();
      assert.equal(await mic.locator('.obs-gain').innerText(), g.shown, g.typed);
    }
    // The marker: one more entry sent. The field sends as each entry ends, so a
    // send an earlier entry should not have made comes before the marker's.
    await mic.locator('.obs-gain').click();
    await mic.getByTestId('gain-input').fill('-1');
    await mic.getByTestId('gain-input').press('Enter');
    await app.page.waitForFunction(() =>
      window.__fakeBridge.calls.some((c) => c.cmd === 'set_input_volume_db' && c.args.volumeDb === -1));
    const calls = await app.calls('set_input_volume_db');
    assert.deepEqual(calls.map((c) => c.args), [...GAINS.flatMap((g) => g.sent), -1].map((volumeDb) => ({ inputName: 'Mic/Aux', volumeDb })));
  });

  const GO_LIVE = [
    { name: 'start with buffer off: buffer starts too', streaming: false, replay: false, starts: 1, label: 'Stop Stream' },
    { name: 'start with buffer on: buffer left alone', streaming: false, replay: true, starts: 0, label: 'Stop Stream' },
    { name: 'stop: buffer left alone', streaming: true, replay: false, starts: 0, label: 'Go Live' },
  ];
  for (const c of GO_LIVE) {
    test(`Go Live: ${c.name}`, async () => {
      let live = c.streaming;
      const app = await openObs({
        clock: T0,
        answers: {
          get_replay_buffer_status: { active: c.replay },
          toggle_stream: () => { live = !live; return true; },
          get_stream_status: () => ({ is_streaming: live, is_recording: false, stream_timecode: '00:12:34.567', record_timecode: '' }),
        },
      });
      const controls = app.page.getByTestId('stream-controls');
      await controls.getByRole('button', { name: c.streaming ? 'Stop Stream' : 'Go Live' }).click();
      await controls.getByRole('button', { name: c.label }).waitFor();
      await app.waitForCall('toggle_stream');
      if (c.starts) {
        await app.waitForLog('[ReplayBuffer] Auto-started with stream');
        await app.page.getByTestId('replay-box').locator('.badge').getByText('Recording').waitFor();
      }
      // The marker: the reload a toggle asks for once it has started the buffer or left it alone.
      const before = (await app.calls('get_stream_status')).length;
      await app.page.clock.runFor(1000);
      await app.waitForCall('get_stream_status', before + 1);
      assert.equal((await app.calls('start_replay_buffer')).length, c.starts);
      if (!c.streaming) assert.match(await app.page.getByTestId('timecodes').innerText(), /LIVE\s+00:12:34$/);
    });
  }

  test('Go Live that OBS refused is no longer said once the stream is seen live from another road', async () => {
    let live = false;
    const app = await openObs({
      clock: T0,
      answers: {
        toggle_stream: { reject: 'OBS error (500): No stream server is set' },
        get_stream_status: () => ({ is_streaming: live, is_recording: false, stream_timecode: '00:00:01.000', record_timecode: '' }),
      },
    });
    const controls = app.page.getByTestId('stream-controls');
    await controls.getByRole('button', { name: 'Go Live' }).click();
    await controls.getByTestId('stream-error').waitFor();
    // Started by voice, or in OBS itself: the view's next reload sees it.
    live = true;
    await app.page.clock.runFor(15000);
    await controls.getByRole('button', { name: 'Stop Stream' }).waitFor();
    assert.equal(await controls.getByTestId('stream-error').count(), 0);
  });

  test('Go Live that OBS refuses shows its reason and stays off; the next try clears it', async () => {
    let refuse = true;
    const app = await openObs({
      answers: {
        toggle_stream: () => (refuse ? { reject: 'OBS error (500): No stream server is set' } : true),
      },
    });
    const controls = app.page.getByTestId('stream-controls');
    await controls.getByRole('button', { name: 'Go Live' }).click();
    assert.equal(await controls.getByTestId('stream-error').innerText(), '❌ Could not go live: OBS error (500): No stream server is set');
    assert.equal(await controls.getByRole('button', { name: 'Go Live' }).count(), 1);
    assert.equal((await app.calls('start_replay_buffer')).length, 0);
    refuse = false;
    await controls.getByRole('button', { name: 'Go Live' }).click();
    await controls.getByRole('button', { name: 'Stop Stream' }).waitFor();
    assert.equal(await controls.getByTestId('stream-error').count(), 0);
  });

  test('a start OBS accepts and then ends is said beside Go Live and on the Dashboard; a new start clears it', async () => {
    const FAILED = "OBS could not start the stream: check the stream server and stream key in OBS's settings (Settings → Stream)";
    const app = await openObs({ answers: { toggle_stream: true } });
    const controls = app.page.getByTestId('stream-controls');
    await app.waitForListener('obs-stream-start-failed');
    await controls.getByRole('button', { name: 'Go Live' }).click();
    await controls.getByRole('button', { name: 'Stop Stream' }).waitFor();
    await app.emit('obs-stream-start-failed', FAILED);
    await controls.getByRole('button', { name: 'Go Live' }).waitFor();
    assert.equal(await controls.getByTestId('stream-error').innerText(), `❌ ${FAILED}`);
    // The word stays where the stream controls are shown, also on the Dashboard.
    await app.goToDashboard();
    assert.equal(await app.page.getByTestId('stream-failure').innerText(), `❌ ${FAILED}`);
    assert.equal(await app.page.getByTestId('uptime-card').getByText('Not Streaming').count(), 1);
    // Dismissed in one place, it is gone from both.
    await app.page.getByTestId('stream-failure').getByRole('button', { name: 'Dismiss message' }).click();
    assert.equal(await app.page.getByTestId('stream-failure').count(), 0);
    await app.page.getByRole('link', { name: 'OBS Studio' }).click();
    await controls.getByRole('button', { name: 'Go Live' }).waitFor();
    assert.equal(await controls.getByTestId('stream-error').count(), 0);
    await app.emit('obs-stream-start-failed', FAILED);
    await controls.getByTestId('stream-error').waitFor();
    await controls.getByRole('button', { name: 'Go Live' }).click();
    await controls.getByRole('button', { name: 'Stop Stream' }).waitFor();
    assert.equal(await controls.getByTestId('stream-error').count(), 0);
  });

  test('a recording or replay buffer OBS refuses or ends at once is said beside its button and on the Dashboard, each with its Dismiss', async () => {
    const RECORD = "OBS stopped the recording as it started: check the recording path and format in OBS's settings (Settings → Output → Recording)";
    const REPLAY = "OBS stopped the replay buffer as it started: check the recording path and the replay buffer in OBS's settings (Settings → Output → Replay Buffer)";
    let refuse = true;
    const app = await openObs({
      answers: {
        toggle_recording: () => (refuse ? { reject: 'OBS error (500): OutputRunning' } : true),
        toggle_replay_buffer: () => (refuse ? { reject: 'OBS error (501): Replay buffer is not enabled' } : true),
      },
    });
    const controls = app.page.getByTestId('stream-controls');
    // Refused: OBS's own words beside the button.
    await controls.getByRole('button', { name: 'Record' }).click();
    assert.equal(await controls.getByTestId('record-error').innerText(), '❌ Could not start the recording: OBS error (500): OutputRunning');
    await controls.getByTestId('replay-box').getByRole('button', { name: 'Start' }).click();
    assert.equal(await controls.getByTestId('replay-error').innerText(), '❌ Could not start the replay buffer: OBS error (501): Replay buffer is not enabled');
    await controls.getByTestId('record-error').getByRole('button', { name: 'Dismiss message' }).click();
    await controls.getByTestId('replay-error').getByRole('button', { name: 'Dismiss message' }).click();
    assert.equal(await controls.getByTestId('record-error').count(), 0);
    assert.equal(await controls.getByTestId('replay-error').count(), 0);
    // Accepted, then ended by OBS on its own: the back end's word, on every view that shows them.
    refuse = false;
    await app.waitForListener('obs-output-start-failed');
    await controls.getByRole('button', { name: 'Record' }).click();
    await controls.getByRole('button', { name: 'Stop Rec' }).waitFor();
    for (const [output, message, testId] of [['record', RECORD, 'record-error'], ['replay_buffer', REPLAY, 'replay-error']]) {
      await app.emit('obs-output-start-failed', { output, message });
      assert.equal(await controls.getByTestId(testId).innerText(), `❌ ${message}`);
    }
    await controls.getByRole('button', { name: 'Record' }).waitFor();
    await app.goToDashboard();
    assert.equal(await app.page.getByTestId('record-failure').innerText(), `❌ ${RECORD}`);
    assert.equal(await app.page.getByTestId('replay-failure').innerText(), `❌ ${REPLAY}`);
    // Dismissed in one place, gone from both; the other stays.
    await app.page.getByTestId('record-failure').getByRole('button', { name: 'Dismiss message' }).click();
    assert.equal(await app.page.getByTestId('record-failure').count(), 0);
    assert.equal(await app.page.getByTestId('replay-failure').count(), 1);
    await app.page.getByRole('link', { name: 'OBS Studio' }).click();
    await controls.getByRole('button', { name: 'Record' }).waitFor();
    assert.equal(await controls.getByTestId('record-error').count(), 0);
    assert.equal(await controls.getByTestId('replay-error').count(), 1);
    // The output seen running again ends its word.
    await app.emit('obs-output-state', { output: 'replay_buffer', active: true });
    await controls.getByTestId('replay-error').waitFor({ state: 'detached' });
  });

  test('a stream seen live from another road ends the failure on every view', async () => {
    const FAILED = 'OBS could not start the stream';
    let live = false;
    const app = await h.open({ path: '/', storage: NO_AUTO, answers: obs({ get_obs_status: () => ({ connected: true, host: 'localhost', port: 4455, streaming: live, recording: false }) }) });
    await app.waitForListener('obs-stream-start-failed');
    await app.emit('obs-stream-start-failed', FAILED);
    await app.page.getByTestId('stream-failure').waitFor();
    // Started by voice or in OBS itself: the connection's watch sees it live.
    live = true;
    await app.page.getByTestId('stream-failure').waitFor({ state: 'detached', timeout: 5000 });
  });

  test('auto-start on connect asks twice and starts the buffer; the 15 s reload runs', async () => {
    const app = await openObs({ clock: T0, storage: {} });
    await app.waitForLog('[ReplayBuffer] Auto-started on OBS connect');
    assert.equal((await app.calls('get_replay_buffer_status')).length, 2);
    assert.equal((await app.calls('start_replay_buffer')).length, 1);
    const before = (await app.calls('get_scenes')).length;
    await app.page.clock.runFor(15000);
    await app.waitForCall('get_scenes', before + 1);
  });

  test('replay buffer: Start, Local saves and shows the file name for 5 s, a failed save is said in the view', async () => {
    let fail = null;
    const app = await openObs({
      clock: T0,
      answers: {
        toggle_replay_buffer: true,
        save_replay_buffer: () => (fail ? { reject: fail } : { success: true, saved_path: 'C:\\Users\\me\\Videos\\Replay 2026-01-01.mkv' }),
      },
    });
    const box = app.page.getByTestId('replay-box');
    const local = box.getByRole('button', { name: /Local/ });
    assert.equal(await local.isDisabled(), true);
    assert.equal(await local.getAttribute('title'), 'Enable Replay Buffer first');
    assert.match(await box.innerText(), /Enable to save clips retroactively from OBS\./);
    await box.getByRole('button', { name: 'Start' }).click();
    await box.getByRole('button', { name: 'Stop' }).waitFor();
    assert.match(await box.innerText(), /✓ Continuously saving\. Hit "Local" below to save a clip!/);
    assert.match(await local.innerText(), /Local\s+OBS Buffer/);
    await local.click();
    assert.equal(await box.getByTestId('saved-clip').innerText(), '✓ Clip saved: Replay 2026-01-01.mkv');
    await app.page.clock.runFor(5000);
    await box.getByTestId('saved-clip').waitFor({ state: 'detached' });
    fail = 'Failed to save replay buffer: OBS error (600): Disk full';
    await local.click();
    assert.equal(await box.getByTestId('replay-error').innerText(), '❌ Could not save the clip: Failed to save replay buffer: OBS error (600): Disk full');
    assert.equal(await box.locator('.badge').innerText(), 'Recording');
    // OBS's "not running" (the buffer stopped elsewhere): said in the view's words, and the buffer shows off.
    fail = 'Failed to save replay buffer: OBS error (501): Unknown error';
    await local.click();
    await box.getByTestId('replay-error').getByText("❌ OBS's replay buffer is not running, so there is no clip to save: start it, then press Local again").waitFor();
    assert.equal(await box.locator('.badge').innerText(), 'Off');
    assert.deepEqual(app.dialogs, []);
  });

  test("OBS's output events move the view whichever client changed them", async () => {
    const app = await openObs({ answers: { get_replay_buffer_status: { active: true } } });
    const box = app.page.getByTestId('replay-box');
    await box.locator('.badge').getByText('Recording').waitFor();
    const controls = app.page.getByTestId('stream-controls');
    for (const [output, active, seen] of [
      ['replay_buffer', false, () => box.locator('.badge').getByText('Off')],
      ['stream', true, () => controls.getByRole('button', { name: 'Stop Stream' })],
      ['record', true, () => controls.getByRole('button', { name: 'Stop Rec' })],
      ['replay_buffer', true, () => box.locator('.badge').getByText('Recording')],
      ['stream', false, () => controls.getByRole('button', { name: 'Go Live' })],
      ['record', false, () => controls.getByRole('button', { name: 'Record' })],
    ]) {
      await app.emit('obs-output-state', { output, active });
      await seen().waitFor();
    }
  });

  const CLIPS = [
    { answer: { success: true, edit_url: 'https://clips.example/edit', error: null }, text: '✓ Clip created! Editor opened in browser.', opens: 1, ms: 10000 },
    { answer: { success: false, edit_url: null, error: 'Not live' }, text: '❌ Not live', opens: 0, ms: 5000 },
    { answer: { success: false, edit_url: null, error: null }, text: '❌ Failed to create clip', opens: 0, ms: 5000 },
    { answer: { reject: 'Twitch not connected' }, text: '❌ Twitch not connected', opens: 0, ms: 5000 },
  ];
  for (const c of CLIPS) {
    test(`Twitch clip: ${c.text}`, async () => {
      const app = await openObs({ clock: T0, answers: { create_twitch_clip: c.answer, open_url: null } });
      await app.page.getByRole('button', { name: /Twitch/ }).click();
      const msg = app.page.getByTestId('clip-msg');
      assert.equal(await msg.innerText(), c.text);
      assert.deepEqual((await app.calls('open_url')).map((x) => x.args), c.opens ? [{ url: 'https://clips.example/edit' }] : []);
      await app.page.clock.runFor(c.ms - 100);
      assert.equal(await msg.count(), 1);
      await app.page.clock.runFor(200);
      await msg.waitFor({ state: 'detached' });
    });
  }

  test('Restart Capture writes the diagnostics, then restarts', async () => {
    const app = await openObs({
      answers: {
        get_obs_diagnostics: { total_requests: 40, slow_requests: 2, avg_request_ms: 12.345, recent_activity: [{ timestamp: '12:00:01', request_type: 'GetInputVolume', elapsed_ms: 3, duration_ms: 250 }] },
        restart_display_capture: true,
      },
    });
    await app.page.getByRole('button', { name: '⟳ Restart Capture' }).click();
    await app.waitForLog('✅ Display capture restarted');
    assert.deepEqual((await app.names()).filter((n) => n === 'get_obs_diagnostics' || n === 'restart_display_capture'), ['get_obs_diagnostics', 'restart_display_capture']);
    assert.ok(app.logs.some((l) => l.startsWith('📊 [Freeze Diag] Total requests: 40') && l.includes('2') && l.includes('12.3')));
    assert.ok(app.logs.some((l) => l.includes('GetInputVolume'.padEnd(30)) && l.endsWith('⚠️SLOW')));
  });
});
