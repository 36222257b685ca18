// Page test harness: the real overlay server (corvane-overlay-fixture) on a
// free port, its sources fed by the test, and the pages in Debian's Chromium.
//
//   const h = await startHarness();                 // one fixture and one browser per file
//   await h.feed({ source: 'chat', value: {...} });  // resolves once the fixture took it
//   const p = await h.open('/chat?dark=1', { clock: true, init: [recordTimers] });
//   p.requests('/chat/state')                        // how many times the page asked a path
//   await p.settled('/chat/state')                   // every such request answered (or failed)
//   await until(() => p.page.evaluate(...))          // wait for a state, never a time
//   await p.diagnose()                               // for a time-out: visibility, GPU process, the browser's log
//   h.actions                                        // action routes called: ['skip_song', ...]
//   await h.close();
//
// Outside addresses never leave the machine: the YouTube player script is a
// stub that records YT.Player calls (window.__yt), everything else is aborted.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const HERE = fileURLToPath(new URL('.', import.meta.url));
const FIXTURE = process.env.CORVANE_OVERLAY_FIXTURE ?? resolve(HERE, '../../build/bin/corvane-overlay-fixture');
export const WATCH_FIXTURE = process.env.CORVANE_WATCH_FIXTURE ?? resolve(HERE, '../../build/bin/corvane-watch-fixture');
export const DRIVER = process.env.CORVANE_DRIVER ?? resolve(HERE, '../../build/bin/corvane-driver');
// Debian's headless shell: the same engine as its Chromium, as the interface tests use.
export const HEADLESS_CHROMIUM = '/usr/lib/chromium/chromium-headless-shell';
const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'];

export const START = Date.parse('2026-06-01T12:00:00Z');

// What the browser's own log (all its processes write to it) says beyond the
// noise of a machine without D-Bus: GPU process exits, watchdog kills, crashes.
// The headless shell adds two start-up warnings of its own (no DRM device; a sandbox note).
const NOISE = /dbus|bluez|Floss|idle_linux|ScreenSaver|drmGetDevices2|InitializeSandbox\(\) called with multiple threads/;
const GPU_TROUBLE = /gpu|viz|watchdog|crash|exited|hung|context lost/i;
function browserLogLines(file) {
  let text = '';
  try { text = readFileSync(file, 'utf8'); } catch { return []; }
  return text.split('\n').filter((l) => l && !NOISE.test(l));
}

// The limits below are hang checks, not speed tests. A starved headless
// browser is slow in every step: at load 35 on six cores a click took up to
// 4 s and once more than 30 s, an answer drawn 6 s after the page opened.
const ACTION_LIMIT_MS = 120000;

