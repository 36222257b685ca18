import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { INIT, OUTPUT_DIR, startHarness } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const T0 = Date.parse('2026-01-01T12:00:00Z');
const S0 = T0 / 1000;
const SIGNED_IN = { connected: true, authenticated: true, user_id: '1', user_name: 'Amy' };
const REWARDS = [
  { id: 'r1', title: 'Say it', cost: 100, prompt: 'Enter your TTS message', is_enabled: true, is_user_input_required: true, background_color: '#0ea5e9', should_redemptions_skip_request_queue: true },
  { id: 'r2', title: 'Hydrate', cost: 1500, prompt: 'Drink some water', is_enabled: false, is_user_input_required: false, background_color: '#9146FF', should_redemptions_skip_request_queue: false },
  { id: 'r3', title: 'Odd colour', cost: 5, prompt: null, is_enabled: true, is_user_input_required: false, background_color: '#123456', should_redemptions_skip_request_queue: false },
];
const REDEMPTIONS = [
  { id: 'd1', reward_id: 'r1', reward_title: 'Say it', reward_cost: 100, user_name: 'viewer1', user_input: '<b>hi</b>', redeemed_at: '2026-01-01T11:58:00Z', status: 'UNFULFILLED' },
  { id: 'd2', reward_id: 'rs', reward_title: 'Scene!', reward_cost: 50, user_name: 'viewer2', redeemed_at: '2026-01-01T09:00:00Z', status: 'UNFULFILLED' },
];
const TTS = { enabled: true, voice_rate: 0.5, voice_pitch: 1, volume: 1, queue_enabled: true, max_queue_length: 10, profanity_filter: true, chaos_mode: false };

function signedIn(extra = {}) {
  return {
    restore_twitch: SIGNED_IN, get_twitch_status: SIGNED_IN,
    get_custom_rewards: REWARDS, get_redemptions: REDEMPTIONS,
    get_scene_switch_configs: [{ reward_id: 'rs', reward_title: 'Scene!', target_scene: 'BRB', auto_fulfill: true }],
    start_eventsub: null, is_eventsub_connected: true,
    get_smart_home_queue_status: { active_changes: [], history: [] },
    get_scene_switch_queue_status: { history: [] },
    tts_get_queue: [], tts_get_settings: TTS, tts_get_history: [],
    get_smart_home_chaos_mode_setting: false, get_scene_switch_chaos_mode_setting: false,
    ...extra,
  };
}

async function openPoints(opts = {}) {
  const app = await h.open({ path: '/points', ...opts, answers: signedIn(opts.answers) });
  await app.page.getByText('Manage rewards and redemption queue').waitFor();
  return app;
}

const tab = (app, name) => app.page.locator(`[data-tab="${name}"]`);
// Polls a condition of the test's own records (alerts, logs).
async function until(check, ms = 10000) {
  const deadline = Date.now() + ms;
  while (!check()) {
    if (Date.now() > deadline) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 20));
  }
}
const argsOf = async (app, cmd) => (await app.calls(cmd)).map((c) => c.args);

