// Every field a streamer fills, against nonsense: each one refuses beside itself with what it
// takes, and nothing is sent to be saved while it does (not on Enter either).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { deferred, startHarness } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const TIMELINE = {
  is_running: false, elapsed_seconds: 0, current_section: null, next_section: null, progress_percent: 0, started_at: null,
  config: { id: 'default', name: 'My Stream', total_duration_minutes: 120, sections: [], theme: 'modern', show_labels: true, show_time_markers: true, show_current_section: true },
};
const CHESS = {
  trigger_command: '!move', enabled: true, board_light_color: '#f0d9b5', board_dark_color: '#b58863', highlight_color: '#aaa23a',
  streamer_color: 'white', flip_overlay: false, chat_mode: 'first', voting_duration_seconds: 30, user_cooldown_seconds: 0,
  sub_only: false, follower_only: false, follower_min_minutes: 0, allow_vips_bypass: true, undo_move_enabled: false, flip_board_enabled: false,
};
const WORDS = {
  trigger_command: '!guess', word_length: 5, max_guesses: 6, winner_points: 100, auto_new_game: false, cooldown_seconds: 0,
  green_color: '#00aa00', yellow_color: '#aaaa00', gray_color: '#333333', enabled: true, reveal_letter_enabled: false,
};
const WATCH = {
  trigger_command: '!watch', require_approval: true, auto_mute_mic: false, mic_source_name: '', audio_source_name: '',
  auto_restore_audio: false, ptt_enabled: false, ptt_hotkey: '', ptt_duck_volume: 20,
};
const PREFS = {
  requireSameLanguage: false, viewerMin: 10, viewerMax: 100, tagWeight: 10, languageBonus: 30, autoRaidOnEnd: false,
  excludedTagPatterns: [], includedTagPatterns: [], exclusionPenalty: 25, followerWeight: 15, followedWeight: 20, reciprocityWeight: 20,
  priorityPreset: 'mutual', titleIncludePatterns: [], titleExcludePatterns: [], selectedRaidTarget: null,
  autoEndStreamAfterRaid: false, autoEndDelaySeconds: 5,
};

// The stored records the views read; any other command answers nothing.
const STORED = {
  timeline_init: TIMELINE, timeline_get_state: TIMELINE,
  get_chess_settings: CHESS, get_wordle_settings: WORDS, get_watch_settings: WATCH, get_watch_queue: [],
  get_matching_preferences: PREFS, get_raid_candidates: [], get_event_hooks: [], get_automations: [], get_chat_commands: [],
  load_timers: [],
  get_task_data: { projects: [{ id: 'p1', name: 'Stream', description: null, color: '#8b5cf6', tasks: [], created_at: '2026-01-01T10:00:00Z', archived: false }], quick_tasks: [] },
  get_raid_history: { outgoing: [], incoming: [] }, get_raid_preferences: { starred: [], excluded: [] },
  get_auto_raid_config: { enabled: false, scheduleTime: '03:00', preferCriteria: 'recent_raiders' },
  get_auto_raid_status: { enabled: false, isRunning: false, streamUptimeHours: null, hoursUntilTrigger: null },
  restore_twitch: { connected: false }, restore_twitch_bot: { connected: false }, get_hue_status: { connected: false, bridge_ip: null },
  get_youtube_settings: { api_key: '', video_id: '', channel_id: '', enabled: false }, get_youtube_chat_status: { connected: false, connecting: false },
  get_spotify_state: { connected: false, userName: null }, get_focus_mode_hotkey: 'Control+Shift+F', get_downloaded_models: [],
};
const storedWith = (extra) => new Proxy({ ...STORED, ...extra }, { has: () => true, get: (s, cmd) => (cmd in s ? s[cmd] : null) });
const answers = storedWith({});

// What sends a record to be kept.
const WRITES = /^(save|add|update|create|connect|set)_|^timeline_(add|update)/;

const long = (n) => 'x'.repeat(n);
const named = (max) => `Up to ${max} characters, this has ${max + 1}`;
const oneWord = (example) => `Enter one word starting with !, such as ${example}`;
const OBS_ROW = (page) => page.locator('[data-row="OBS Studio"]').getByRole('button', { name: 'Connect' }).click();

