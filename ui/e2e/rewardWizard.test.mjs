import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { INIT, OUTPUT_DIR, startHarness } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const SIGNED_IN = { connected: true, authenticated: true, user_id: '1', user_name: 'Amy' };
const CHESS = { trigger_command: '!move', enabled: true, chat_mode: 'vote', undo_move_enabled: false, undo_move_reward_id: null, flip_board_enabled: false, flip_board_reward_id: null };
const WORDLE = { trigger_command: '!guess', word_length: 5, enabled: true, reveal_letter_enabled: false, reveal_letter_reward_id: null };
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

function answers(extra = {}) {
  return {
    restore_twitch: SIGNED_IN, get_twitch_status: SIGNED_IN,
    get_custom_rewards: [], get_redemptions: [], get_scene_switch_configs: [], start_eventsub: null, is_eventsub_connected: true,
    get_smart_home_queue_status: { active_changes: [], history: [] }, get_scene_switch_queue_status: { history: [] },
    tts_get_queue: [], tts_get_history: [], get_smart_home_chaos_mode_setting: false, get_scene_switch_chaos_mode_setting: false,
    tts_get_settings: { enabled: true, voice_rate: 0.5, voice_pitch: 1, volume: 1, queue_enabled: true, max_queue_length: 10, profanity_filter: true, chaos_mode: false },
    get_scenes: [{ id: 'a', name: 'Gameplay', is_active: true }, { id: 'b', name: 'BRB', is_active: false }],
    get_source_filters: ({ sourceName }) => (sourceName === 'Webcam' ? [{ filter_name: 'Blur', filter_kind: 'blur_filter', filter_index: 0, filter_enabled: false }] : []),
    get_scene_items: ({ sceneName }) => (sceneName === 'BRB' ? ['Clock', 'Music'] : []),
    hue_restore: { connected: false }, get_hue_status: { connected: true },
    hue_get_scenes: [{ id: 'h1', name: 'Sunset', group: 'g1' }, { id: 'h2', name: 'Ocean' }],
    get_automations: { automations: [{ id: 'au1', name: 'Hype', enabled: true }, { id: 'au2', name: 'Old', enabled: false }] },
    create_custom_reward: ({ request }) => ({ id: 'new1', title: request.title, cost: request.cost, prompt: request.prompt, is_enabled: true }),
    register_tts_reward: null, register_smart_home_reward: null,
    get_chess_settings: CHESS, save_chess_settings: null, get_wordle_settings: WORDLE, save_wordle_settings: null,
    save_automation: ({ automation }) => ({ automations: [automation] }),
    save_automation_reward_mapping: null, delete_custom_reward: null, delete_automation: { automations: [] },
    ...extra,
  };
}

const SEQUENCE = new Set(['save_automation', 'create_custom_reward', 'register_tts_reward', 'register_smart_home_reward',
  'get_chess_settings', 'save_chess_settings', 'get_wordle_settings', 'save_wordle_settings', 'save_automation_reward_mapping',
  'delete_custom_reward', 'delete_automation', 'get_custom_rewards']);

async function until(check, ms = 10000) {
  const deadline = Date.now() + ms;
  while (!check()) {
    if (Date.now() > deadline) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 20));
  }
}

async function openWizard(extra = {}, opts = {}) {
  const app = await h.open({ path: '/points', ...opts, answers: answers(extra) });
  await app.page.getByRole('button', { name: 'New Reward' }).click();
  const w = app.page.getByTestId('reward-wizard');
  await w.waitFor();
  return { app, w };
}

// Runs "Create Reward" and answers the sequence's calls and the alert it ends with.
async function create(app, w) {
  const before = (await app.calls()).length;
  const alerts = app.dialogs.length;
  await w.getByRole('button', { name: 'Create Reward' }).click();
  await until(() => app.dialogs.length > alerts);
  const calls = (await app.calls()).slice(before).filter((c) => SEQUENCE.has(c.cmd));
  return { calls, alert: app.dialogs.at(-1) };
}

const pick = (w, label) => w.locator('label.points-field', { hasText: label }).locator('select');
const field = (w, label) => w.locator('label.points-field', { hasText: label }).locator('input');