// Polls `check` (async allowed) until it returns a truthy value; that value.
export async function until(check, what = 'the expected state', limit = 30000) {
  const deadline = Date.now() + limit;
  let last;
  for (;;) {
    last = await check();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// A stand-in for the YouTube IFrame API: records every call, lets tests fire events.
function youtubeStub() {
  return `
    window.__yt = { created: [], calls: [], player: null };
    window.YT = {
      PlayerState: { UNSTARTED: -1, ENDED: 0, PLAYING: 1, PAUSED: 2, BUFFERING: 3, CUED: 5 },
      Player: function (id, options) {
        window.__yt.created.push({ id, playerVars: options.playerVars });
        const call = (name) => (...args) => { window.__yt.calls.push([name, ...args]); };
        const p = { options };
        for (const n of ['loadVideoById', 'cueVideoById', 'playVideo', 'pauseVideo', 'stopVideo', 'setVolume']) p[n] = call(n);
        p.getVolume = () => 100;
        window.__yt.player = p;
        window.__yt.ready = () => options.events.onReady({ target: p });
        window.__yt.state = (s) => options.events.onStateChange({ target: p, data: s });
        window.__yt.error = (c) => options.events.onError({ target: p, data: c });
        return p;
      },
    };
    if (window.onYouTubeIframeAPIReady) window.onYouTubeIframeAPIReady();
  `;
}

// `fixture` and `args`: another server program speaking the same lines (WATCH_FIXTURE).
export async function startHarness({ fixture = FIXTURE, args = [] } = {}) {
  if (!existsSync(HEADLESS_CHROMIUM)) {
    throw new Error(`${HEADLESS_CHROMIUM} is missing: install the Debian package chromium-headless-shell (scripts/bootstrap)`);
  }
  const home = mkdtempSync(join(tmpdir(), 'corvane-overlay-pages-'));
  const child = spawn(fixture, args, {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config'), DISPLAY: '' },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const actions = [];
  const acks = new Map();
  let sent = 0;
  let portReady;
  const port = new Promise((r) => { portReady = r; });
  createInterface({ input: child.stdout }).on('line', (line) => {
    const m = JSON.parse(line);
    if (m.port) portReady(m.port);
    else if (m.action) actions.push(m.action);
    else if (m.ack) acks.get(m.ack)?.(m);
  });
  const serverPort = await port;
  const origin = `http://localhost:${serverPort}`;
  const browserLog = join(home, 'chromium.log');
  const launched = Date.now();
  const browser = await chromium.launch({ executablePath: join(HERE, 'headless-shell-logged.sh'), headless: true,
    env: { ...process.env, CORVANE_BROWSER_LOG: browserLog, CORVANE_HEADLESS_SHELL: HEADLESS_CHROMIUM }, args: CHROMIUM_ARGS });
  const contexts = [];

  function feed(line) {
    const n = ++sent;
    return new Promise((ok, fail) => {
      acks.set(n, (m) => (m.error ? fail(new Error(m.error)) : ok()));
      child.stdin.write(JSON.stringify(line) + '\n');
    });
  }

  async function open(path, { clock = false, host = 'localhost', viewport = { width: 1920, height: 1080 }, init } = {}) {
    const context = await browser.newContext({ viewport });
    contexts.push(context);
    const page = await context.newPage();
    page.setDefaultTimeout(ACTION_LIMIT_MS);
    const seen = [];
    const logs = [];
    page.on('request', (r) => seen.push(new URL(r.url())));
    const ended = [];
    for (const e of ['requestfinished', 'requestfailed']) page.on(e, (r) => ended.push(new URL(r.url())));
    page.on('console', (m) => logs.push(m.text()));
    page.on('pageerror', (e) => logs.push(`pageerror: ${e.message}`));
    await context.route((url) => url.hostname !== 'localhost' && url.hostname !== '127.0.0.1', (route) => {
      const url = route.request().url();
      if (url.startsWith('https://www.youtube.com/iframe_api'))
        return route.fulfill({ status: 200, contentType: 'text/javascript', body: youtubeStub() });
      return route.abort();
    });
    if (clock) {
      // Paused: the page's timers run only when the test moves the clock.
      // Installed well before the pause, since real time flows between the two
      // calls (more than a second on a loaded machine) and pausing cannot go back.
      await page.clock.install({ time: START + 1000 - 600000 });
      await page.clock.pauseAt(START + 1000);
    }
    // After the clock, so an init script sees the page's (fake) timers.
    for (const script of [countFetchesUnderWay, ...[init ?? []].flat()]) await page.addInitScript(script);
    await page.goto(`http://${host}:${serverPort}${path}`);
    const requests = (p) => seen.filter((u) => u.pathname === p && u.port === String(serverPort)).length;
    // Resolves once every request to `path` the page has made so far has been
    // answered or has failed. The page's own count decides: a fetch a timer made
    // inside clock.runFor can reach the 'request' event after runFor returns.
    const settled = (p) => until(async () => ended.filter((u) => u.pathname === p).length >= requests(p)
      && await page.evaluate((p) => !window.__underWay[p], p), `${p} answered`);
    const outside = () => seen.filter((u) => u.hostname !== 'localhost' && u.hostname !== '127.0.0.1').map(String);
    return { page, requests, settled, outside, logs, diagnose: () => diagnose(page),
      text: (sel) => page.locator(sel).first().textContent() };
  }

  // For a time-out's message: the page's visibility, the browser's view of
  // the GPU and the browser's log, so a page that got no frames says why.
  async function diagnose(page) {
    const said = [`${Date.now() - launched} ms after launch`];
    said.push(`visibility ${await page.evaluate(() => document.visibilityState).catch((e) => e.message)}`);
    try {
      const cdp = await browser.newBrowserCDPSession();
      const { gpu } = await cdp.send('SystemInfo.getInfo');
      await cdp.detach();
      const a = gpu.auxAttributes;
      said.push(`GPU process: ${a.processCrashCount} crashes, initialised in ${a.initializationTime} s, ${a.displayType}`);
    } catch (e) {
      said.push(`GPU info: ${e.message}`);
    }
    const lines = browserLogLines(browserLog);
    said.push(lines.length ? `the browser's log:\n${lines.slice(-30).join('\n')}` : 'the browser logged nothing');
    return said.join('; ');
  }

  async function close() {
    for (const c of contexts) await c.close().catch(() => {});
    await browser.close();
    // Beside the file's results: GPU trouble slows every page of this browser.
    const trouble = browserLogLines(browserLog).filter((l) => GPU_TROUBLE.test(l));
    if (trouble.length) process.stderr.write(`chromium (launched ${new Date(launched).toISOString()}):\n${trouble.join('\n')}\n`);
    child.stdin.end();
    await new Promise((r) => child.once('exit', r));
    rmSync(home, { recursive: true, force: true });
  }

  return { port: serverPort, origin, feed, open, close, actions };
}

// An init script: window.__underWay counts per path the page's fetches not yet
// answered (or failed).
function countFetchesUnderWay() {
  window.__underWay = {};
  const fetch = window.fetch;
  window.fetch = function (url, options) {
    const path = new URL(url instanceof Request ? url.url : url, location.href).pathname;
    window.__underWay[path] = (window.__underWay[path] ?? 0) + 1;
    const done = () => { window.__underWay[path] -= 1; };
    const answer = fetch.call(this, url, options);
    answer.then(done, done);
    return answer;
  };
}

// An init script: every setTimeout/setInterval the page asks for, in
// window.__timers as { kind, fn (the function's name), delay }.
export function recordTimers() {
  window.__timers = [];
  for (const kind of ['setTimeout', 'setInterval']) {
    const real = window[kind];
    window[kind] = function (fn, delay, ...rest) {
      window.__timers.push({ kind, fn: fn?.name ?? '', delay: delay ?? 0 });
      return real.call(this, fn, delay, ...rest);
    };
  }
}

// An init script: window.__fetches lists the page's fetch calls
// ("POST /music/skip"), window.__answered counts per path the answers the
// page has read as JSON. `drawn(page, path, n)` waits for the n-th answer
// and for the page's handling of it.
export function recordFetches() {
  window.__fetches = [];
  window.__answered = {};
  const fetch = window.fetch;
  window.fetch = function (url, options) {
    window.__fetches.push(`${options?.method ?? 'GET'} ${new URL(url, location.href).pathname}`);
    return fetch.call(this, url, options);
  };
  const json = Response.prototype.json;
  Response.prototype.json = function () {
    const path = new URL(this.url).pathname;
    return json.call(this).then((v) => { window.__answered[path] = (window.__answered[path] ?? 0) + 1; return v; });
  };
}
export async function drawn(page, path, n) {
  await until(() => page.evaluate(([path, n]) => (window.__answered[path] ?? 0) >= n, [path, n]), `answer ${n} of ${path}`);
  // The page's own continuation runs in the microtasks before the next task;
  // a message-channel task is one the paused clock does not hold back.
  await page.evaluate(() => new Promise((r) => {
    const c = new MessageChannel();
    c.port1.onmessage = () => r();
    c.port2.postMessage(0);
  }));
}

// Markup a viewer might send: must come out as text.
export const MARKUP = '<img src=x onerror="window.__pwned=1">';