// view, what opens the field (buttons by name, or a step), field, typed, the reason shown
const FIELDS = [
  ['/timeline', [], 'Stream Duration', '99999', 'Enter a whole number from 1 to 10080'],
  ['/timeline', ['Add Section'], 'Duration', '-5', 'Enter a whole number from 1 to 120'],
  ['/timeline', ['Add Section'], 'Start Time', '500', 'Enter a whole number from 0 to 90'],
  ['/timeline', ['Add Section'], 'Section Name', long(41), named(40)],
  ['/settings', [OBS_ROW], 'Port', '-5', 'Enter a whole number from 1 to 65535'],
  ['/settings', [OBS_ROW], 'Port', '99999', 'Enter a whole number from 1 to 65535'],
  ['/settings', [OBS_ROW], 'Host', long(254), 'Enter a host name or address, such as localhost or 192.168.1.20'],
  ['/settings', [OBS_ROW], 'Host', 'local host', 'Enter a host name or address, such as localhost or 192.168.1.20'],
  ['/settings', [OBS_ROW], 'Host', 'مضيف 😀', 'Enter a host name or address, such as localhost or 192.168.1.20'],
  ['/tasks', ['New project'], 'Project name', long(41), named(40)],
  ['/tasks', ['New project'], 'Project name', 'a\tb', 'Take out the tabs, line breaks and other control characters'],
  ['/tasks', [], 'New task', long(121), named(120)],
  ['/watch', ['Settings'], 'Trigger Command', '', oneWord('!watch')],
  ['/watch', ['Settings'], 'Trigger Command', 'watch me', oneWord('!watch')],
  ['/games/chess', ['Settings'], 'Chat Command', 'move it', oneWord('!move')],
  ['/games/chess', ['Settings'], 'Light Square Color', 'zzz', 'Enter a colour as #rrggbb, such as #f0d9b5'],
  ['/games/word-rush', ['Settings'], 'Trigger Command', 'guess', oneWord('!guess')],
  ['/raid', ['Matching Preferences'], 'Min', '5000', 'Enter a whole number from 0 to 100'],
  ['/raid', ['Matching Preferences'], 'Max', '5', 'Enter a whole number from 10 to 1000000'],
  ['/timers', ['Add Timer'], 'Minutes', '0', 'A countdown needs at least 1 second'],
  ['/timers', ['Add Timer'], 'Days', '1000', 'Enter a whole number from 0 to 365'],
  ['/timers', ['Add Timer'], 'Hours', '1000', 'Enter a whole number from 0 to 999'],
  ['/games/chess', ['Settings'], 'User Cooldown (seconds)', '500', 'Enter a whole number from 0 to 300'],
  ['/games/word-rush', ['Settings'], 'Winner Points', '9999999', 'Enter a whole number from 0 to 1000000'],
  ['/commands', ['Add Command'], 'Global Cooldown (seconds)', '99999', 'Enter a whole number from 0 to 86400'],
  ['/events', ['Add Hook'], 'Duration (seconds)', '99999', 'Enter a whole number from 0 to 86400'],
  ['/mouse-tracker', ['Advanced'], 'Width', '99999', 'Enter a whole number from 1 to 16384'],
  ['/timers', ['Add Timer'], 'Timer Name', long(41), named(40)],
  ['/events', ['Add Hook'], 'Hook Name', long(41), named(40)],
  ['/events', ['Add Hook'], 'Source Name', long(101), named(100)],
  ['/events', ['Add Hook'], 'Filter Name', long(101), named(100)],
  ['/events', ['Add Hook', (page) => page.getByRole('dialog').getByLabel('Do this action').selectOption('switch_scene')], 'Target Scene', long(101), named(100)],
  ['/commands', ['Add Command'], 'Trigger Command', 'two words', oneWord('!hello')],
  ['/commands', ['Add Command'], 'Trigger Command', '   ', oneWord('!hello')],
  ['/automations', ['Create Automation', 'Wait', 'Next: Name & Trigger'], 'Automation Name', long(41), named(40)],
  ['/automations', ['Create Automation', 'Set Light Color'], 'Hue (0–360)', '999', 'Enter a whole number from 0 to 360'],
  ['/automations', ['Create Automation', 'Switch Scene'], 'Revert after (seconds)', '99999', 'Enter a whole number from 0 to 86400'],
  ['/games/chess', ['Settings'], 'Chat Command', '!a-very-long-trigger-for-chess-games', oneWord('!move')],
];

