import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { OUTPUT_DIR, startHarness } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const T0 = Date.parse('2026-01-01T12:00:00Z');
const SETTINGS = {
  trigger_command: '!word', word_length: 5, max_guesses: 6, winner_points: 250, auto_new_game: false, cooldown_seconds: 7,
  green_color: '#00aa00', yellow_color: '#aaaa00', gray_color: '#333333', enabled: true, reveal_letter_enabled: false,
  reveal_letter_reward_id: 'reward-9',
};
const GUESSES = [
  { word: 'crane', feedback: ['Absent', 'Present', 'Absent', 'Absent', 'Correct'], user_name: 'ana' },
  { word: 'rouse', feedback: ['Correct', 'Absent', 'Absent', 'Absent', 'Correct'], user_name: '<b>bo</b>' },
];
const state = (status, extra = {}) => ({ target_word: 'RINSE', guesses: GUESSES, max_guesses: 6, game_number: 4, status, ...extra });
const leaders = (n) => Array.from({ length: n }, (_, i) => ({ user_name: `p${i + 1}`, wins: i === 0 ? 1 : 2, rank: i + 1 }));

function answers(extra = {}) {
  return {
    get_wordle_state: state('InProgress'), get_wordle_settings: SETTINGS, get_chat_status: { connected: true, channel: 'streamer' },
    get_leaderboard: leaders(2), get_loser_board: [{ user_name: 'lo', losses: 1, rank: 1 }, { user_name: 'lu', losses: 2, rank: 2 }],
    get_overlay_server_url: 'http://localhost:9876/overlay',
    ...extra,
  };
}

