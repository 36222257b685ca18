import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { INIT, OUTPUT_DIR, startHarness } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const T0 = Date.parse('2026-01-01T12:00:00Z');
const BACK = ['Rook', 'Knight', 'Bishop', 'Queen', 'King', 'Bishop', 'Knight', 'Rook'];
function startBoard() {
  const row = (types, color) => types.map((t) => ({ piece_type: t, color }));
  const empty = () => Array(8).fill(null);
  return [
    row(BACK, 'White'), row(Array(8).fill('Pawn'), 'White'), empty(), empty(), empty(), empty(),
    row(Array(8).fill('Pawn'), 'Black'), row(BACK, 'Black'),
  ];
}
const sq = (name) => ({ file: name.charCodeAt(0) - 97, rank: Number(name[1]) - 1 });
const move = (m, user) => ({ from: sq(m.slice(0, 2)), to: sq(m.slice(2, 4)), promotion: null, user_name: user });
const state = (status = 'InProgress', extra = {}) => ({
  board: startBoard(), current_turn: 'White', status, move_history: [], game_number: 3,
  white_can_castle_kingside: true, en_passant_target: null, half_move_clock: 0, full_move_number: 1, ...extra,
});
const SETTINGS = {
  trigger_command: '!move', enabled: true, board_light_color: '#f0d9b5', board_dark_color: '#b58863', highlight_color: '#aaa23a',
  streamer_color: 'white', flip_overlay: false, chat_mode: 'first', voting_duration_seconds: 30, user_cooldown_seconds: 0,
  sub_only: false, follower_only: false, follower_min_minutes: 0, allow_vips_bypass: true, undo_move_enabled: false,
  undo_move_reward_id: 'undo-1', flip_board_enabled: false, flip_board_reward_id: null,
};
function answers(extra = {}) {
  return {
    get_chess_state: state(), get_chess_settings: SETTINGS, get_chat_status: { connected: true, channel: 'streamer' },
    get_overlay_server_url: 'http://localhost:9876/overlay', ...extra,
  };
}
const square = (page, name) => page.locator(`[data-square=${name}]`);
// The board's place and size in its card (a click may scroll the page, which moves both).
const boardPlace = (page) => page.getByTestId('chess-board').evaluate((b) => {
  const r = b.getBoundingClientRect();
  const c = b.closest('.game-board-card').getBoundingClientRect();
  // Whole pixels: a scroll leaves sub-pixel differences in both rectangles.
  return [r.left - c.left, r.top - c.top, r.width, r.height].map(Math.round);
});