describe('every field refuses nonsense beside it and saves nothing', () => {
  for (const [path, opens, label, typed, reason] of FIELDS) {
    test(`${path} ${label}: ${JSON.stringify(typed.length > 12 ? `${typed.length} characters` : typed)}`, async () => {
      const app = await h.open({ path, answers });
      const { page } = app;
      for (const open of opens) {
        if (typeof open === 'function') await open(page);
        else await page.getByRole('button', { name: open, exact: true }).last().click();
      }
      const scope = (await page.getByRole('dialog').count()) > 0 ? page.getByRole('dialog').last() : page.locator('main');
      const field = scope.getByLabel(label, { exact: true });
      const writes = async () => (await app.names()).filter((n) => WRITES.test(n)).length;
      const before = await writes();
      await field.fill('');
      if (typed) await field.pressSequentially(typed);
      await scope.getByRole('alert').filter({ hasText: reason }).waitFor();
      assert.deepEqual(await scope.getByRole('alert').allInnerTexts(), [reason]);
      // It fits under its field in two lines at most.
      const lines = await scope.getByRole('alert').evaluate((e) => {
        const style = getComputedStyle(e);
        return Math.round(e.getBoundingClientRect().height / (parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.2));
      });
      assert.ok(lines <= 2, `the reason takes ${lines} lines`);
      await field.press('Enter');
      await field.blur();
      assert.equal(await writes(), before, 'a refused value was sent');
      assert.equal(await scope.getByRole('alert').filter({ hasText: reason }).count(), 1, 'the reason went on Enter');
    });
  }
});

describe('no refusal outlives its value', () => {
  test('a hook Duration emptied after letters is Permanent again, and Create takes it', async () => {
    const app = await h.open({ path: '/events', answers });
    await app.page.getByRole('button', { name: 'Add Hook' }).click();
    const d = app.page.getByRole('dialog', { name: 'Create Hook' });
    const duration = d.getByLabel('Duration (seconds)', { exact: true });
    await duration.fill('');
    // A number field takes no other letter than "e" from the keyboard; that leaves it unreadable.
    await duration.pressSequentially('e');
    await d.getByRole('alert').filter({ hasText: 'Enter a whole number from 0 to 86400' }).waitFor();
    assert.equal(await d.getByRole('button', { name: 'Create Hook' }).isDisabled(), true);
    await duration.press('Backspace');
    assert.equal(await d.getByRole('alert').count(), 0);
    assert.equal(await d.getByRole('button', { name: 'Create Hook' }).isDisabled(), false);
  });

  test("a refused Wait shows no value in its step's summary", async () => {
    const app = await h.open({ path: '/automations', answers });
    await app.page.getByRole('button', { name: 'Create Automation' }).click();
    const d = app.page.getByRole('dialog', { name: 'Create Automation' });
    await d.getByRole('button', { name: 'Wait', exact: true }).click();
    const field = d.getByLabel('Duration (seconds)');
    const summary = d.locator('.auto-step-summary').first();
    await field.fill('9999');
    assert.equal(await summary.innerText(), 'Wait 9999.0s');
    await field.fill('-5');
    assert.equal(await summary.innerText(), 'Mend the value below');
    await field.fill('2');
    assert.equal(await summary.innerText(), 'Wait 2.0s');
  });

  test("the Focus Mode hotkey pressed in an automation's shortcut field says it is taken, and Focus Mode stays shut", async () => {
    const app = await h.open({ path: '/automations', answers });
    await app.waitForListener('focus-mode-toggle');
    await app.page.getByRole('button', { name: 'Create Automation' }).click();
    const d = app.page.getByRole('dialog', { name: 'Create Automation' });
    await d.getByRole('button', { name: 'Wait', exact: true }).click();
    await d.getByRole('button', { name: 'Next: Name & Trigger' }).click();
    const field = d.getByLabel('Keyboard Shortcut (optional)');
    await field.focus();
    // The back end's grab hands the press over as Focus Mode's toggle.
    await app.emit('focus-mode-toggle', null);
    await d.getByRole('alert').filter({ hasText: 'Ctrl+Shift+F opens Focus Mode: choose another' }).waitFor();
    assert.equal(await field.inputValue(), '');
    assert.equal((await app.calls('hide_other_apps')).length, 0);
    // Away from the field the hotkey is Focus Mode's again.
    await field.blur();
    assert.equal(await d.getByRole('alert').count(), 0);
    await app.emit('focus-mode-toggle', null);
    await app.waitForCall('hide_other_apps');
  });
});