describe('Ruru Vudo view', () => {
  test('the status line reads both forms of each state; boards count wins and losses', async () => {
    const table = [
      ['NotStarted', 'Not Started'], [{ NotStarted: null }, 'Not Started'],
      ['InProgress', 'In Progress'], [{ InProgress: {} }, 'In Progress'],
      [{ Won: { winner: 'ana' } }, 'Won by ana!'], ['Lost', 'Game Over'], [{ Lost: null }, 'Game Over'],
    ];
    const app = await h.open({ path: '/games/word-rush', clock: T0, answers: answers({ get_wordle_state: (_a, n) => state(table[Math.min(n, table.length - 1)][0]) }) });
    const line = app.page.getByTestId('game-status');
    for (const [i, [, text]] of table.entries()) {
      if (i > 0) await app.page.clock.runFor(1000);
      await app.page.getByTestId('game-status').getByText(text, { exact: true }).waitFor();
      assert.equal(await line.innerText(), text);
    }
    assert.equal(await app.page.getByTestId('game-result').innerText(), 'Game Over!\nThe word was: RINSE');
    assert.deepEqual(await app.page.locator('[data-testid=leaderboard] .game-count').allInnerTexts(), ['1 win', '2 wins']);
    assert.deepEqual(await app.page.locator('[data-testid=loser-board] .game-count').allInnerTexts(), ['1 loss', '2 losses']);
    // Outside names are text: the markup shows as typed.
    assert.deepEqual(await app.page.locator('[data-testid=recent-guesses] .game-muted').allInnerTexts(), ['<b>bo</b>', 'ana']);
    assert.equal(await app.page.getByTestId('obs-address').locator('code').innerText(), 'http://localhost:9876/overlay');
  });

  test('keyboard marks: correct beats present, present beats absent', async () => {
    const guesses = [
      { word: 'abcde', feedback: ['Present', 'Absent', 'Absent', 'Correct', 'Absent'], user_name: 'x' },
      { word: 'ebxaq', feedback: ['Present', 'Present', 'Absent', 'Correct', 'Absent'], user_name: 'y' },
      { word: 'aaxyz', feedback: ['Present', 'Absent', 'Absent', 'Absent', 'Absent'], user_name: 'z' },
    ];
    const app = await h.open({ path: '/games/word-rush', answers: answers({ get_wordle_state: state('InProgress', { guesses }) }) });
    await app.page.locator('[data-letter=Z][data-mark=absent]').waitFor();
    const marks = await app.page.getByTestId('keyboard').locator('.word-key').evaluateAll(
      (keys) => Object.fromEntries(keys.filter((k) => k.dataset.mark).map((k) => [k.dataset.letter, k.dataset.mark])));
    assert.deepEqual(marks, {
      A: 'correct', B: 'present', C: 'absent', D: 'correct', E: 'present', X: 'absent', Q: 'absent', Y: 'absent', Z: 'absent',
    });
    assert.equal(await app.page.locator('[data-letter=A]').evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(0, 170, 0)');
    mkdirSync(OUTPUT_DIR, { recursive: true });
    await app.page.screenshot({ path: join(OUTPUT_DIR, 'wordrush-view.png') });
  });

  test('starting with chat offline connects chat and waits a second first', async () => {
    const app = await h.open({
      path: '/games/word-rush', clock: T0,
      answers: answers({
        get_chat_status: { connected: false, channel: null }, get_wordle_state: state('NotStarted', { guesses: [] }),
        connect_twitch_chat: { connected: true, channel: 'streamer' }, start_wordle_game_with_announcement: state('InProgress', { guesses: [] }),
      }),
    });
    await app.page.getByTestId('chat-warning').waitFor();
    await app.page.getByRole('button', { name: 'Start Game' }).click();
    await app.waitForCall('connect_twitch_chat');
    await app.page.getByTestId('chat-badge').getByText('#streamer').waitFor();
    await app.page.clock.runFor(999);
    assert.equal((await app.calls('start_wordle_game_with_announcement')).length, 0);
    await app.page.clock.runFor(1);
    await app.waitForCall('start_wordle_game_with_announcement');
    const names = (await app.names()).filter((n) => ['get_chat_status', 'connect_twitch_chat', 'start_wordle_game_with_announcement'].includes(n));
    assert.deepEqual(names.slice(-3), ['get_chat_status', 'connect_twitch_chat', 'start_wordle_game_with_announcement']);
    const [connect] = await app.calls('connect_twitch_chat');
    const [start] = await app.calls('start_wordle_game_with_announcement');
    assert.ok(start.time - connect.time >= 1000);
    await app.page.getByRole('button', { name: 'End Game' }).waitFor();
  });

  test('a start whose chat step failed says so in the view; a start with chat connected says nothing', async () => {
    const cases = [
      ['the connection refused', { reject: 'Not authenticated with Twitch' },
        'The game started, but chat is offline, so it was not announced: Not authenticated with Twitch'],
      ['chat still offline', { connected: false, channel: null },
        'The game started, but chat is offline, so it was not announced: Twitch chat did not connect'],
      ['chat connected', { connected: true, channel: 'streamer' }, null],
    ];
    for (const [what, connect, shown] of cases) {
      // Real time: the second's wait after a connection is short, and the poll reads the started game.
      let current = state('NotStarted', { guesses: [] });
      const app = await h.open({
        path: '/games/word-rush',
        answers: answers({
          get_chat_status: { connected: false, channel: null }, get_wordle_state: () => current,
          connect_twitch_chat: connect, start_wordle_game_with_announcement: () => (current = state('InProgress', { guesses: [] })),
        }),
      });
      await app.page.getByRole('button', { name: 'Start Game' }).click();
      await app.page.getByRole('button', { name: 'End Game' }).waitFor();
      const failure = app.page.getByTestId('chat-failure');
      if (shown) assert.equal(await failure.innerText(), shown, what);
      else assert.equal(await failure.count(), 0, what);
    }
  });

  test('settings: cleared numbers give 6 and 100, other keys go back unchanged; Cancel drops the edits', async () => {
    const app = await h.open({ path: '/games/word-rush', answers: answers({ save_wordle_settings: null }) });
    const open = async () => {
      await app.page.getByRole('button', { name: 'Settings' }).click();
      return app.page.getByRole('dialog', { name: 'Ruru Vudo Settings' });
    };
    let d = await open();
    await d.getByLabel('Trigger Command').fill('!nope');
    await d.getByLabel('Max Guesses').fill('');
    await d.getByRole('button', { name: 'Cancel' }).click();
    await d.waitFor({ state: 'detached' });
    d = await open();
    assert.equal(await d.getByLabel('Trigger Command').inputValue(), '!word');
    assert.equal(await d.getByLabel('Max Guesses').inputValue(), '6');
    await d.getByLabel('Max Guesses').fill('');
    await d.getByLabel('Winner Points').fill('');
    await d.getByRole('switch').last().click();
    await d.getByRole('button', { name: 'Save Settings' }).click();
    await d.waitFor({ state: 'detached' });
    const [saved] = await app.calls('save_wordle_settings');
    assert.deepEqual(saved.args, { settings: { ...SETTINGS, max_guesses: 6, winner_points: 100, reveal_letter_enabled: true } });
  });

  test('settings: no guesses, too many, or an empty trigger are refused beside the field and nothing is saved', async () => {
    const app = await h.open({ path: '/games/word-rush', answers: answers({ save_wordle_settings: null }) });
    await app.page.getByRole('button', { name: 'Settings' }).click();
    const d = app.page.getByRole('dialog', { name: 'Ruru Vudo Settings' });
    const save = d.getByRole('button', { name: 'Save Settings' });
    const message = d.getByRole('alert');
    for (const [label, typed, reason] of [
      ['Max Guesses', '0', 'Enter a whole number from 1 to 10'], ['Max Guesses', '11', 'Enter a whole number from 1 to 10'],
      ['Winner Points', '-5', 'Enter a whole number from 0 to 1000000'],
      ['Trigger Command', '   ', 'Enter one word starting with !, such as !guess'],
    ]) {
      const field = d.getByLabel(label);
      const was = await field.inputValue();
      await field.fill(typed);
      assert.equal(await message.innerText(), reason, `${label} ${JSON.stringify(typed)}`);
      assert.equal(await field.getAttribute('aria-invalid'), 'true');
      assert.equal(await save.isDisabled(), true);
      await field.press('Enter');
      await field.fill(was);
      await message.waitFor({ state: 'detached' });
    }
    assert.equal((await app.calls('save_wordle_settings')).length, 0);
    await d.getByLabel('Max Guesses').fill('8');
    await d.getByLabel('Max Guesses').press('Enter');
    await d.waitFor({ state: 'detached' });
    const [saved] = await app.calls('save_wordle_settings');
    assert.deepEqual(saved.args, { settings: { ...SETTINGS, max_guesses: 8 } });
  });

  test('one failing first read still loads the rest; the poll keeps reading; a taken port is said', async () => {
    const why = 'The overlay server is not running: port 9876 could not be taken (Address already in use). Another program may be using it; close that program, then try again.';
    const app = await h.open({ path: '/games/word-rush', answers: answers({ get_overlay_server_url: { reject: why } }) });
    await app.page.getByTestId('game-status').getByText('In Progress').waitFor();
    await app.page.getByText('#streamer').waitFor();
    assert.equal(await app.page.getByTestId('obs-address').count(), 0);
    await app.page.getByTestId('server-not-running').waitFor();
    assert.equal(await app.page.getByTestId('server-not-running').innerText(), why);
    assert.equal(await app.page.getByTestId('word-board').locator('.word-row').count(), 6);
    await app.waitForLog('Failed to load Wordle state:');
    await app.waitForCall('get_loser_board', 2);
  });

  test('the copy button puts the overlay address on the clipboard and shows it copied for 1.5 s', async () => {
    const app = await h.open({ path: '/games/word-rush', clock: T0, answers: answers(), permissions: ['clipboard-read', 'clipboard-write'] });
    const copy = app.page.getByTestId('obs-address').getByRole('button', { name: 'Copy URL' });
    await copy.click();
    await app.page.locator('[data-copied=true]').waitFor();
    assert.equal(await app.page.evaluate(() => navigator.clipboard.readText()), 'http://localhost:9876/overlay');
    assert.match(await copy.getAttribute('class'), /btn-success/);
    await app.page.clock.runFor(1499);
    assert.equal(await copy.getAttribute('data-copied'), 'true');
    await app.page.clock.runFor(1);
    await app.page.locator('[data-copied=false]').waitFor();
  });
});

describe('Word-game overlay', () => {
  test('five leaders, the guess count and the trigger from the settings', async () => {
    const app = await h.open({ path: '/wordle-overlay', answers: answers({ get_leaderboard: leaders(11) }) });
    await app.page.getByTestId('overlay-status').getByText('Guess 2/6').waitFor();
    await app.page.getByTestId('overlay-hint').getByText('!word WORD').waitFor();
    assert.equal(await app.page.getByTestId('overlay-hint').innerText(), 'Type !word WORD in chat to play!');
    assert.deepEqual(await app.page.locator('.wov-leader-name').allInnerTexts(), ['p1', 'p2', 'p3', 'p4', 'p5']);
    assert.equal(await app.page.locator('.wov-title').innerText(), 'RURU VUDO');
    assert.deepEqual(await app.page.locator('.wov-name').allInnerTexts(), ['@ana', '@<b>bo</b>', '', '', '', '']);
    assert.equal(await app.page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgba(0, 0, 0, 0)');
    mkdirSync(OUTPUT_DIR, { recursive: true });
    await app.page.screenshot({ path: join(OUTPUT_DIR, 'wordle-overlay.png') });
  });

  test('lost and won games; without settings the trigger stays "!guess"', async () => {
    const app = await h.open({
      path: '/wordle-overlay', clock: T0,
      answers: answers({ get_wordle_settings: { reject: 'busy' }, get_wordle_state: (_a, n) => (n === 0 ? state('Lost') : state({ Won: { winner: 'ana' } })) }),
    });
    await app.page.getByText('Game Over! Word: RINSE').waitFor();
    assert.equal(await app.page.getByTestId('overlay-hint').innerText(), 'Type !guess WORD in chat to play!');
    await app.page.clock.runFor(1000);
    await app.page.getByText('🎉 ana wins!').waitFor();
  });
});