const ROWS = [
  {
    kind: 'tts', setUp: async (w) => { await field(w, 'Reward Title').fill('Say it'); await w.getByLabel('Cost').fill('1,000'); },
    calls: (c) => [
      ['create_custom_reward', { request: { title: 'Say it', cost: 1000, is_enabled: true, background_color: '#0EA5E9', prompt: 'Enter your TTS message', is_user_input_required: true, should_redemptions_skip_request_queue: true } }],
      ['register_tts_reward', { config: { reward_id: 'new1', reward_title: 'Say it', auto_fulfill: true, voice_rate: 0.5, voice_pitch: 1, volume: 1, profanity_filter: true } }],
      ['get_custom_rewards', {}],
    ],
    alert: 'TTS reward "Say it" created successfully!',
  },
  {
    kind: 'definition',
    setUp: async (w) => {
      await field(w, 'Reward Title').fill('Wave');
      await field(w, 'Description').fill('private note');
      await field(w, 'User Prompt').fill('Say hi on camera');
    },
    calls: () => [
      ['create_custom_reward', { request: { title: 'Wave', cost: 500, is_enabled: true, background_color: '#9146FF', prompt: 'Say hi on camera', is_user_input_required: false, should_redemptions_skip_request_queue: false } }],
      ['get_custom_rewards', {}],
    ],
    alert: 'Announcement reward "Wave" created!',
  },
  {
    kind: 'smarthome', setUp: async (w) => { await pick(w, 'Hue Scene').waitFor(); await field(w, 'Reward Title').fill('Lights'); },
    calls: () => [
      ['create_custom_reward', { request: { title: 'Lights', cost: 500, is_enabled: true, background_color: '#00C7A7', prompt: 'Which Hue scene do you want?', is_user_input_required: true, should_redemptions_skip_request_queue: true } }],
      ['register_smart_home_reward', { config: { reward_id: 'new1', reward_title: 'Lights', hue_scene_id: null, hue_group_id: null, auto_fulfill: true, duration_seconds: null, return_scene_id: null } }],
      ['get_custom_rewards', {}],
    ],
    alert: 'Smart Home reward "Lights" created successfully!',
  },
  {
    kind: 'games', setUp: async (w) => { await pick(w, 'Game').selectOption('chess'); await pick(w, 'Action').selectOption('undo_move'); },
    calls: () => [
      ['create_custom_reward', { request: { title: 'Undo Move', cost: 500, is_enabled: true, background_color: '#10B981', prompt: null, is_user_input_required: false, should_redemptions_skip_request_queue: true } }],
      ['get_chess_settings', {}],
      ['save_chess_settings', { settings: { ...CHESS, undo_move_enabled: true, undo_move_reward_id: 'new1' } }],
      ['get_custom_rewards', {}],
    ],
    alert: 'Game reward "Undo Move" created successfully! The action is now enabled in the game settings.',
  },
  {
    kind: 'games', setUp: async (w) => { await pick(w, 'Game').selectOption('wordle'); await pick(w, 'Action').selectOption('reveal_letter'); },
    calls: () => [
      ['create_custom_reward', { request: { title: 'Reveal Letter', cost: 500, is_enabled: true, background_color: '#10B981', prompt: null, is_user_input_required: false, should_redemptions_skip_request_queue: true } }],
      ['get_wordle_settings', {}],
      ['save_wordle_settings', { settings: { ...WORDLE, reveal_letter_enabled: true, reveal_letter_reward_id: 'new1' } }],
      ['get_custom_rewards', {}],
    ],
    alert: 'Game reward "Reveal Letter" created successfully! The action is now enabled in the game settings.',
  },
  {
    kind: 'automation', setUp: async (w) => {
      const select = w.getByLabel('Select Automation');
      // The automations arrive after the kind opens.
      await select.locator('option', { hasText: 'Hype' }).waitFor({ state: 'attached' });
      assert.deepEqual(await select.locator('option').allInnerTexts(), ['Select an automation...', 'Hype']);
      await select.selectOption('au1');
    },
    calls: () => [
      ['create_custom_reward', { request: { title: 'Trigger: Hype', cost: 500, is_enabled: true, background_color: '#ec4899', prompt: null, is_user_input_required: false, should_redemptions_skip_request_queue: true } }],
      ['save_automation_reward_mapping', { rewardId: 'new1', automationId: 'au1' }],
      ['get_custom_rewards', {}],
    ],
    alert: 'Automation reward "Trigger: Hype" created! It will trigger the "Hype" automation when redeemed.',
  },
  {
    kind: 'interruption', setUp: async (w) => {
      await field(w, 'Reward Title').fill('Blur me');
      await w.getByRole('button', { name: /Toggle Filter/ }).click();
      await field(w, 'Source Name').fill('Webcam');
      await pick(w, 'Filter').selectOption('Blur');
      await w.getByRole('button', { name: 'ENABLE', exact: true }).click();
      await w.getByText('Filter will be disabled when redeemed').waitFor();
      await w.getByLabel('Permanent').check();
      await w.getByText('Change will be permanent until manually reverted').waitFor();
    },
    calls: (c) => {
      const automation = c[0][1].automation;
      assert.match(automation.id, UUID);
      assert.match(automation.steps[0].id, UUID);
      return [
        ['save_automation', { automation: { id: automation.id, enabled: true, name: 'SC: Blur me', steps: [
          { id: automation.steps[0].id, action_type: 'toggle_filter', config: { source_name: 'Webcam', filter_name: 'Blur', enabled: false } }] } }],
        ['create_custom_reward', { request: { title: 'Blur me', cost: 500, is_enabled: true, background_color: '#FF4500', prompt: null, is_user_input_required: false, should_redemptions_skip_request_queue: true } }],
        ['save_automation_reward_mapping', { rewardId: 'new1', automationId: automation.id }],
        ['get_custom_rewards', {}],
      ];
    },
    alert: 'Stream Control reward "Blur me" created! Action: Toggle Filter',
  },
];