// What keeps a value: every command of the back end's list that takes arguments, but for reads.
const STORING = new Set(readFileSync(new URL('../../tests/data/commands.tsv', import.meta.url), 'utf8').split('\n').slice(1)
  .map((line) => line.split('\t')).filter((f) => f.length > 3 && f[3] !== 'none' && !/^(get|search|detect)_/.test(f[0])).map((f) => f[0]));

// Every field that keeps a value, found in its view or panel as the streamer opens it: anything
// typed, key by key, may reach the back end only once it is whole (Enter, leaving it, a Save).
const VOICE_ON = { model_size: 'small', language: 'en', translate_to_english: false, dictation_hotkey: 'Backquote', subtitle_enabled: false,
  auto_load_model: false, voice_commands_enabled: true, wake_word: 'Hey corvane', subtitle_model_size: 'distil-medium.en', model_dir: null };
const VOICE_STATUS = { model_loaded: true, model_size: 'base.en', model_downloading: false, download_progress: 0, is_recording: false, is_transcribing: false };
const TYPING = [
  // view, what opens the panel, stored records beside the usual ones, local storage, the fields expected among those found
  ['/mouse-tracker', ['Advanced'], {}, null, ['Width', 'Height']],
  ['/watch', ['Settings'], {}, null, ['Trigger Command']],
  ['/watch', [], {}, null, []],
  ['/games/chess', ['Settings'], { get_chess_settings: { ...CHESS, chat_mode: 'voting', follower_only: true } }, null,
    ['Chat Command', 'Voting Duration (seconds)', 'User Cooldown (seconds)', 'Minimum Follow Time (minutes)', 'Light Square Color']],
  ['/games/word-rush', ['Settings'], {}, null, ['Trigger Command', 'Max Guesses', 'Winner Points']],
  ['/raid', ['Matching Preferences'], {}, null, ['Min', 'Max', 'Include Tags', 'Exclude Titles']],
  ['/timeline', ['Settings'], {}, null, ['Stream Duration', 'Total Stream Duration (minutes)', 'Timeline Name']],
  ['/timeline', ['Add Section'], {}, null, ['Section Name', 'Subtitle', 'Start Time', 'Duration']],
  ['/settings', [], {}, { 'corvane-settings': JSON.stringify({ streamResolution: 'custom' }) }, ['Width', 'Height']],
  ['/settings', [OBS_ROW], {}, null, ['Host', 'Port', 'Password']],
  ['/timers', ['Add Timer'], {}, null, ['Timer Name', 'Days', 'Hours', 'Minutes', 'Seconds']],
  ['/events', ['Add Hook'], {}, null, ['Hook Name', 'Source Name', 'Duration (seconds)']],
  ['/commands', ['Add Command'], {}, null, ['Trigger Command', 'Global Cooldown (seconds)', 'Per-User Cooldown (seconds)']],
  ['/automations', ['Create Automation', 'Wait'], {}, null, ['Duration (seconds)']],
  ['/automations', ['Create Automation', 'Wait', 'Next: Name & Trigger'], {}, null, ['Automation Name']],
  ['/tasks', ['New project'], {}, null, ['Project name', 'New task']],
  ['/voice', [], { get_whisper_settings: VOICE_ON, get_whisper_status: VOICE_STATUS }, null, ['Wake word']],
];

