// The word-game and chess pages.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { MARKUP, startHarness, until } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h?.close());

const guess = (word, feedback, user_name = 'ann') => ({ word, feedback, user_name });
const C = 'Correct', P = 'Present', A = 'Absent';

test('word game: rows, status texts, boards and keyboard colours', async () => {
  await h.feed({ source: 'wordle_state', value: { game_number: 4, max_guesses: 0, status: 'InProgress', guesses: [] } });
  const p = await h.open('/overlay', { clock: true });
  await until(async () => (await p.text('#status')) === 'Guess 0/6', 'the first state');
  assert.equal(await p.page.locator('#grid .row').count(), 6);
  assert.equal(await p.text('#game'), 'Game #4');
  assert.equal(p.requests('/api/state'), 1);

  await h.feed({ source: 'wordle_state', value: { game_number: 4, max_guesses: 6, status: 'InProgress', target_word: 'crane',
    guesses: [guess('abcde', [P, A, C, A, A]), guess('axyzc', [C, P, A, A, A]), guess('bvwrt', [P, A, A, P, A], MARKUP)] } });
  const rows = Array.from({ length: 8 }, (_, i) => ({ user_name: 'p' + i, wins: 10 - i, rank: i + 1 }));
  await h.feed({ source: 'leaderboard', value: rows });
  await p.page.clock.runFor(1999);
  assert.equal(p.requests('/api/state'), 1);
  await p.page.clock.runFor(1);
  await until(async () => (await p.text('#status')) === 'Guess 3/6', 'three guesses');
  assert.equal(await p.page.locator('#grid .row').nth(2).locator('.who').textContent(), '@' + MARKUP);
  assert.equal(await p.page.evaluate(() => window.__pwned), undefined);
  assert.equal(await p.page.evaluate(() => [...document.querySelectorAll('#grid .tile')].filter((t) => !t.textContent).length), 15);
  assert.deepEqual(await p.page.locator('#winners .entry .name').allTextContents(), ['p0', 'p1', 'p2', 'p3', 'p4']);
  assert.equal(await p.text('#losers'), 'No losers yet!');
  const key = (c) => p.page.locator(`.key[data-letter="${c}"]`).getAttribute('class');
  assert.match(await key('A'), /correct/);  // Present, then Correct
  assert.match(await key('X'), /present/);  // Present
  assert.match(await key('C'), /correct/);  // Correct, then Absent
  assert.match(await key('R'), /present/);  // Present
  assert.match(await key('B'), /present/);  // Absent, then Present
  assert.match(await key('E'), /absent/);
  assert.equal(await key('M'), 'key');

  // An unchanged answer leaves the DOM alone.
  await p.page.evaluate(() => { window.__grid = document.querySelector('#grid .row'); });
  await p.page.clock.runFor(2000);
  await until(() => p.requests('/api/state') === 3, 'the third poll');
  assert.equal(await p.page.evaluate(() => document.querySelector('#grid .row') === window.__grid), true);

  for (const [status, text] of [['Lost', 'Game Over! Word: crane'], [{ Won: { winner: 'bob' } }, '🎉 bob wins!'], ['NotStarted', 'Waiting for game...']]) {
    await h.feed({ source: 'wordle_state', value: { target_word: 'crane', status, guesses: [] } });
    await p.page.clock.runFor(2000);
    await until(async () => (await p.text('#status')) === text, text);
  }
  // A failed source keeps the status text.
  await h.feed({ source: 'wordle_state', fail: true });
  await p.page.clock.runFor(2000);
  await until(() => p.requests('/api/state') === 7, 'the failed poll');
  assert.equal(await p.text('#status'), 'Waiting for game...');
});

const move = (f1, r1, f2, r2, user_name) => ({ from: { file: f1, rank: r1 }, to: { file: f2, rank: r2 }, promotion: null, user_name });

test('chess: orientation, squares, last move, status texts and the last ten moves', async () => {
  const p = await h.open('/chess', { clock: true });
  await until(async () => (await p.text('#status')) === 'Waiting for game to start...', 'the empty board');
  assert.equal(await p.page.locator('#turn').isHidden(), true);
  for (const [streamer_color, flip_overlay, top, left] of [['white', false, '1', 'h'], ['black', false, '8', 'a'], ['white', true, '8', 'a'], ['black', true, '1', 'h']]) {
    // The page's polls overlap: one still under way (a check that held already,
    // as when the top rank stays 8) could answer after the next one and draw
    // the older settings, with no later poll on the paused clock to mend it.
    await p.settled('/chess/state');
    await h.feed({ source: 'chess_settings', value: { streamer_color, flip_overlay } });
    await p.page.clock.runFor(2000);
    await until(async () => (await p.page.locator('#ranks span').first().textContent()) === top, `${streamer_color} ${flip_overlay}`);
    assert.equal(await p.page.locator('#files span').first().textContent(), left);
  }
  assert.match(await p.page.locator('[data-square="a1"]').getAttribute('class'), /dark/);
  assert.match(await p.page.locator('[data-square="h1"]').getAttribute('class'), /light/);

  const moves = Array.from({ length: 13 }, (_, i) => move(4, 1, 4, 3, i % 2 ? 'streamer' : 'viewer'));
  moves[12] = move(6, 0, 5, 2, MARKUP);
  await p.settled('/chess/state');
  await h.feed({ source: 'chess_state', value: { status: 'InProgress', current_turn: 'Black', move_history: moves } });
  await p.page.clock.runFor(2000);
  await until(async () => (await p.text('#status')) === 'Game in progress', 'in progress');
  assert.equal(await p.text('#turn-text'), 'Black to move');
  const history = await p.text('#history');
  assert.equal(history.split(' → ').length, 10);
  assert.ok(history.startsWith('e2e4 (streamer) → e2e4 (viewer)'));
  assert.ok(history.endsWith('g1f3 (' + MARKUP + ')'));
  assert.equal(await p.page.evaluate(() => getComputedStyle(document.querySelector('[data-square="f3"]')).backgroundColor), 'rgb(170, 162, 58)');
  assert.equal(await p.page.locator('.sq.last').count(), 2);

  for (const [status, text, turn] of [[{ Check: { color: 'White' } }, 'White is in CHECK!', true], [{ Checkmate: { winner: 'Black', winning_user: 'ann' } }, 'CHECKMATE! Black wins! 🏆', false],
    ['Stalemate', 'STALEMATE - Draw! 🤝', false], ['Draw', 'DRAW! 🤝', false]]) {
    await p.settled('/chess/state');
    await h.feed({ source: 'chess_state', value: { status, move_history: [] } });
    await p.page.clock.runFor(2000);
    await until(async () => (await p.text('#status')) === text, text);
    assert.equal(await p.page.locator('#turn').isVisible(), turn, text);
  }
  assert.equal(await p.text('#history'), 'No moves yet');
  // gameState null after a game: empty board, waiting text, history kept.
  await h.feed({ source: 'chess_state', fail: true });
  await p.page.clock.runFor(2000);
  await until(async () => (await p.text('#status')) === 'Waiting for game to start...', 'waiting again');
  assert.equal(await p.text('#history'), 'No moves yet');
  assert.equal(await p.page.locator('.piece').count(), 0);
});