describe('Channel Points view', () => {
  test('faces: a failed restore or a connection without sign-in shows the not-connected card', async () => {
    const rows = [
      { restore_twitch: { reject: 'no token' }, get_twitch_status: SIGNED_IN },
      { restore_twitch: SIGNED_IN, get_twitch_status: { connected: true, authenticated: false } },
    ];
    for (const answers of rows) {
      const app = await h.open({ path: '/points', answers: { ...signedIn(), ...answers } });
      const card = app.page.getByTestId('points-not-connected');
      await card.waitFor();
      assert.match(await card.textContent(), /Twitch Not Connected\s*Connect your Twitch account in Settings to manage channel point rewards\./);
      assert.equal((await app.calls('get_redemptions')).length, 0);
      await app.waitForCall('tts_get_queue');
      await card.getByRole('link', { name: 'Go to Settings' }).click();
      await app.page.waitForURL(/\/settings$/);
    }
    const app = await openPoints();
    assert.equal(await app.page.getByTestId('points-not-connected').count(), 0);
    assert.deepEqual(app.blocked, []);
  });

  test('rewards: chips for present colours only, search in the description, a chip filters its colour', async () => {
    const app = await openPoints();
    const list = app.page.getByTestId('rewards-tab');
    await list.getByText('Say it').waitFor();
    assert.deepEqual(await app.page.getByTestId('kind-chips').locator('button').allInnerTexts(), ['All', 'Announcement', 'Text-to-Speech']);
    assert.deepEqual(await app.page.getByTestId('points-stat').allInnerTexts(), ['2\nActive Rewards', '2\nPending', '0\nThis Week', '0\nTTS Queue']);
    assert.equal(await app.page.locator('[data-reward="r2"]').getAttribute('class'), 'points-reward disabled');
    assert.match(await app.page.locator('[data-reward="r2"]').innerText(), /1,500/);
    const titles = () => list.getByTestId('reward-row').locator('.points-row-title').allInnerTexts();
    await app.page.getByPlaceholder('Search rewards...').fill('WATER');
    assert.deepEqual(await titles(), ['Hydrate']);
    await app.page.getByPlaceholder('Search rewards...').fill('');
    await app.page.getByTestId('kind-chips').getByText('Text-to-Speech').click();
    assert.deepEqual(await titles(), ['Say it']);
    await app.page.getByPlaceholder('Search rewards...').fill('water');
    await list.getByText('No rewards found').waitFor();
  });

  test('queue: Switch Scene by configuration, Approve and Reject send the status, failures are told', async () => {
    let fail = false;
    const app = await openPoints({ clock: T0, answers: {
      update_redemption_status: () => (fail ? { reject: 'Helix said no' } : null),
      process_scene_switch_redemption: 'BRB',
    } });
    await tab(app, 'queue').click();
    const d1 = app.page.locator('[data-redemption="d1"]');
    const d2 = app.page.locator('[data-redemption="d2"]');
    await d1.waitFor();
    assert.match(await d1.innerText(), /Say it\s*viewer1 · 2m\s*"<b>hi<\/b>"/);
    assert.equal(await d1.locator('b').count(), 0);
    assert.match(await d2.innerText(), /viewer2 · 3h/);
    assert.equal(await d2.getByRole('button', { name: 'Approve' }).count(), 0);
    await d2.getByRole('button', { name: 'Switch Scene' }).click();
    await app.page.waitForFunction(() => window.__fakeBridge.calls.filter((c) => c.cmd === 'get_redemptions').length >= 2);
    assert.deepEqual(await argsOf(app, 'process_scene_switch_redemption'), [{ redemptionId: 'd2', rewardId: 'rs', userInput: null }]);
    const before = (await app.calls('get_redemptions')).length;
    await d1.getByRole('button', { name: 'Approve' }).click();
    await app.waitForCall('get_redemptions', before + 1);
    await d1.getByRole('button', { name: 'Reject' }).click();
    await app.waitForCall('get_redemptions', before + 2);
    assert.deepEqual(await argsOf(app, 'update_redemption_status'), [
      { rewardId: 'r1', redemptionId: 'd1', status: 'FULFILLED' },
      { rewardId: 'r1', redemptionId: 'd1', status: 'CANCELED' },
    ]);
    fail = true;
    await d1.getByRole('button', { name: 'Reject' }).click();
    await until(() => app.dialogs.length === 2);
    assert.deepEqual(app.dialogs, ['Switched to scene: BRB', 'Failed to canceled redemption: Helix said no']);
    assert.equal((await app.calls('get_redemptions')).length, before + 2);
  });

  test('edit: the exact update request, the note kept here and never sent; without speech it says so', async () => {
    let fail = true;
    const app = await openPoints({ init: [INIT.noSpeech], answers: {
      update_custom_reward: () => (fail ? { reject: 'title taken' } : null),
    } });
    await app.page.getByRole('button', { name: 'Edit Hydrate' }).click();
    const dialog = app.page.getByTestId('reward-edit');
    const cost = dialog.locator('input[inputmode=numeric]');
    assert.equal(await cost.inputValue(), '1500');
    // Thousands may be set apart as they are written; letters and an empty cost are refused.
    await cost.fill('2,500');
    await dialog.getByPlaceholder('Notes for yourself (not shown on Twitch)').fill('only for me');
    await dialog.getByPlaceholder('e.g., Enter your message...').fill('Drink now');
    await dialog.locator('input').nth(2).fill('TTS water');
    await dialog.getByRole('button', { name: 'Test Voice' }).click();
    await dialog.getByRole('button', { name: 'Save Changes' }).click();
    await app.waitForCall('update_custom_reward');
    await dialog.waitFor();
    fail = false;
    for (const nonsense of ['', '0', '1oo0', '2,50']) {
      await cost.fill(nonsense);
      await dialog.getByRole('alert').filter({ hasText: 'Enter a whole number from 1 to 2,147,483,647' }).waitFor();
      assert.equal(await dialog.getByRole('button', { name: 'Save Changes' }).isDisabled(), true, `${nonsense} could be saved`);
    }
    await cost.fill('3000');
    await dialog.getByRole('button', { name: 'Save Changes' }).click();
    await dialog.waitFor({ state: 'detached' });
    const request = { id: 'r2', title: 'TTS water', cost: 2500, prompt: 'Drink now', is_enabled: false, background_color: '#9146FF', should_redemptions_skip_request_queue: false };
    assert.deepEqual((await argsOf(app, 'update_custom_reward')).map((a) => a.request), [request, { ...request, cost: 3000 }]);
    assert.deepEqual(app.dialogs, ['Text-to-speech is not supported in this browser', 'Failed to save reward: title taken']);
    await app.page.locator('[data-reward="r2"]').getByText('only for me').waitFor();
    assert.equal(JSON.parse(await app.page.evaluate(() => localStorage.getItem('corvane-reward-notes'))).r2, 'only for me');

    // An emptied prompt clears it on Twitch rather than being left as it was.
    await app.page.getByRole('button', { name: 'Edit Say it' }).click();
    await dialog.getByPlaceholder('e.g., Enter your message...').fill('');
    await dialog.getByRole('button', { name: 'Save Changes' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal((await argsOf(app, 'update_custom_reward'))[2].request.prompt, '');
  });

  test('delete asks first; Delete removes and reloads, Cancel and a click outside do nothing', async () => {
    const app = await openPoints({ answers: { delete_custom_reward: null } });
    await app.page.getByRole('button', { name: 'Delete Hydrate' }).click();
    const confirm = app.page.getByTestId('reward-delete');
    assert.match(await confirm.innerText(), /Delete Reward\?\s*This will permanently delete this reward from Twitch\. This action cannot be undone\./);
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    await app.page.getByRole('button', { name: 'Delete Hydrate' }).click();
    await confirm.click({ position: { x: 5, y: 5 } });
    await confirm.waitFor({ state: 'detached' });
    assert.equal((await app.calls('delete_custom_reward')).length, 0);
    const loads = (await app.calls('get_custom_rewards')).length;
    await app.page.getByRole('button', { name: 'Delete Hydrate' }).click();
    await confirm.getByRole('button', { name: 'Delete' }).click();
    await app.waitForCall('get_custom_rewards', loads + 1);
    assert.deepEqual(await argsOf(app, 'delete_custom_reward'), [{ rewardId: 'r2' }]);
  });

  test('history: three kinds newest first, text only; badge hidden at 0; This Week counts the last 7 days', async () => {
    let active = [];
    const app = await openPoints({ clock: T0, answers: {
      get_smart_home_queue_status: () => ({ active_changes: active, history: [
        { id: 'h1', redemption_id: 'x', user_name: 'lamp_fan', scene_id: 'Sunset', duration_seconds: 30, completed_at: S0 - 60, was_temporary: true },
        { id: 'h2', redemption_id: 'y', user_name: 'old_fan', scene_id: 'Ocean', completed_at: S0 - 8 * 86400, was_temporary: false },
      ] }),
      get_scene_switch_queue_status: { history: [
        { id: 's1', redemption_id: 'z', reward_id: 'rs', reward_title: 'Scene!', user_name: 'scener', target_scene: 'BRB', duration_seconds: 15, queued_at: S0 - 30, status: 'completed' },
      ] },
      tts_get_history: [{ id: 't1', user_name: '<img src=x>', text: '<script>x()</script>', reward_title: 'Say it', cost: 100, completed_at: S0 - 10 }],
    } });
    await tab(app, 'history').click();
    const card = app.page.getByTestId('history-card');
    await card.locator('[data-history]').first().waitFor();
    assert.deepEqual(await card.locator('[data-history]').evaluateAll((e) => e.map((x) => x.dataset.history)), ['tts', 'scene', 'smart', 'smart']);
    const lines = await card.locator('.points-reward-main').allInnerTexts();
    assert.deepEqual(lines, ['TTS: @<img src=x>\n"<script>x()</script>"', 'BRB\nscener • Scene! • 15s', 'Sunset\nlamp_fan • 30s', 'Ocean\nold_fan • permanent']);
    assert.equal(await card.locator('img, script').count(), 0);
    assert.equal(await tab(app, 'history').getByTestId('tab-badge').count(), 0);
    assert.equal(await tab(app, 'history').getByTestId('tab-count').innerText(), '4');
    assert.match((await app.page.getByTestId('points-stat').allInnerTexts())[2], /^3\nThis Week/);
    active = [{ scene_id: 'Sunset' }, { scene_id: 'Ocean' }];
    await app.page.clock.runFor(5000);
    await tab(app, 'history').getByTestId('tab-badge').getByText('2').waitFor();
  });

  test('chaos: switches follow only a saved setting; TTS chaos saves the whole settings', async () => {
    // Paused: the 3 s speech refresh would read the fake's unsaved settings back over the switch.
    const app = await openPoints({ clock: T0, answers: {
      set_smart_home_chaos_mode_setting: { reject: 'disk full' },
      set_scene_switch_chaos_mode_setting: null,
      tts_save_settings: null,
    } });
    await tab(app, 'chaos').click();
    const switches = app.page.getByTestId('chaos-card').getByRole('switch');
    await switches.nth(0).click();
    await switches.nth(1).click();
    await switches.nth(2).click();
    await app.waitForCall('tts_save_settings');
    await app.page.waitForFunction(() => document.querySelectorAll('[data-testid=chaos-card] [role=switch][aria-checked=true]').length === 2);
    assert.deepEqual(await switches.evaluateAll((e) => e.map((x) => x.getAttribute('aria-checked'))), ['false', 'true', 'true']);
    assert.deepEqual(await argsOf(app, 'tts_save_settings'), [{ settings: { ...TTS, chaos_mode: true } }]);
  });

  test('timers: 3 s speech from opening, 5 s status, 10 s redemptions, 30 s EventSub; all end on leaving', async () => {
    const app = await openPoints({ clock: T0, answers: { is_eventsub_connected: false } });
    await app.waitForCall('get_smart_home_queue_status');
    const counts = async () => Object.fromEntries(await Promise.all(
      ['tts_get_queue', 'get_smart_home_queue_status', 'get_redemptions', 'get_custom_rewards'].map(async (c) => [c, (await app.calls(c)).length])));
    const start = await counts();
    const eventsub = (await app.calls('start_eventsub')).length;
    await app.page.clock.runFor(30000);
    await app.waitForCall('start_eventsub', eventsub + 1);
    const later = await counts();
    assert.deepEqual(
      Object.fromEntries(Object.keys(later).map((k) => [k, later[k] - start[k]])),
      { tts_get_queue: 10, get_smart_home_queue_status: 6, get_redemptions: 3, get_custom_rewards: 0 });
    await app.goToDashboard();
    await app.page.clock.runFor(30000);
    assert.deepEqual(await counts(), later);
  });

  test('TTS settings panel: an edit survives refreshes; Save sends it and closes', async () => {
    let queued = [{ id: 'q1', user_name: 'viewer1', text: 'first', reward_id: 'r1', reward_title: 'Say it', cost: 100, queued_at: T0 }];
    const app = await openPoints({ clock: T0, answers: {
      tts_save_settings: null, tts_process_next: null,
      tts_get_queue: () => queued,
      tts_remove_from_queue: () => { queued = []; return true; },
    } });
    await tab(app, 'queue').click();
    await app.page.getByRole('button', { name: 'Settings', exact: true }).click();
    const panel = app.page.getByTestId('tts-settings');
    await panel.getByRole('switch').first().click();
    await panel.locator('input[type=range]').first().fill('0.8');
    await app.page.clock.runFor(6000);
    assert.equal(await panel.getByRole('switch').first().getAttribute('aria-checked'), 'false');
    assert.match(await panel.innerText(), /Voice Rate:\s*80%/);
    await panel.getByRole('button', { name: 'Save Settings' }).click();
    await panel.waitFor({ state: 'detached' });
    assert.deepEqual(await argsOf(app, 'tts_save_settings'), [{ settings: { ...TTS, enabled: false, voice_rate: 0.8 } }]);
    const first = app.page.locator('[data-tts="q1"]');
    assert.match(await first.innerText(), /#1\s*viewer1\s*"first"/);
    await first.getByRole('button', { name: 'Play Next' }).click();
    await app.waitForCall('tts_process_next');
    await first.getByRole('button', { name: 'Remove q1' }).click();
    await app.page.getByText('TTS queue is empty').waitFor();
  });

  test('TTS settings panel: a refused Save stays open with the reason', async () => {
    const app = await openPoints({ clock: T0, answers: { tts_save_settings: { reject: 'Failed to write settings: No space left on device' } } });
    await tab(app, 'queue').click();
    await app.page.getByRole('button', { name: 'Settings', exact: true }).click();
    const panel = app.page.getByTestId('tts-settings');
    await panel.getByRole('switch').first().click();
    await panel.getByRole('button', { name: 'Save Settings' }).click();
    await panel.getByRole('alert').filter({ hasText: 'Failed to write settings: No space left on device' }).waitFor();
    assert.equal(await panel.getByRole('switch').first().getAttribute('aria-checked'), 'false');
  });

  test('test message: blank cannot be sent, Enter submits, it plays at once only when nothing else waits', async () => {
    let pending = 1;
    const app = await openPoints({ clock: T0, answers: {
      tts_enqueue_redemption: () => ({ total_redemptions: 3, pending_count: pending, completed_count: 0, total_points_spent: 0 }),
      tts_process_next: null,
    } });
    await tab(app, 'queue').click();
    await app.page.getByTitle('Add test TTS message').click();
    const dialog = app.page.getByTestId('tts-test');
    const message = dialog.getByPlaceholder('Enter test message...');
    assert.equal(await message.evaluate((e) => e === document.activeElement), true);
    await message.fill('   ');
    assert.equal(await dialog.getByRole('button', { name: 'Add to Queue' }).isDisabled(), true);
    await message.press('Enter');
    await dialog.getByPlaceholder('TestUser').fill('Tester');
    await message.fill('hello');
    await message.press('Shift+Enter');
    await message.pressSequentially('there');
    await message.press('Enter');
    await dialog.waitFor({ state: 'detached' });
    await app.waitForCall('tts_process_next');
    pending = 2;
    await app.page.getByTitle('Add test TTS message').click();
    assert.equal(await message.inputValue(), '');
    assert.equal(await dialog.getByPlaceholder('TestUser').inputValue(), 'Tester');
    await message.fill('second');
    await dialog.getByRole('button', { name: 'Add to Queue' }).click();
    await dialog.waitFor({ state: 'detached' });
    const sent = await argsOf(app, 'tts_enqueue_redemption');
    assert.deepEqual(sent.map((a) => a.redemption), [
      { id: `test-${T0}`, user_name: 'Tester', text: 'hello\nthere', reward_id: 'test-reward', reward_title: 'Test TTS', cost: 0, queued_at: T0 },
      { id: `test-${T0}`, user_name: 'Tester', text: 'second', reward_id: 'test-reward', reward_title: 'Test TTS', cost: 0, queued_at: T0 },
    ]);
    assert.equal((await app.calls('tts_process_next')).length, 1);
  });

  test('screenshots of the four tabs', async () => {
    const app = await openPoints({ answers: {
      tts_get_queue: [{ id: 'q1', user_name: 'viewer1', text: 'hello chat 👋', reward_id: 'r1', reward_title: 'Say it', cost: 100, queued_at: T0 }],
      tts_get_history: [{ id: 't1', user_name: 'viewer1', text: 'hello chat', reward_title: 'Say it', cost: 100, completed_at: S0 }],
    } });
    mkdirSync(OUTPUT_DIR, { recursive: true });
    for (const name of ['rewards', 'queue', 'history', 'chaos']) {
      await tab(app, name).click();
      await app.page.locator(`[data-tab="${name}"][aria-selected=true]`).waitFor();
      await app.page.screenshot({ path: join(OUTPUT_DIR, `points-${name}.png`) });
    }
  });
});