// Text a field would take, typed over what it holds.
const typedInto = (type) => (type === 'number' ? '16385' : '!poll 42');

describe('a stored field sends nothing while it is typed', () => {
  for (const [path, opens, extra, storage, expected] of TYPING) {
    test(`${path}: ${expected.join(', ') || 'what the view holds'}`, async () => {
      const app = await h.open({ path, answers: storedWith(extra), storage: storage ?? undefined });
      const { page } = app;
      for (const open of opens) {
        if (typeof open === 'function') await open(page);
        else await page.getByRole('button', { name: open, exact: true }).last().click();
      }
      await page.waitForFunction(() => !document.querySelector('[data-view-loading]'));
      const scope = (await page.getByRole('dialog').count()) > 0 ? page.getByRole('dialog').last() : page.locator('main');
      // Each field is marked once, so a field that comes or goes with another's value does not shift the rest.
      const fields = await scope.evaluate((root) => {
        const kinds = new Set(['text', 'number', 'search', 'password', 'url', 'email', '']);
        const found = [...root.querySelectorAll('input, textarea')]
          .filter((f) => !f.readOnly && !f.disabled && f.offsetParent !== null && (f.tagName === 'TEXTAREA' || kinds.has(f.getAttribute('type') ?? '')));
        return found.map((f, i) => { f.dataset.typing = String(i); return { label: f.getAttribute('aria-label') ?? f.placeholder, type: f.type }; });
      });
      for (const label of expected) assert.ok(fields.some((f) => f.label === label), `${label} not found among ${fields.map((f) => f.label)}`);
      for (const [i, { label, type }] of fields.entries()) {
        const field = scope.locator(`[data-typing="${i}"]`);
        if (!(await field.isVisible())) continue;
        // Leaving the field before hands its value on: that is its commit, counted before this one's keys.
        await field.focus();
        await field.press('ControlOrMeta+a');
        const before = (await app.names()).length;
        await field.pressSequentially(typedInto(type));
        const sent = (await app.calls()).slice(before).map((c) => c.cmd).filter((c) => STORING.has(c));
        assert.deepEqual(sent, [], `typing into ${label} sent`);
      }
    });
  }
});

// The back end's refusal of a stored value, beside the field it names or on the form.
const FULL = 'Failed to write settings: No space left on device';
const refuse = (text) => ({ reject: text });
const REFUSED = [
  // view, what opens it, the refusing answers, field, typed, what commits it, where the text shows (the field, or a test id), the text
  ['/games/chess', ['Settings'], { save_chess_settings: refuse('!sr is already taken by song requests') }, 'Chat Command', '!sr', 'Save Settings', 'field', '!sr is already taken by song requests'],
  ['/games/chess', ['Settings'], { save_chess_settings: refuse(FULL) }, 'User Cooldown (seconds)', '10', 'Save Settings', 'settings-refused', FULL],
  ['/games/word-rush', ['Settings'], { save_wordle_settings: refuse('!tv is already taken by Watch Together') }, 'Trigger Command', '!tv', 'Save Settings', 'field', '!tv is already taken by Watch Together'],
  ['/watch', ['Settings'], { save_watch_settings: refuse('!guess is already taken by Ruru Vudo') }, 'Trigger Command', '!guess', 'Enter', 'field', '!guess is already taken by Ruru Vudo'],
  ['/mouse-tracker', ['Advanced'], { save_mouse_tracker_settings: refuse(FULL) }, 'Width', '4000', 'Enter', 'field', FULL],
  ['/voice', [], { get_whisper_settings: VOICE_ON, save_whisper_settings: refuse(FULL) }, 'Wake word', 'Hey bot', 'Enter', 'field', FULL],
  ['/timeline', ['Settings'], { timeline_update_config: refuse(FULL) }, 'Timeline Name', 'Late show', 'Enter', 'timeline-refused', FULL],
  ['/raid', ['Matching Preferences'], { save_matching_prefs: refuse(FULL) }, 'Max', '500', 'Enter', 'prefs-refused', FULL],
];