describe('New reward wizard', () => {
  test('each kind: the calls in order, the success text, the wizard closed and the list reloaded', async () => {
    for (const row of ROWS) {
      const { app, w } = await openWizard();
      await w.locator(`[data-kind="${row.kind}"]`).click();
      await row.setUp(w);
      const { calls, alert } = await create(app, w);
      const seen = calls.map((c) => [c.cmd, c.args]);
      assert.deepEqual(seen, row.calls(seen), row.kind);
      assert.equal(alert, row.alert);
      await w.waitFor({ state: 'detached' });
      assert.deepEqual(app.blocked, []);
      if (row.kind === 'definition') {
        // The note never reaches Twitch; it stays here under the new reward's id.
        assert.equal(JSON.parse(await app.page.evaluate(() => localStorage.getItem('corvane-reward-notes'))).new1, 'private note');
      }
    }
  });

  const FAILURES = [
    { name: 'a rejected registration takes the reward back', kind: 'tts', fail: { register_tts_reward: { reject: 'disk full' } },
      seq: ['create_custom_reward', 'register_tts_reward', 'delete_custom_reward'], text: 'disk full' },
    { name: 'a rejected mapping takes back the reward and the automation', kind: 'interruption', fail: { save_automation_reward_mapping: { reject: 'no file' } },
      seq: ['save_automation', 'create_custom_reward', 'save_automation_reward_mapping', 'delete_custom_reward', 'delete_automation'], text: 'no file' },
    { name: 'a rejected create takes back the saved automation', kind: 'interruption', fail: { create_custom_reward: { reject: 'CREATE_CUSTOM_REWARD_DUPLICATE_REWARD' } },
      seq: ['save_automation', 'create_custom_reward', 'delete_automation'], text: 'CREATE_CUSTOM_REWARD_DUPLICATE_REWARD' },
    { name: 'a rejected automation creates nothing', kind: 'interruption', fail: { save_automation: { reject: 'bad automation' } },
      seq: ['save_automation'], text: 'bad automation' },
  ];
  for (const f of FAILURES) {
    test(`failure: ${f.name}; the wizard stays open with its form`, async () => {
      const { app, w } = await openWizard(f.fail);
      await w.locator(`[data-kind="${f.kind}"]`).click();
      await field(w, 'Reward Title').fill('Oops');
      if (f.kind === 'interruption') {
        await w.getByRole('button', { name: /Switch Scene/ }).click();
        await pick(w, 'Target Scene').selectOption('BRB');
      }
      const { calls, alert } = await create(app, w);
      assert.deepEqual(calls.map((c) => c.cmd), f.seq);
      assert.equal(alert, `Failed to create reward: ${f.text}`);
      for (const c of calls.filter((x) => x.cmd.startsWith('delete_'))) {
        assert.deepEqual(c.args, c.cmd === 'delete_custom_reward' ? { rewardId: 'new1' } : { automationId: calls[0].args.automation.id });
      }
      assert.equal(await field(w, 'Reward Title').inputValue(), 'Oops');
      assert.equal(await w.getByRole('button', { name: 'Create Reward' }).isEnabled(), true);
    });
  }

  test('Create Reward stays disabled without a title, a target, or for the coming kinds', async () => {
    const { app, w } = await openWizard();
    assert.equal(await w.locator('[data-kind="meme"]').isDisabled(), true);
    assert.equal(await w.locator('[data-kind="ai"]').isDisabled(), true);
    assert.equal(await w.getByText('Coming Soon').count(), 2);
    await w.locator('[data-kind="interruption"]').click();
    const createButton = w.getByRole('button', { name: 'Create Reward' });
    await field(w, 'Reward Title').fill('   ');
    await w.getByRole('button', { name: /Switch Scene/ }).click();
    await pick(w, 'Target Scene').selectOption('BRB');
    assert.equal(await createButton.isDisabled(), true);
    await field(w, 'Reward Title').fill('Go');
    assert.equal(await createButton.isEnabled(), true);
    assert.deepEqual(await pick(w, 'Target Scene').locator('option').allInnerTexts(), ['Select a scene...', 'Gameplay (Current)', 'BRB']);
    // Toggle Source needs a scene and a source, Toggle Filter a source and a filter.
    await w.getByRole('button', { name: /Toggle Source/ }).click();
    assert.equal(await createButton.isDisabled(), true);
    await pick(w, 'Scene').selectOption('BRB');
    assert.equal(await createButton.isDisabled(), true);
    await pick(w, 'Source').selectOption('Music');
    assert.equal(await createButton.isEnabled(), true);
    await w.getByRole('button', { name: /Toggle Filter/ }).click();
    await field(w, 'Source Name').fill('Webcam');
    assert.equal(await createButton.isDisabled(), true);
    await pick(w, 'Filter').selectOption('Blur');
    assert.equal(await createButton.isEnabled(), true);
    // Emptying the duration makes the change permanent.
    await w.getByLabel('Duration').fill('');
    assert.equal(await w.getByLabel('Permanent').isChecked(), true);
    assert.equal(await w.getByLabel('Duration').isDisabled(), true);
    await w.getByLabel('Permanent').uncheck();
    await w.getByText('Will automatically revert after 10 seconds').waitFor();

    // Back keeps the form; no OBS shows the text and keeps Create disabled.
    await w.getByRole('button', { name: 'Back' }).click();
    await w.locator('[data-kind="games"]').click();
    assert.equal(await field(w, 'Reward Title').inputValue(), 'Go');
    await pick(w, 'Game').selectOption('chess');
    assert.equal(await createButton.isDisabled(), true);
    await pick(w, 'Action').selectOption('undo_move');
    assert.equal(await field(w, 'Reward Title').inputValue(), 'Undo Move');
    await pick(w, 'Action').selectOption('');
    assert.equal(await field(w, 'Reward Title').inputValue(), 'Undo Move');
    assert.equal(await createButton.isDisabled(), true);
  });

  test('no OBS, no Hue: the kind says so and cannot be created; Test Voice and Preview stay inside', async () => {
    const { app, w } = await openWizard({ get_scenes: { reject: 'OBS is not connected' }, get_hue_status: { connected: false } },
      { init: [INIT.recordSpeech, INIT.recordWindowOpen] });
    await w.locator('[data-kind="interruption"]').click();
    await w.getByText('OBS is not connected. Please connect to OBS first.').waitFor();
    await field(w, 'Reward Title').fill('Go');
    assert.equal(await w.getByRole('button', { name: 'Create Reward' }).isDisabled(), true);
    await w.getByRole('button', { name: 'Back' }).click();
    await w.locator('[data-kind="smarthome"]').click();
    await w.getByText('Hue is not connected. Please connect to your Hue Bridge first.').waitFor();
    assert.equal(await w.getByRole('button', { name: 'Create Reward' }).isDisabled(), true);
    await w.getByRole('button', { name: 'Back' }).click();
    await w.locator('[data-kind="tts"]').click();
    await w.locator('input[type=range]').first().fill('0.7');
    await w.getByRole('button', { name: /Test Voice/ }).click();
    await w.getByRole('button', { name: /Preview Overlay/ }).click();
    assert.deepEqual(await app.spoken(), [{ text: 'This is a test of the text to speech system.', rate: 1.4, pitch: 1, volume: 1, voice: null }]);
    assert.deepEqual((await app.opened()).map((o) => o.url), ['http://localhost:9876/tts']);
    // Closing and opening again starts from a fresh form.
    await w.getByRole('button', { name: 'Close' }).click();
    await app.page.getByRole('button', { name: 'New Reward' }).click();
    await w.locator('[data-kind="tts"]').click();
    assert.equal(await field(w, 'Reward Title').inputValue(), '');
  });

  test('screenshots of both steps', async () => {
    const { app, w } = await openWizard();
    mkdirSync(OUTPUT_DIR, { recursive: true });
    await app.page.screenshot({ path: join(OUTPUT_DIR, 'wizard-kind.png') });
    await w.locator('[data-kind="interruption"]').click();
    await w.getByRole('button', { name: /Toggle Filter/ }).click();
    await field(w, 'Source Name').fill('Webcam');
    await pick(w, 'Filter').waitFor();
    await app.page.screenshot({ path: join(OUTPUT_DIR, 'wizard-config.png') });
  });
});
