// The timers, the chat games, the games hub and the three overlay routes in the
// real window against the real back end: the timers' copy button reaches the X
// clipboard, a chess move clicked on the board is played by the back end, and
// each route is saved as a picture to look at.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { By } from 'selenium-webdriver';
import { bridge, freshHome, pageActions, saveScreenshot, start, viewSettled } from './harness.mjs';

const step = { timeout: 30000 };

function readClipboard(display) {
  return new Promise((ok, fail) => {
    execFile('xclip', ['-o', '-selection', 'clipboard'], { env: { ...process.env, DISPLAY: display }, timeout: 5000 },
      (err, stdout, stderr) => (err ? fail(new Error(`xclip: ${stderr || err.message}`)) : ok(stdout)));
  });
}

describe('timers and games in the real window', () => {
  const home = freshHome();
  let driver;
  let stop;
  let display;

  before(async () => {
    ({ driver, stop, display } = await start({ app: 'corvane-e2e', env: home.env }));
  }, { timeout: 60000 });

  after(async () => {
    await stop?.();
    home.remove();
  });

  const { retrying, click, textOf, goTo } = pageActions(() => driver);
  const waitText = (selector, text, ms = 10000) =>
    driver.wait(async () => (await textOf(selector)) === text, ms, `${selector} never read ${JSON.stringify(text)}`);
  // The overlay routes are opened inside the window, as the app's router does.
  const route = (path) => driver.executeScript(
    'history.pushState({}, "", arguments[0]); window.dispatchEvent(new PopStateEvent("popstate"));', path);
  const settled = () => viewSettled(driver);
  const picture = async (name) => {
    await settled();
    await saveScreenshot(driver, name);
  };

  test('"/timers": a running countdown, and "Copy URL" puts the page address on the X clipboard', step, async () => {
    await goTo('Timers', 'Timers & Countdowns');
    await click(By.xpath("//button[normalize-space(.)='Add Timer']"), 'Add Timer');
    await retrying(async () => {
      const name = await driver.findElement(By.css('[role="dialog"] input[aria-label="Timer Name"]'));
      await name.sendKeys('Stream Starting');
    }, 'type the name');
    await click(By.xpath("//*[@role='dialog']//button[normalize-space(.)='Create Timer']"), 'Create Timer');
    await click(By.xpath("//div[contains(@class,'timer-card')]//button[normalize-space(.)='Start']"), 'Start');
    await waitText('[data-testid="stat-running"]', '1');
    await click(By.css('button[title="Copy URL"]'), 'Copy URL');
    await driver.wait(async () => (await driver.executeScript(
      'return document.querySelector(\'button[title="Copy URL"]\').dataset.copied')) === 'true', 5000, 'the button never showed it copied');
    assert.equal(await readClipboard(display), 'http://localhost:9876/timers');
    await picture('timers-real-window');
    const stored = await bridge(driver, '(api) => api.invoke("load_timers", {})');
    assert.equal(stored.ok?.[0]?.name, 'Stream Starting', JSON.stringify(stored));
    assert.equal(stored.ok[0].isRunning, true);
  });

  test('"/timers-overlay" shows the running timer on a transparent page', step, async () => {
    await route('/timers-overlay');
    await waitText('.tov-label', 'STREAM STARTING');
    assert.equal(await driver.executeScript('return getComputedStyle(document.body).backgroundColor'), 'rgba(0, 0, 0, 0)');
    await picture('timers-overlay-real-window');
    await route('/');
    await waitText('h1.view-title', 'Dashboard');
  });

  test('"/games" and a chess move clicked on the board, played by the back end', step, async () => {
    await goTo('Games', 'Stream Games');
    await picture('games-hub-real-window');
    await click(By.css('[data-game="chess"]'), 'the chess card');
    await waitText('h1.view-title', 'Chat Chess');
    const started = await bridge(driver, '(api) => api.invoke("start_chess_game", {})');
    assert.equal(started.ok?.status, 'InProgress', JSON.stringify(started));
    await waitText('[data-testid="game-status"]', 'In Progress');
    await click(By.css('[data-square="e2"]'), 'e2');
    await driver.wait(async () => (await driver.executeScript(
      'return document.querySelector(\'[data-square="e2"]\').dataset.selected')) === 'true', 5000, 'e2 was not selected');
    await click(By.css('[data-square="e4"]'), 'e4');
    await waitText('[data-testid="recent-moves"] .game-mono', 'e2e4 (Streamer)');
    const glyph = await textOf('[data-square="e4"] .chess-piece');
    assert.equal(glyph, '♟\uFE0E');
    await picture('chess-real-window');
    // Chat's turn now: a click only says so.
    await click(By.css('[data-square="d2"]'), 'd2');
    await waitText('[data-testid="chess-message"]', "It's chat's turn!");
  });

  test('"/games/word-rush" with a game and a guess, and "/wordle-overlay"', step, async () => {
    const game = await bridge(driver, `async (api) => {
      await api.invoke('start_wordle_game', {});
      return api.invoke('submit_wordle_guess', { word: 'crane', userName: 'ana' }).catch((e) => ({ refused: e }));
    }`);
    assert.ok(game.ok, JSON.stringify(game));
    await goTo('Games', 'Stream Games');
    await click(By.css('[data-game="word-rush"]'), 'the Ruru Vudo card');
    await waitText('h1.view-title', 'Ruru Vudo');
    await waitText('[data-testid="game-status"]', 'In Progress');
    await picture('wordrush-real-window');
    await route('/wordle-overlay');
    await driver.wait(async () => /^Guess \d\/6$/.test((await textOf('[data-testid="overlay-status"]')) ?? ''), 10000, 'the overlay shows no game');
    await picture('wordle-overlay-real-window');
  });

  test('"/subtitles?style=mono" shows an emitted text as a green caption', step, async () => {
    await route('/subtitles?style=mono');
    // The overlay's code arrives on the visit; a text sent before it listens is not shown.
    await driver.wait(async () => (await textOf('[data-testid="subtitles-overlay"][data-listening]')) !== null, 10000,
      'the subtitles overlay does not listen');
    const sent = await bridge(driver, '(api) => api.emit("subtitle-text", "Welcome to the stream!")');
    assert.ok(!('err' in sent), JSON.stringify(sent));
    await waitText('[data-testid="subtitle-caption"]', 'Welcome to the stream!');
    assert.equal(await driver.executeScript(
      'return getComputedStyle(document.querySelector(\'[data-testid="subtitle-caption"]\')).color'), 'rgb(0, 255, 0)');
    await driver.wait(() => driver.executeScript('return document.getAnimations().every((a) => a.playState !== "running")'), 5000);
    // The caption hides 6 s after its text: the picture is taken at once, the caption checked after it.
    // WebKit takes a picture at its next paint, and a still page paints no more: a 1-pixel dot keeps it painting.
    await driver.executeScript(`const dot = document.createElement('div');
      dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none';
      document.body.appendChild(dot);
      let n = 0;
      const step = () => { dot.style.background = (n++ % 2) ? 'rgba(0,0,0,0.01)' : 'rgba(0,0,0,0.02)'; if (dot.isConnected) requestAnimationFrame(step); };
      requestAnimationFrame(step);
      setTimeout(() => dot.remove(), 3000);`);
    await saveScreenshot(driver, 'subtitles-real-window');
    assert.notEqual(await textOf('[data-testid="subtitle-caption"]'), null, 'the caption hid before the picture');
  });
});