describe("the back end's refusal is said where it belongs", () => {
  for (const [path, opens, extra, label, typed, commit, where, text] of REFUSED) {
    test(`${path} ${label} ${JSON.stringify(typed)}: ${where === 'field' ? 'beside the field' : 'on the form'}`, async () => {
      const app = await h.open({ path, answers: storedWith({ ...extra, get_whisper_status: VOICE_STATUS }) });
      const { page } = app;
      for (const open of opens) await page.getByRole('button', { name: open, exact: true }).last().click();
      const scope = (await page.getByRole('dialog').count()) > 0 ? page.getByRole('dialog').last() : page.locator('main');
      const field = scope.getByLabel(label, { exact: true });
      await field.fill(typed);
      if (commit === 'Enter') await field.press('Enter');
      else await scope.getByRole('button', { name: commit }).click();
      if (where === 'field') {
        await page.waitForFunction((f) => f.getAttribute('aria-describedby'), await field.elementHandle());
        const id = await field.getAttribute('aria-describedby');
        assert.equal(await page.locator(`[id="${id}"]`).innerText(), text);
        assert.equal(await field.inputValue(), typed, 'the refused value stays in the field');
        await field.blur();
        assert.equal(await field.inputValue(), typed, 'the refused value stays in the field once left');
        assert.equal(await page.locator(`[id="${id}"]`).innerText(), text);
      } else {
        assert.equal((await page.getByTestId(where).innerText()).replace(/^❌ /, ''), text);
      }
      assert.equal(await scope.isVisible(), true, 'the panel stays open');
    });
  }
});

const IN_USE = [
  { trigger: '!sr', owner: 'song requests', description: '', group: 'Music', moderators: false, source: 'music', also: ['!song'] },
  { trigger: '!poll', owner: 'Twitch polls', description: '', group: 'Twitch', moderators: true, source: 'twitch', also: [] },
  { trigger: '!move', owner: 'Chat Chess', description: '', group: 'Games', moderators: false, source: 'chess', also: [] },
  { trigger: '!watch', owner: 'Watch Together', description: '', group: 'Games', moderators: false, source: 'watch', also: [] },
  { trigger: '!guess', owner: 'Ruru Vudo', description: '', group: 'Games', moderators: false, source: 'word', also: [] },
];

describe('a trigger something else answers is refused before it is stored', () => {
  const SETTINGS_OF = { '/games/chess': ['Chat Command', 'save_chess_settings', 'Save Settings'], '/games/word-rush': ['Trigger Command', 'save_wordle_settings', 'Save Settings'],
    '/watch': ['Trigger Command', 'save_watch_settings', 'Enter'] };
  for (const [path, typed, refusal] of [
    ['/games/chess', '!sr', '!sr is already taken by song requests'],
    ['/games/chess', '!SONG', '!SONG is already taken by song requests'],
    ['/games/chess', '!move', ''],
    ['/games/word-rush', '!move', '!move is already taken by Chat Chess'],
    ['/watch', '!poll', '!poll is already taken by Twitch polls'],
    ['/watch', '!guess', '!guess is already taken by Ruru Vudo'],
    ['/watch', '!watch', ''],
  ]) {
    test(`${path} ${typed}: ${refusal || 'its own trigger is taken'}`, async () => {
      const [label, command, commit] = SETTINGS_OF[path];
      const app = await h.open({ path, answers: storedWith({ get_chat_triggers: IN_USE }) });
      const { page } = app;
      await page.getByRole('button', { name: 'Settings', exact: true }).last().click();
      await app.waitForCall('get_chat_triggers');
      const scope = (await page.getByRole('dialog').count()) > 0 ? page.getByRole('dialog').last() : page.locator('main');
      const field = scope.getByLabel(label, { exact: true });
      await field.fill('');
      await field.pressSequentially(typed);
      if (!refusal) {
        assert.equal(await scope.getByRole('alert').count(), 0);
        return;
      }
      await scope.getByRole('alert').filter({ hasText: refusal }).waitFor();
      if (commit === 'Enter') await field.press('Enter');
      else assert.equal(await scope.getByRole('button', { name: commit }).isDisabled(), true);
      await field.blur();
      assert.equal((await app.calls(command)).length, 0);
    });
  }
});

