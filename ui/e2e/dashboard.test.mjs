import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { OUTPUT_DIR, startHarness } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const T0 = Date.parse('2026-01-01T12:00:00Z');
const SCENES = (n, active = 0) => Array.from({ length: n }, (_, i) => ({ id: `s${i}`, name: `Scene ${i + 1}`, is_active: i === active }));

function twitchAnswers(extra = {}) {
  return {
    restore_twitch: { connected: true, authenticated: true, user_name: 'corvane_fan' },
    get_twitch_status: { connected: true, authenticated: true },
    get_stream_info: { is_live: true, viewer_count: 12345, started_at: new Date(T0 - 3725 * 1000).toISOString() },
    get_channel_info: { title: 'Building a voice bot', game_id: '1469308723', game_name: 'Software and Game Development', tags: ['english', 'coding'] },
    update_channel_info: null,
    ...extra,
  };
}

function obsAnswers(scenes) {
  return { get_saved_obs_config: { host: 'localhost', port: 4455, password: null }, connect_obs: true, get_scenes: scenes, switch_scene: true };
}

describe('dashboard', () => {
  test('Twitch not connected: "--", "Connect Twitch", no Stream Info', async () => {
    const app = await h.open();
    await app.waitForCall('get_twitch_status');
    const card = app.page.getByTestId('viewer-card');
    assert.match(await card.innerText(), /--\s+Connect Twitch/);
    assert.equal(await app.page.getByTestId('stream-info').count(), 0);
    assert.match(await app.page.getByTestId('quick-scenes').innerText(), /Connect OBS in Settings[\s\S]*Connect to OBS to see scenes/);
    assert.match(await app.page.getByTestId('uptime-card').innerText(), /--:--:--\s+Not Streaming/);
  });

  test('viewers, uptime 1:02:05, ticking, and back to --:--:-- when the stream ends', async () => {
    let live = true;
    const app = await h.open({
      clock: T0,
      answers: twitchAnswers({
        get_stream_info: () => ({ is_live: live, viewer_count: 12345, started_at: live ? new Date(T0 - 3725 * 1000).toISOString() : null }),
      }),
    });
    const uptime = app.page.getByTestId('uptime-card').locator('.stat-figure');
    await app.page.getByText('1:02:05').waitFor();
    assert.equal(await app.page.getByTestId('viewer-card').locator('.stat-figure').innerText(), '12,345');
    await app.page.clock.runFor(2000);
    assert.equal(await uptime.innerText(), '1:02:07');
    live = false;
    await app.page.clock.runFor(58000);
    await app.waitForCall('get_stream_info', 2);
    await app.page.getByText('--:--:--').waitFor();
  });

  test('channel text is shown as text only', async () => {
    const title = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
    const app = await h.open({ answers: twitchAnswers({ get_channel_info: { title, game_id: '', game_name: '', tags: ['<i>x</i>'] } }) });
    const field = app.page.locator('[data-field=title]');
    await field.getByText('bold', { exact: false }).waitFor();
    assert.equal(await field.innerText(), title);
    assert.equal(await app.page.locator('[data-testid=stream-info] img, [data-testid=stream-info] b, [data-testid=stream-info] i').count(), 0);
    assert.equal(await app.page.evaluate(() => window.__pwned), undefined);
  });

  test('editor: category search needs 2 characters; save sends trimmed tags and the chosen category', async () => {
    const app = await h.open({
      answers: twitchAnswers({ search_categories: [{ id: '509658', name: 'Just Chatting' }, { id: '26936', name: 'Music' }] }),
    });
    await app.page.getByRole('button', { name: 'Edit' }).click();
    const category = app.page.getByPlaceholder('Search category...');
    assert.equal(await category.inputValue(), 'Software and Game Development');
    assert.equal(await app.page.getByPlaceholder('english, coding, creative...').inputValue(), 'english, coding');
    // Each text is asked for as it is typed: the search for 'Ju' is the marker,
    // and a search for 'J' would have been asked before it.
    const queries = async () => (await app.calls('search_categories')).map((c) => c.args.query);
    await category.fill('J');
    await category.fill('Ju');
    const results = app.page.locator('.category-results');
    await results.getByRole('button', { name: 'Just Chatting' }).waitFor();
    assert.deepEqual(await queries(), ['Ju']);
    // Back to one character: the results close, and again nothing is asked before the next search.
    await category.fill('J');
    await results.waitFor({ state: 'detached' });
    await category.fill('Ju');
    await app.waitForCall('search_categories', 2);
    assert.deepEqual(await queries(), ['Ju', 'Ju']);
    await app.page.getByRole('button', { name: 'Just Chatting' }).click();
    assert.equal(await category.inputValue(), 'Just Chatting');
    await app.page.getByPlaceholder('Enter stream title...').fill('');
    await app.page.getByPlaceholder('english, coding, creative...').fill('a, ,b,');
    await app.page.getByRole('button', { name: 'Save' }).click();
    await app.waitForCall('update_channel_info');
    assert.deepEqual((await app.calls('update_channel_info'))[0].args, { title: null, gameId: '509658', tags: ['a', 'b'] });
    await app.page.getByRole('button', { name: 'Edit' }).waitFor();
    assert.ok((await app.calls('get_channel_info')).length >= 2);
  });

  test('emptying the tags clears them; an empty field on a channel without tags leaves them alone', async () => {
    for (const [tags, sent] of [[['english'], []], [[], null]]) {
      const app = await h.open({ answers: twitchAnswers({ get_channel_info: { title: 'T', game_id: '', game_name: '', tags } }) });
      await app.page.getByRole('button', { name: 'Edit' }).click();
      await app.page.getByPlaceholder('english, coding, creative...').fill('');
      await app.page.getByRole('button', { name: 'Save' }).click();
      await app.waitForCall('update_channel_info');
      assert.deepEqual((await app.calls('update_channel_info'))[0].args, { title: 'T', gameId: null, tags: sent });
    }
  });

  test('a refused save shows the reason and keeps the editor open', async () => {
    const app = await h.open({ answers: twitchAnswers({ update_channel_info: { reject: 'Tag too long' } }) });
    await app.page.getByRole('button', { name: 'Edit' }).click();
    await app.page.getByRole('button', { name: 'Save' }).click();
    await app.page.waitForFunction(() => true);
    await app.waitForCall('update_channel_info');
    await app.page.getByRole('button', { name: 'Save' }).waitFor();
    assert.deepEqual(app.dialogs, ['Failed to save: Tag too long']);
    assert.equal(await app.page.getByPlaceholder('Enter stream title...').count(), 1);
  });

  test('quick scenes: columns, active mark, switching', async () => {
    for (const [n, cols] of [[6, 4], [2, 2], [1, 1]]) {
      const app = await h.open({ answers: obsAnswers(SCENES(n, 1 % n)) });
      await app.page.locator('.scene-btn').first().waitFor();
      const template = await app.page.locator('.scene-grid').evaluate((el) => getComputedStyle(el).gridTemplateColumns);
      assert.equal(template.split(' ').length, cols, `${n} scenes`);
      assert.equal(await app.page.locator('.scene-btn').count(), n);
      assert.equal(await app.page.locator('.scene-btn.active').innerText(), `Scene ${(1 % n) + 1}`);
    }
    const app = await h.open({ answers: obsAnswers(SCENES(3)) });
    await app.page.getByRole('button', { name: 'Scene 3' }).click();
    await app.waitForCall('get_scenes', 2);
    assert.deepEqual((await app.calls('switch_scene'))[0].args, { sceneName: 'Scene 3' });
  });

  test('OBS connected without scenes says so', async () => {
    const app = await h.open({ answers: obsAnswers([]) });
    await app.page.getByText('No scenes found').waitFor();
  });

  test('screenshot', async () => {
    const app = await h.open({ clock: T0, answers: { ...twitchAnswers(), ...obsAnswers(SCENES(6, 2)), get_hue_status: { connected: true } } });
    await app.page.getByText('1:02:05').waitFor();
    await app.page.locator('.scene-btn.active').waitFor();
    await app.page.evaluate(() => document.fonts.ready);
    mkdirSync(OUTPUT_DIR, { recursive: true });
    await app.page.screenshot({ path: join(OUTPUT_DIR, 'dashboard.png') });
    assert.equal(await app.page.evaluate(() => document.fonts.check('16px Inter')), true);
  });
});

