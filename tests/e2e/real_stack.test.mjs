// The whole product in the real window: the Corvane back end, the built-in
// interface, the bridge between them. A throw-away home keeps the user's files out.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { By, until } from 'selenium-webdriver';
import { bridge, freshHome, saveScreenshot, start } from './harness.mjs';

describe('the product in a driven window', () => {
  const { home, env, remove } = freshHome();

  let driver;
  let stop;
  // Stands in for OBS: counts the back end's connection attempts and hangs up on them.
  const obsConnections = [];
  const fakeObs = createServer((socket) => {
    obsConnections.push(Date.now());
    socket.destroy();
  });

  before(async () => {
    await new Promise((ok) => fakeObs.listen(0, '127.0.0.1', ok));
    const obsConfig = { host: '127.0.0.1', port: fakeObs.address().port, password: null };
    mkdirSync(join(home, '.corvane'), { recursive: true });
    writeFileSync(join(home, '.corvane', 'obs_config.json'), JSON.stringify(obsConfig));
    ({ driver, stop } = await start({ app: 'corvane-e2e', env }));
  });

  after(async () => {
    await stop?.();
    fakeObs.close();
    remove();
  });

  const indicatorClass = (label) =>
    driver.findElement(By.css(`.status-header [data-indicator="${label}"]`)).getAttribute('class');

  test('the Dashboard renders with the sidebar and the status header', async () => {
    const heading = await driver.wait(until.elementLocated(By.css('h1.view-title')), 15000);
    assert.equal(await heading.getText(), 'Dashboard');
    const labels = await Promise.all((await driver.findElements(By.css('.sidebar .nav-item'))).map((e) => e.getText()));
    for (const label of ['Dashboard', 'OBS Studio', 'Smart Lights', 'Help', 'Settings']) assert.ok(labels.includes(label), label);
    const active = await driver.findElements(By.css('.sidebar .nav-item.active'));
    assert.deepEqual(await Promise.all(active.map((e) => e.getText())), ['Dashboard']);
    for (const label of ['OBS', 'Twitch', 'YouTube', 'Hue']) await driver.findElement(By.css(`.status-header [data-indicator="${label}"]`));
  });

  test('a command answers from the real back end', async () => {
    assert.deepEqual(await bridge(driver, '(api) => api.invoke("greet", { name: "x" })'), { ok: 'Hello, x! Welcome to Vessrin Pro!' });
  });

  test('the voice command list answers from the page', async () => {
    const reply = await bridge(driver, '(api) => api.invoke("get_voice_commands", {})');
    assert.equal(reply.ok?.length, 5, JSON.stringify(reply));
    assert.deepEqual(reply.ok[1], { id: '2', trigger: 'go live', action: 'Start streaming', enabled: true });
  });

  test('500 invokes sent at once from the page are each answered, right', async () => {
    const got = await bridge(driver, `(api) => {
      const calls = [
        ['greet', { name: 'Ada' }, true],
        ['greet', { name: 7 }, false],
        ['no_such_command', {}, false],
        ['get_action_history', { limit: 3 }, true],
        ['get_action_history', { limit: 'x' }, false],
        ['get_obs_status', {}, true],
        ['get_scenes', {}, false],
      ];
      const settled = new Array(500).fill(0);
      const wrong = [];
      return Promise.all(Array.from({ length: 500 }, (_, i) => {
        const [cmd, args, ok] = calls[i % calls.length];
        const record = (succeeded, value) => {
          settled[i] += 1;
          if (succeeded !== ok) wrong.push([i, cmd, value]);
        };
        return api.invoke(cmd, args).then((v) => record(true, v), (e) => record(false, e));
      })).then(() => ({ wrong, settledOnce: settled.every((n) => n === 1) }));
    }`);
    assert.deepEqual(got, { ok: { wrong: [], settledOnce: true } });
  });

  test('an invoke whose arguments nest deeper than 128 levels is refused', async () => {
    const got = await bridge(driver, `(api) => {
      let name = 'x';
      for (let i = 0; i < 5000; i++) name = [name];
      return api.invoke('greet', { name });
    }`);
    assert.deepEqual(got, { err: 'invoke arguments nest deeper than 128 levels' });
  });

  test('the chat games answer the window: a chess move and the word game', async () => {
    const got = await bridge(driver, `async (api) => {
      await api.invoke('start_chess_game', {});
      const moved = await api.invoke('submit_chess_move', { moveNotation: 'Nf3', userName: 'Streamer' });
      const refused = await api.invoke('submit_chess_move', { moveNotation: 'e7e4', userName: 'amy' }).catch((e) => e);
      const word = await api.invoke('start_wordle_game', {});
      const board = await api.invoke('get_leaderboard', {});
      return { turn: moved.current_turn, last: moved.move_history[0].to, refused,
               target: word.target_word, status: word.status, board };
    }`);
    assert.deepEqual(got, { ok: { turn: 'Black', last: { file: 5, rank: 2 }, refused: 'Invalid pawn move',
                                  target: '', status: 'InProgress', board: [] } });
  });

  test('the header status command round-trips and the header shows its not-connected reply', async () => {
    const status = await bridge(driver, '(api) => api.invoke("get_hue_status", {})');
    assert.deepEqual(status, { ok: { connected: false, bridge_ip: null, lights_count: 0, rooms_count: 0 } });
    assert.doesNotMatch(await indicatorClass('Hue'), /\bconnected\b/);
    assert.equal((await driver.findElements(By.css('.status-header .badge-live'))).length, 0);
  });

  test('the start-up restore reads the saved OBS address, tries it, and the header shows OBS unconnected', async () => {
    await driver.wait(async () => obsConnections.length > 0, 15000, 'the back end never tried the saved OBS address');
    const obs = await bridge(driver, '(api) => api.invoke("get_obs_status", {})');
    assert.equal(obs.ok?.connected, false, JSON.stringify(obs));
    assert.doesNotMatch(await indicatorClass('OBS'), /\bconnected\b/);
  });

  test('screenshot of the Dashboard in the real window', async () => {
    // Fonts loaded and every animation that ends (the fade-in) ended.
    await driver.wait(() => driver.executeScript(`return document.fonts.status === 'loaded' &&
      document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().endTime === Infinity)`), 30000);
    const png = await saveScreenshot(driver, 'dashboard-real-window');
    assert.ok(png.length > 10000, `screenshot is ${png.length} bytes`);
  });
});

// The same request, with the same --automation argument, to the release executable.
test('the release corvane refuses to be driven', async () => {
  const { home, env, remove } = freshHome();
  try {
    // The suite's own network namespace holds its instance name: a Corvane the user runs is not asked to show instead.
    await assert.rejects(start({ app: 'corvane', env: { ...env, XDG_RUNTIME_DIR: home } }), /Failed to match capabilities/);
  } finally {
    remove();
  }
});