describe('a hint follows the accepted value, not a refused draft', () => {
  test("a scene switch's revert hint", async () => {
    const app = await h.open({ path: '/automations', answers });
    await app.page.getByRole('button', { name: 'Create Automation' }).click();
    const d = app.page.getByRole('dialog', { name: 'Create Automation' });
    await d.getByRole('button', { name: 'Switch Scene', exact: true }).click();
    const field = d.getByLabel('Revert after (seconds)');
    const hint = d.locator('p.input-hint').filter({ hasText: /Switches to scene|Permanent/ });
    for (const [typed, shown] of [
      ['30', 'Switches to scene, then reverts back after 30s'],
      ['86401', 'Permanent — stays on this scene'],
      ['1.5', 'Permanent — stays on this scene'],
      ['86400', 'Switches to scene, then reverts back after 86400s'],
    ]) {
      await field.fill('');
      await field.pressSequentially(typed);
      assert.equal(await hint.innerText(), shown, typed);
    }
  });

  test('Escape in a stored field keeps the stored value and sends nothing', async () => {
    const app = await h.open({ path: '/timeline', answers });
    await app.page.getByRole('button', { name: 'Settings', exact: true }).click();
    for (const [label, stored] of [['Timeline Name', 'My Stream'], ['Total Stream Duration (minutes)', '120']]) {
      const field = app.page.getByLabel(label, { exact: true });
      await field.fill('');
      await field.pressSequentially(label === 'Timeline Name' ? 'Late show' : '99999');
      await field.press('Escape');
      assert.equal(await field.inputValue(), stored);
      await field.blur();
      assert.equal(await app.page.getByRole('alert').count(), 0);
    }
    assert.equal((await app.calls('timeline_update_config')).length, 0);
  });

  test("a section's refused start leaves the duration's bound as it was", async () => {
    const app = await h.open({ path: '/timeline', answers });
    await app.page.getByRole('button', { name: 'Add Section' }).click();
    const d = app.page.getByRole('dialog');
    const start = d.getByLabel('Start Time', { exact: true });
    const max = d.getByTestId('max-line');
    assert.equal(await max.innerText(), 'Max: 120 min available');
    await start.fill('');
    await start.pressSequentially('239');
    await d.getByRole('alert').waitFor();
    assert.equal(await max.innerText(), 'Max: 120 min available');
    await start.fill('');
    await start.pressSequentially('30');
    assert.equal(await max.innerText(), 'Max: 90 min available');
  });
});

// A field left by closing its panel hands its value on; the back end's answer comes once the
// field is gone, and its refusal must still reach the streamer, in the view.
describe('a refusal that arrives after its panel closed is said in the view', () => {
  for (const [path, opens, command, label, typed, close] of [
    ['/mouse-tracker', ['Advanced'], 'save_mouse_tracker_settings', 'Width', '4000', 'Done'],
    ['/watch', ['Settings'], 'save_watch_settings', 'Trigger Command', '!queue', 'Close'],
  ]) {
    test(`${path} ${label} left by ${close}`, async () => {
      const reply = deferred();
      const app = await h.open({ path, answers: storedWith({ [command]: () => reply.promise }) });
      const { page } = app;
      for (const open of opens) await page.getByRole('button', { name: open, exact: true }).last().click();
      const dialog = page.getByRole('dialog');
      await dialog.getByLabel(label, { exact: true }).fill(typed);
      await dialog.getByRole('button', { name: close, exact: true }).click();
      await app.waitForCall(command);
      assert.equal(await dialog.count(), 0);
      reply.resolve({ reject: FULL });
      await page.locator('main').getByTestId('settings-refused').filter({ hasText: FULL }).waitFor();
    });
  }
});

