// A second start of the release corvane against its real window on a private
// display: whatever the second start's runtime folder (another one, or none, as
// under su, sudo -u or cron), it finds the running window, asks it to show
// itself and ends with 0; the first window runs on, shown.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { binaryPath, freshHome, startXvfb } from './harness.mjs';

// The ids of the shown windows titled "Corvane" (none: empty).
function shownWindows(display) {
  return new Promise((ok) => {
    execFile('xdotool', ['search', '--onlyvisible', '--name', '^Corvane$'], { env: { ...process.env, DISPLAY: display } },
      (_err, stdout) => ok(stdout.split('\n').filter(Boolean)));
  });
}

// A hang check: polls `condition` every 50 ms until `ms`.
async function waitFor(condition, ms, what) {
  const deadline = Date.now() + ms;
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error(`${what} within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function startCorvane(env) {
  const child = spawn(binaryPath('corvane'), [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  const run = { child, err: '' };
  child.stderr.on('data', (chunk) => { run.err += chunk; });
  run.ended = new Promise((ok) => child.once('exit', (code, signal) => ok({ code, signal })));
  // Once its stderr is closed, the web processes it started (which share it) have ended too.
  run.closed = new Promise((ok) => child.once('close', ok));
  return run;
}

test('a second start from another runtime folder, or none, shows the running window and leaves it running', { timeout: 180000 }, async () => {
  const { xvfb, display: displayPromise } = startXvfb();
  const xvfbEnded = new Promise((ok) => xvfb.once('close', ok));
  const display = await displayPromise;
  const { home, env: homeEnv, remove } = freshHome();
  const otherRuntime = mkdtempSync(join(tmpdir(), 'corvane-e2e-runtime-'));
  const base = { ...process.env, ...homeEnv, DISPLAY: display, CORVANE_LOG: 'info' };
  delete base.WAYLAND_DISPLAY;
  const first = startCorvane({ ...base, XDG_RUNTIME_DIR: home });
  try {
    await waitFor(async () => first.err.includes('Main window shown after GPU init delay'), 60000, 'the first window shown');
    await waitFor(async () => (await shownWindows(display)).length === 1, 10000, 'the first window mapped');
    const window = (await shownWindows(display))[0];

    const noRuntime = { ...base };
    delete noRuntime.XDG_RUNTIME_DIR;
    for (const [what, env] of [['another runtime folder', { ...base, XDG_RUNTIME_DIR: otherRuntime }], ['no runtime folder', noRuntime]]) {
      const second = startCorvane(env);
      let timer;
      const ended = await Promise.race([second.ended, new Promise((ok) => { timer = setTimeout(() => ok(null), 30000); })]);
      clearTimeout(timer);
      if (!ended) second.child.kill('SIGKILL');
      assert.deepEqual(ended, { code: 0, signal: null }, `${what}: ${second.err}`);
      assert.match(second.err, new RegExp(`Corvane is already running \\(PID ${first.child.pid}\\): asked it to show its window`), what);
      assert.doesNotMatch(second.err, /Killing zombie/, what);
    }
    await waitFor(async () => first.err.split('Another start asked for the window: shown and raised').length === 3, 10000,
      'both requests answered');
    assert.equal(first.child.exitCode, null, `the first window ended: ${first.err}`);
    assert.deepEqual(await shownWindows(display), [window], 'the first window is still the one shown');

    first.child.kill('SIGTERM');
    assert.deepEqual(await first.ended, { code: 0, signal: null }, first.err);
  } finally {
    if (first.child.exitCode === null && first.child.signalCode === null) first.child.kill('SIGKILL');
    await first.ended;
    await first.closed;
    xvfb.kill();
    await xvfbEnded;
    remove();
    rmSync(otherRuntime, { recursive: true, force: true });
  }
});