// What the page keeps running, counted from inside it: intervals, the back end's listeners and
// audio contexts that render (a running one costs the web process CPU even when silent).
const COUNT_WHAT_RUNS = () => {
  const live = new Set();
  const set = window.setInterval.bind(window);
  const clear = window.clearInterval.bind(window);
  window.setInterval = (...a) => { const id = set(...a); live.add(id); return id; };
  window.clearInterval = (id) => { live.delete(id); clear(id); };
  const contexts = [];
  const Base = window.AudioContext;
  if (Base) window.AudioContext = class extends Base { constructor(...a) { super(...a); contexts.push(this); } };
  window.__whatRuns = () => ({
    intervals: live.size,
    listeners: [...window.__fakeBridge.listeners.values()].map((l) => l.event).sort().join(','),
    audioRunning: contexts.filter((c) => c.state === 'running').length,
  });
};

describe('an hour of use', () => {
  test('OBS lost and found again three times leaves nothing more running than a fresh start', async () => {
    let obsUp = true;
    const app = await h.open({
      init: COUNT_WHAT_RUNS,
      answers: {
        ...obsAnswers(SCENES(2)),
        get_app_settings: { globalPttEnabled: true, globalPttHotkey: 'Control+Shift+Space', globalPttAudioSource: 'Music', globalPttMicSource: 'Mic' },
        save_app_settings: null, register_ptt_shortcut: null, unregister_ptt_shortcut: null,
        connect_obs: () => { obsUp = true; return true; },
        get_obs_status: () => ({ connected: obsUp, host: 'localhost', port: 4455, streaming: false, recording: false }),
      },
    });
    const lit = app.page.locator('.indicator.connected[data-indicator="OBS"]');
    await lit.waitFor();
    await app.waitForCall('register_ptt_shortcut');
    await app.waitForListener('ptt-pressed');
    // Suspending a context takes a moment.
    await app.page.waitForFunction(() => window.__whatRuns().audioRunning === 0, null, { timeout: 5000 });
    const fresh = await app.page.evaluate(() => window.__whatRuns());
    for (let i = 0; i < 3; i++) {
      obsUp = false;
      await app.emit('obs-connection-lost', null);
      await app.page.locator('.indicator:not(.connected)[data-indicator="OBS"]').waitFor();
      await app.page.getByRole('link', { name: 'Settings' }).click();
      await app.page.locator('[data-row="OBS Studio"]').getByRole('button', { name: 'Connect' }).click();
      await app.page.getByRole('dialog', { name: 'OBS Studio' }).getByRole('button', { name: 'Connect' }).click();
      await lit.waitFor();
      await app.waitForCall('register_ptt_shortcut', i + 2);
      await app.goToDashboard();
    }
    await app.waitForListener('ptt-pressed');
    await app.page.waitForFunction(() => window.__whatRuns().audioRunning === 0, null, { timeout: 5000 });
    assert.deepEqual(await app.page.evaluate(() => window.__whatRuns()), fresh);
    // A press still beeps: the context wakes for it and sleeps again.
    await app.emit('ptt-pressed');
    await app.emit('ptt-released');
    await app.page.waitForFunction(() => window.__whatRuns().audioRunning === 0, null, { timeout: 5000 });
  });
});