// The Enter that ends an input method's composition picks the word; the field is not done.
describe('the Enter or Escape that ends a composition neither commits nor drops the draft', () => {
  const composing = (field, key) => field.evaluate((f, k) => {
    f.dispatchEvent(new KeyboardEvent('keydown', { key: k, keyCode: 229, isComposing: true, bubbles: true, cancelable: true }));
  }, key);
  test('a stored field', async () => {
    const app = await h.open({ path: '/watch', answers });
    await app.page.getByRole('button', { name: 'Settings', exact: true }).last().click();
    const field = app.page.getByRole('dialog').getByLabel('Trigger Command', { exact: true });
    await field.fill('!ぽる');
    await composing(field, 'Enter');
    assert.equal((await app.calls('save_watch_settings')).length, 0);
    await composing(field, 'Escape');
    assert.equal(await field.inputValue(), '!ぽる');
    await field.press('Enter');
    await app.waitForCall('save_watch_settings');
  });
});

describe('two quick changes the back end refuses leave the stored record as it was', () => {
  test('a refused width is not stored by a later change of the height', async () => {
    const replies = [deferred(), deferred(), deferred()];
    const app = await h.open({ path: '/mouse-tracker', answers: storedWith({ save_mouse_tracker_settings: (_, n) => replies[n].promise }) });
    const { page } = app;
    await page.getByRole('button', { name: 'Advanced', exact: true }).click();
    const d = page.getByRole('dialog');
    const width = d.getByLabel('Width', { exact: true });
    const height = d.getByLabel('Height', { exact: true });
    const stored = await width.inputValue();
    await width.fill('4000');
    await width.press('Enter');
    await height.fill('2000');
    await height.press('Enter');
    await app.waitForCall('save_mouse_tracker_settings', 2);
    replies[0].resolve({ reject: FULL });
    replies[1].resolve({ reject: FULL });
    await d.getByRole('alert').filter({ hasText: FULL }).first().waitFor();
    await height.fill('1000');
    await height.press('Enter');
    await app.waitForCall('save_mouse_tracker_settings', 3);
    replies[2].resolve(null);
    const third = (await app.calls('save_mouse_tracker_settings'))[2].args.settings;
    assert.equal(third.screen_height, 1000);
    assert.equal(String(third.screen_width), stored, 'the refused width went with the height');
  });
});

describe('an answer that comes after the streamer typed more keeps what was typed', () => {
  for (const [path, command, label, word] of [
    ['/games/chess', 'save_chess_settings', 'Chat Command', 'e2e4'],
    ['/games/word-rush', 'save_wordle_settings', 'Trigger Command', 'WORD'],
  ]) {
    test(`${path}: Save answered after ${label} was changed again`, async () => {
      const reply = deferred();
      const app = await h.open({ path, answers: storedWith({ [command]: () => reply.promise }) });
      const { page } = app;
      await page.getByRole('button', { name: 'Settings', exact: true }).last().click();
      const scope = (await page.getByRole('dialog').count()) > 0 ? page.getByRole('dialog').last() : page.locator('main');
      const field = scope.getByLabel(label, { exact: true });
      await field.fill('!go');
      await scope.getByRole('button', { name: 'Save Settings' }).click();
      await app.waitForCall(command);
      await field.fill('!run');
      reply.resolve(null);
      // The view says the saved trigger once the answer is in.
      await page.getByText(`Command: !go ${word}`).waitFor();
      assert.equal(await field.count(), 1, 'the settings closed over what was typed after Save');
      assert.equal(await field.inputValue(), '!run');
    });
  }
});

describe('Escape after a refusal of the back end shows what is stored', () => {
  for (const [path, opens, extra, label, stored, typed] of [
    ['/voice', [], { get_whisper_settings: VOICE_ON, get_whisper_status: VOICE_STATUS, save_whisper_settings: refuse(FULL) }, 'Wake word', 'Hey corvane', 'Hey bot'],
  ]) {
    test(`${path} ${label}`, async () => {
      const app = await h.open({ path, answers: storedWith(extra) });
      const { page } = app;
      for (const open of opens) await page.getByRole('button', { name: open, exact: true }).last().click();
      const scope = (await page.getByRole('dialog').count()) > 0 ? page.getByRole('dialog').last() : page.locator('main');
      const field = scope.getByLabel(label, { exact: true });
      assert.equal(await field.inputValue(), stored);
      await field.fill(typed);
      await field.press('Enter');
      await scope.getByRole('alert').filter({ hasText: FULL }).waitFor();
      await field.press('Escape');
      assert.equal(await field.inputValue(), stored);
    });
  }
});