describe('Chat Chess view', () => {
  test('e2 then e4 sends the move; the chess page address; recent moves', async () => {
    const after = state('InProgress', { current_turn: 'Black', move_history: [move('e2e4', 'Streamer')] });
    let current = state();
    const app = await h.open({
      path: '/games/chess',
      answers: answers({ get_chess_state: () => current, submit_chess_move: () => { current = after; return after; } }),
    });
    assert.equal(await app.page.getByTestId('obs-address').locator('code').innerText(), 'http://localhost:9876/chess');
    await square(app.page, 'e2').click();
    await app.page.locator('[data-square=e2][data-selected=true]').waitFor();
    // Clicking the selected square again drops it; another own piece takes the selection.
    await square(app.page, 'e2').click();
    await app.page.locator('[data-selected=true]').waitFor({ state: 'detached' });
    await square(app.page, 'd2').click();
    await square(app.page, 'e2').click();
    await app.page.locator('[data-square=e2][data-selected=true]').waitFor();
    await square(app.page, 'e4').click();
    await app.waitForCall('submit_chess_move');
    assert.deepEqual((await app.calls('submit_chess_move')).map((c) => c.args), [{ moveNotation: 'e2e4', userName: 'Streamer' }]);
    await app.page.getByTestId('recent-moves').getByText('e2e4 (Streamer)').waitFor();
    assert.equal(await app.page.locator('[data-selected=true]').count(), 0);
  });

  test("out of turn: \"It's chat's turn!\" for 2 s; a rejection shows 3 s and keeps the selection", async () => {
    const app = await h.open({
      path: '/games/chess', clock: T0,
      answers: answers({
        get_chess_state: (_a, n) => state('InProgress', { current_turn: n === 0 ? 'Black' : 'White' }),
        submit_chess_move: { reject: 'Invalid move. You can use: e2e4, Nf3' },
      }),
    });
    await square(app.page, 'e2').click();
    await app.page.getByTestId('chess-message').getByText("It's chat's turn!").waitFor();
    assert.equal(await app.page.locator('[data-selected=true]').count(), 0);
    await app.page.clock.runFor(1999);
    assert.equal(await app.page.getByTestId('chess-message').count(), 1);
    await app.page.clock.runFor(1);
    await app.page.getByTestId('chess-message').waitFor({ state: 'detached' });
    // The poll has answered White to move by now.
    await square(app.page, 'e2').click();
    await square(app.page, 'e5').click();
    await app.page.getByTestId('chess-message').getByText('Invalid move. You can use: e2e4, Nf3').waitFor();
    assert.equal(await app.page.locator('[data-square=e2][data-selected=true]').count(), 1);
    await app.page.clock.runFor(2999);
    assert.equal(await app.page.getByTestId('chess-message').count(), 1);
    await app.page.clock.runFor(1);
    await app.page.getByTestId('chess-message').waitFor({ state: 'detached' });
  });

  test('a message never moves the board: its line keeps its place while the game runs', async () => {
    const app = await h.open({
      path: '/games/chess', clock: T0,
      answers: answers({ get_chess_state: state('InProgress', { current_turn: 'Black' }) }),
    });
    await app.page.getByTestId('chess-board').waitFor();
    const before = await boardPlace(app.page);
    await square(app.page, 'e2').click();
    await app.page.getByTestId('chess-message').getByText("It's chat's turn!").waitFor();
    assert.deepEqual(await boardPlace(app.page), before);
    await app.page.clock.runFor(2000);
    await app.page.getByTestId('chess-message').waitFor({ state: 'detached' });
    assert.deepEqual(await boardPlace(app.page), before);
  });

  test("chat offline on chat's turn: the message line says why no move can come", async () => {
    let current = state('NotStarted');
    const app = await h.open({
      path: '/games/chess', clock: T0,
      answers: answers({
        get_chess_state: () => current, get_chat_status: { connected: false, channel: null }, save_chess_settings: null,
        connect_twitch_chat: { reject: 'Not authenticated with Twitch' },
        start_chess_game: () => (current = state('InProgress', { current_turn: 'Black' })),
      }),
    });
    await app.page.locator('.game-actions').getByRole('button', { name: 'Start Game' }).click();
    await app.page.getByRole('dialog', { name: '♟️ New Game' }).getByRole('button', { name: 'Start Game' }).click();
    await app.waitForCall('start_chess_game');
    const line = app.page.getByTestId('chess-chat-offline');
    await line.waitFor();
    assert.equal(await line.innerText(), 'Chat is offline, so chat cannot move: Not authenticated with Twitch');
    // A click shows the turn message in the same line, and the reason comes back after it.
    const board = await boardPlace(app.page);
    await square(app.page, 'e2').click();
    await app.page.getByTestId('chess-message').getByText("It's chat's turn!").waitFor();
    assert.equal(await line.count(), 0);
    assert.deepEqual(await boardPlace(app.page), board);
    await app.page.clock.runFor(2000);
    await line.waitFor();
  });

  test('the streamer on black sees rank 1 on top and file h on the left', async () => {
    const app = await h.open({ path: '/games/chess', answers: answers({ get_chess_settings: { ...SETTINGS, streamer_color: 'black' } }) });
    await app.page.getByText('You: Black').waitFor();
    assert.deepEqual(await app.page.locator('.chess-row').evaluateAll((r) => r.map((x) => x.dataset.rank)), ['1', '2', '3', '4', '5', '6', '7', '8']);
    assert.deepEqual(await app.page.locator('.chess-row').first().locator('.chess-square').evaluateAll((s) => s.map((x) => x.dataset.square[0])),
      ['h', 'g', 'f', 'e', 'd', 'c', 'b', 'a']);
    assert.deepEqual(await app.page.locator('.chess-files span').allInnerTexts(), ['h', 'g', 'f', 'e', 'd', 'c', 'b', 'a']);
    // h1 (file 7 + rank 0, odd) is light.
    assert.equal(await square(app.page, 'h1').evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(240, 217, 181)');
  });

  test('status texts; after checkmate the dot is amber, the board inert and the button "New Game"', async () => {
    const table = [
      ['NotStarted', 'Not Started', 'Start Game'], ['InProgress', 'In Progress', 'End Game'],
      [{ Check: { color: 'White' } }, 'White is in Check!', 'End Game'], ['Stalemate', 'Stalemate - Draw', 'New Game'],
      ['Draw', 'Draw', 'New Game'], [{ Mystery: {} }, 'Unknown', 'Start Game'],
      [{ Checkmate: { winner: 'Black', winning_user: 'chat' } }, 'Checkmate! Black wins!', 'New Game'],
    ];
    const app = await h.open({
      path: '/games/chess', clock: T0,
      answers: answers({ get_chess_state: (_a, n) => state(table[Math.min(n, table.length - 1)][0], { move_history: [move('f7f6', 'chat')] }) }),
    });
    for (const [i, [, text, button]] of table.entries()) {
      if (i > 0) await app.page.clock.runFor(500);
      await app.page.getByTestId('game-status').getByText(text, { exact: true }).waitFor();
      assert.equal(await app.page.locator('.game-actions > button').last().innerText(), button, text);
    }
    assert.equal(await app.page.getByTestId('status-dot').evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(245, 158, 11)');
    await square(app.page, 'e2').click();
    assert.equal(await app.page.locator('[data-selected=true]').count(), 0);
    assert.equal(await square(app.page, 'e2').evaluate((e) => getComputedStyle(e).cursor), 'auto');
    assert.equal(await square(app.page, 'f6').evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(170, 162, 58)');
  });

  test('New Game with Random stores white or black; chat offline is connected first', async () => {
    const app = await h.open({
      path: '/games/chess', init: [INIT.seededRandom(7)],
      answers: answers({
        get_chess_state: state('NotStarted'), get_chat_status: { connected: false, channel: null },
        save_chess_settings: null, connect_twitch_chat: { connected: true, channel: 'streamer' }, start_chess_game: state(),
      }),
    });
    await app.page.locator('.game-actions').getByRole('button', { name: 'Start Game' }).click();
    const d = app.page.getByRole('dialog', { name: '♟️ New Game' });
    await d.getByRole('button', { name: /Random/ }).click();
    await d.getByRole('switch').click();
    await d.getByRole('button', { name: 'Start Game' }).click();
    await d.waitFor({ state: 'detached' });
    const [saved] = await app.calls('save_chess_settings');
    assert.ok(['white', 'black'].includes(saved.args.settings.streamer_color), saved.args.settings.streamer_color);
    assert.deepEqual(saved.args.settings, { ...SETTINGS, streamer_color: saved.args.settings.streamer_color, undo_move_enabled: true, flip_board_enabled: true });
    const names = (await app.names()).filter((n) => ['save_chess_settings', 'get_chat_status', 'connect_twitch_chat', 'start_chess_game'].includes(n));
    assert.deepEqual(names.slice(-4), ['save_chess_settings', 'get_chat_status', 'connect_twitch_chat', 'start_chess_game']);
    mkdirSync(OUTPUT_DIR, { recursive: true });
    await app.page.screenshot({ path: join(OUTPUT_DIR, 'chess-view.png') });
  });

  test('an open settings panel is left alone by the poll; "Either side" saves random', async () => {
    const app = await h.open({
      path: '/games/chess', clock: T0,
      answers: answers({ get_chess_settings: (_a, n) => ({ ...SETTINGS, trigger_command: n === 0 ? '!move' : '!polled' }), save_chess_settings: null }),
    });
    await app.page.getByRole('button', { name: 'Settings' }).click();
    const panel = app.page.getByTestId('chess-settings');
    await panel.getByLabel('Chat Command').fill('!mine');
    await panel.getByLabel('Streamer Plays As').selectOption('random');
    await panel.getByText('Anyone can make moves - collaborative game').waitFor();
    await app.page.clock.runFor(1500);
    assert.equal(await panel.getByLabel('Chat Command').inputValue(), '!mine');
    // Nonsense is refused beside its field, and Save waits until it is mended.
    const save = panel.getByRole('button', { name: 'Save Settings' });
    for (const [label, bad, good, reason] of [
      ['User Cooldown (seconds)', '2.5', '2', 'Enter a whole number from 0 to 300'],
      ['User Cooldown (seconds)', '-5', '2', 'Enter a whole number from 0 to 300'],
      ['Chat Command', '  ', '!mine', 'Enter one word starting with !, such as !move'],
    ]) {
      await panel.getByLabel(label).fill(bad);
      assert.equal(await panel.getByRole('alert').innerText(), reason, `${label} ${bad}`);
      assert.equal(await save.isDisabled(), true, `${label} ${bad}`);
      await panel.getByLabel(label).fill(good);
      assert.equal(await panel.getByRole('alert').count(), 0, `${label} ${good}`);
    }
    await panel.getByText('Each user must wait 2s between moves').waitFor();
    await panel.getByText('VIPs/Mods Bypass').waitFor();
    await panel.getByRole('button', { name: 'Save Settings' }).click();
    await panel.waitFor({ state: 'detached' });
    const [saved] = await app.calls('save_chess_settings');
    assert.deepEqual(saved.args.settings, { ...SETTINGS, trigger_command: '!mine', streamer_color: 'random', user_cooldown_seconds: 2 });
  });

  test('one failing first read still loads the rest', async () => {
    const app = await h.open({ path: '/games/chess', answers: answers({ get_chat_status: { reject: 'chat is busy' } }) });
    await app.page.getByTestId('game-status').getByText('In Progress').waitFor();
    await app.page.getByTestId('chat-warning').waitFor();
    assert.equal(await app.page.getByTestId('obs-address').locator('code').innerText(), 'http://localhost:9876/chess');
    await app.waitForLog('Failed to load Chess state:');
  });
});
