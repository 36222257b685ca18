// Twitch sign-in end to end: the headless driver against the fake Helix and
// authorize server, with Debian's Chromium as the browser. Runs inside the
// suite's private network namespace (the callback ports are fixed).
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser } from './harness.mjs';
import { bin, lines, startFakeTwitch } from './fake_twitch.mjs';

const cleanups = [];
after(async () => {
  for (const c of cleanups.reverse()) await c();
});

async function startFake(args = []) {
  const fake = await startFakeTwitch(args);
  cleanups.push(() => fake.close());
  return fake;
}

function startDriver(fake, settings) {
  const root = mkdtempSync(join(tmpdir(), 'corvane-twitch-'));
  const env = { ...process.env, HOME: join(root, 'home'), XDG_DATA_HOME: join(root, 'data'),
                XDG_CONFIG_HOME: join(root, 'config'), CORVANE_LOG: 'debug' };
  delete env.DISPLAY;
  if (settings) {
    mkdirSync(join(root, 'data', 'corvane'), { recursive: true });
    writeFileSync(join(root, 'data', 'corvane', 'settings.json'), JSON.stringify(settings));
  }
  const driver = spawn(bin('corvane-driver'),
    ['--endpoint', `twitch_auth=${fake.auth}`, '--endpoint', `twitch_helix=${fake.helix}`, '--record-opened'],
    { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  driver.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((ok) => driver.on('exit', ok));
  const next = lines(driver);
  let id = 0;
  const all = [];
  // A sign-in still waiting for its browser would keep the driver for two minutes.
  cleanups.push(async () => { driver.kill(); await exited; rmSync(root, { recursive: true, force: true }); });
  return {
    next,
    stderr: () => stderr,
    all,
    send(cmd, args = {}) {
      const n = ++id;
      driver.stdin.write(JSON.stringify({ id: n, cmd, args }) + '\n');
      return next((l) => JSON.parse(l).id === n).then((l) => { all.push(l); return JSON.parse(l); });
    },
    async close() { driver.stdin.end(); await exited; },
  };
}

const signedIn = { connected: true, authenticated: true, user_id: '1', user_name: 'Amy', channel_id: '1',
                   broadcaster_type: 'affiliate' };

async function browserPage() {
  const browser = await launchBrowser();
  cleanups.push(() => browser.close());
  return browser.newPage();
}

test('connect_twitch: the browser is sent to the authorize page and comes back signed in', async () => {
  const fake = await startFake();
  const driver = startDriver(fake);
  const reply = driver.send('connect_twitch');
  const opened = JSON.parse(await driver.next((l) => l.startsWith('{"opened"'))).opened;
  assert.ok(opened.startsWith(`${fake.auth}/oauth2/authorize?client_id=`), opened);

  const page = await browserPage();
  const completions = [];
  page.on('request', (r) => { if (r.url().includes('/complete?')) completions.push(r.url()); });
  await page.goto(opened);
  assert.match(page.url(), /^http:\/\/localhost:17849\/auth\/callback$/);  // the fragment left the history
  assert.deepEqual((await reply).ok, signedIn);
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Connected!');
  assert.equal(await page.textContent('#substatus'), 'You can close this window.');
  assert.equal(completions.length, 1);

  assert.deepEqual((await driver.send('get_twitch_status')).ok, signedIn);
  await driver.close();
  const log = driver.stderr();
  assert.match(log, /Extracted token \(length: 3\)/);
  for (const text of [log, ...driver.all]) assert.doesNotMatch(text, /\btok\b/);
});

test('a denied authorization shows the failure and sends nothing back', async () => {
  const fake = await startFake(['--deny']);
  const driver = startDriver(fake);
  driver.send('connect_twitch').catch(() => {});  // still waiting for a token when the driver is stopped
  const opened = JSON.parse(await driver.next((l) => l.startsWith('{"opened"'))).opened;
  const page = await browserPage();
  const completions = [];
  page.on('request', (r) => { if (r.url().includes('/complete?')) completions.push(r.url()); });
  await page.goto(opened);
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Authorization Failed');
  assert.equal(await page.textContent('#substatus'), 'The user denied you access');
  assert.equal(await page.getAttribute('#status', 'class'), 'message error');
  assert.equal(completions.length, 0);
});

test('a saved sign-in is restored, queried and signed out, each line after the previous reply', async () => {
  const fake = await startFake();
  const driver = startDriver(fake, { twitch: { access_token: 'tok', user_id: '1', user_name: 'Amy' } });
  assert.deepEqual((await driver.send('restore_twitch')).ok, { ...signedIn, channel_id: null });
  assert.deepEqual((await driver.send('get_stream_info')).ok,
    { is_live: true, viewer_count: 5, title: 'T', game_name: 'G', started_at: '2024-01-01T00:00:00Z' });
  assert.equal((await driver.send('set_stream_delay', { delaySeconds: 901 })).err,
    'Stream delay cannot exceed 900 seconds (15 minutes)');
  assert.equal((await driver.send('disconnect_twitch')).ok, true);
  assert.deepEqual((await driver.send('get_twitch_status')).ok,
    { connected: false, authenticated: false, user_id: null, user_name: null, channel_id: null, broadcaster_type: null });
  const seen = (await fake.requests()).map((r) => ({
    method: r.method, path: r.path, query: r.query,
    auth: r.headers.find(([k]) => k.toLowerCase() === 'authorization')?.[1],
  }));
  assert.deepEqual(seen, [
    { method: 'GET', path: '/helix/users', query: '', auth: 'Bearer tok' },
    { method: 'GET', path: '/helix/streams', query: 'user_id=1', auth: 'Bearer tok' },
  ]);
  await driver.close();
  for (const text of [driver.stderr(), ...driver.all]) assert.doesNotMatch(text, /\btok\b/);
});
