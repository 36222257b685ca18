// Interface test harness: the built dist/ in Debian's Chromium, behind a fake bridge.
//
//   import { after, before, test } from 'node:test';
//   import { startHarness } from './harness.mjs';
//   let h; before(async () => { h = await startHarness(); }); after(() => h.close());
//   test('x', async () => {
//     const app = await h.open({
//       path: '/',                                   // address to load
//       answers: {                                   // per-test command script
//         get_scenes: [{ name: 'Live', is_active: true }],   // resolve with JSON
//         hue_restore: { reject: 'no bridge' },              // reject with a text
//         get_stream_info: (args, n) => ({ is_live: n > 0 }), // computed; n = earlier calls of it
//       },
//       clock: Date.parse("2026-01-01T12:00:00Z"),   // page.clock, paused at that time (optional)
//       storage: { 'corvane-settings': '{...}' },    // local storage before the page loads (optional)
//       permissions: ['clipboard-read', 'clipboard-write'],  // granted to the app's origin (optional)
//       init: [INIT.seededRandom(7), INIT.recordWindowOpen],  // scripts run before the page's own (optional)
//     });
//     app.blocked                                    // addresses of other hosts, refused (nothing outside loads)
//     await app.opened() / await app.spoken()        // window.open and speechSynthesis records (INIT recorders)
//     const overlay = await app.openPage('/x')       // a second page in the same context (storage, channels)
//     await app.waitForCall('get_scenes');           // every call is recorded: {cmd, args, time}
//     await app.emit('ptt-pressed');                 // back-end event to the page's listeners
//     await app.page.clock.runFor(15000);            // timers
//     await app.goToDashboard()                      // leave a view once its clean-ups have run
//     app.logs / app.dialogs                         // console lines, alert texts
//   });
//
// A command the script does not name rejects with "Command <name> not found", as the real
// bridge does. A function answer may return { reject: text } or a promise (see `deferred`
// for an answer the test releases by hand). New views: one file e2e/<view>.test.mjs each.
import { createServer } from 'node:http';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const DIST = resolve(fileURLToPath(new URL('../dist', import.meta.url)));
export const OUTPUT_DIR = resolve(fileURLToPath(new URL('../test-output', import.meta.url)));

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.png': 'image/png', '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.woff': 'font/woff', '.json': 'application/json',
};

// The app's own asset rules: the path, then path.html, then path/index.html, else the entry page.
function resolveAsset(urlPath) {
  let p = decodeURIComponent(urlPath.split('?')[0]).replace(/\/$/, '').replace(/^\//, '');
  if (p === '') p = 'index.html';
  for (const candidate of [p, `${p}.html`, `${p}/index.html`]) {
    const file = normalize(join(DIST, candidate));
    if (file.startsWith(DIST) && existsSync(file) && statSync(file).isFile()) return file;
  }
  return join(DIST, 'index.html');
}

function startServer() {
  const server = createServer((req, res) => {
    const file = resolveAsset(req.url ?? '/');
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

// Debian's headless shell: the same engine as its Chromium without the desktop browser around
// it (Playwright's own default for headless runs); these tests take about 40% less CPU in it.
export const HEADLESS_CHROMIUM = '/usr/lib/chromium/chromium-headless-shell';
const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// Runs in the page before any of its scripts.
function installFakeBridge(storage) {
  if (storage) for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
  const state = { calls: [], emitted: [], listeners: new Map(), nextId: 1 };
  window.__fakeBridge = state;
  const dispatch = (event, payload) => {
    for (const [id, l] of [...state.listeners]) if (l.event === event) l.handler({ event, id, payload });
  };
  state.dispatch = dispatch;
  window.__CORVANE__ = {
    invoke(cmd, args = {}) {
      const copy = JSON.parse(JSON.stringify(args ?? {}));
      state.calls.push({ cmd, args: copy, time: Date.now() });
      return window.__harnessInvoke(cmd, copy).then((r) => (r.ok ? r.value : Promise.reject(r.error)));
    },
    listen(event, handler) {
      const id = state.nextId++;
      state.listeners.set(id, { event, handler });
      return Promise.resolve(id);
    },
    unlisten(_event, id) {
      state.listeners.delete(id);
      return Promise.resolve();
    },
    emit(event, payload) {
      state.emitted.push({ event, payload });
      dispatch(event, payload);
      return Promise.resolve();
    },
  };
}

export async function startHarness() {
  if (!existsSync(join(DIST, 'index.html'))) throw new Error('dist/ is missing: run `npm run build` first');
  if (!existsSync(HEADLESS_CHROMIUM)) {
    throw new Error(`${HEADLESS_CHROMIUM} is missing: install the Debian package chromium-headless-shell (scripts/bootstrap)`);
  }
  const server = await startServer();
  const base = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({ executablePath: HEADLESS_CHROMIUM, headless: true, args: CHROMIUM_ARGS });
  const contexts = [];

  async function open({
    path = '/', answers = {}, clock, storage, viewport = { width: 1280, height: 800 }, permissions = [], init,
  } = {}) {
    // Tests in a file run one after another; the previous test's page goes first.
    for (const c of contexts.splice(0)) await c.close().catch(() => {});
    const context = await browser.newContext({ viewport });
    contexts.push(context);
    if (permissions.length) await context.grantPermissions(permissions, { origin: base });
    // Nothing outside may load: every other host is refused and listed.
    const blocked = [];
    await context.route('**/*', (route) => {
      const url = route.request().url();
      if (new URL(url).hostname === '127.0.0.1') return route.continue();
      blocked.push(url);
      return route.abort('blockedbyclient');
    });
    const counts = new Map();
    await context.exposeFunction('__harnessInvoke', async (cmd, args) => {
      const n = counts.get(cmd) ?? 0;
      counts.set(cmd, n + 1);
      if (!(cmd in answers)) return { ok: false, error: `Command ${cmd} not found` };
      let a = answers[cmd];
      try {
        if (typeof a === 'function') a = await a(args, n);
      } catch (e) {
        return { ok: false, error: String(e) };
      }
      if (a && typeof a === 'object' && 'reject' in a && Object.keys(a).length === 1) return { ok: false, error: a.reject };
      return { ok: true, value: a === undefined ? null : a };
    });
    for (const script of [init ?? []].flat()) await context.addInitScript(script);
    await context.addInitScript(installFakeBridge, storage ?? null);
    if (clock !== undefined) {
      // Paused: fake time moves only when the test says so. Installed well before,
      // since time flows between the two calls (seconds on a loaded machine) and
      // pausing cannot go back.
      await context.clock.install({ time: clock - 600000 });
      await context.clock.pauseAt(clock);
    }

    // Each page of the context has its own bridge and records; the answers are shared.
    async function attach(page, at) {
      const logs = [];
      const dialogs = [];
      page.on('console', (m) => logs.push(m.text()));
      page.on('pageerror', (e) => logs.push(`pageerror: ${e.message}`));
      page.on('dialog', (d) => { dialogs.push(d.message()); void d.accept(); });
      await page.goto(base + at);
      // A view other than the Dashboard arrives in a chunk of its own after the load.
      await page.waitForFunction(() => !document.querySelector('[data-view-loading]'), null, { timeout: 10000 });
      const calls = async (cmd) => {
        const all = await page.evaluate(() => window.__fakeBridge.calls);
        return cmd ? all.filter((c) => c.cmd === cmd) : all;
      };
      return {
        page, logs, dialogs, answers, blocked,
        calls,
        names: async () => (await calls()).map((c) => c.cmd),
        emitted: () => page.evaluate(() => window.__fakeBridge.emitted),
        emit: (event, payload) => page.evaluate(([e, p]) => window.__fakeBridge.dispatch(e, p), [event, payload]),
        // What the INIT recorders saw (empty when the test did not install them).
        opened: () => page.evaluate(() => window.__harnessOpened ?? []),
        spoken: () => page.evaluate(() => window.__harnessSpoken ?? []),
        openPage: (other) => context.newPage().then((p) => attach(p, other)),
        waitForCall: (cmd, count = 1) =>
          page.waitForFunction(([c, k]) => window.__fakeBridge.calls.filter((x) => x.cmd === c).length >= k, [cmd, count], { timeout: 10000 }),
        // The router navigates in a transition: the old view's clean-ups run a little after the
        // Dashboard heading shows, and before the Dashboard's own first call (restore_twitch).
        goToDashboard: async () => {
          const n = (await calls('restore_twitch')).length;
          await page.getByRole('link', { name: 'Dashboard' }).click();
          await page.waitForFunction((k) => window.__fakeBridge.calls.filter((x) => x.cmd === 'restore_twitch').length > k, n, { timeout: 10000 });
        },
        waitForListener: (event) =>
          page.waitForFunction((e) => [...window.__fakeBridge.listeners.values()].some((l) => l.event === e), event, { timeout: 10000 }),
        waitForLog: async (prefix) => {
          const deadline = Date.now() + 10000;
          while (!logs.some((l) => l.startsWith(prefix))) {
            if (Date.now() > deadline) throw new Error(`no log line starting with ${JSON.stringify(prefix)}; got:\n${logs.join('\n')}`);
            await new Promise((r) => setTimeout(r, 20));
          }
        },
      };
    }
    return attach(await context.newPage(), path);
  }

  return {
    open,
    base,
    async close() {
      for (const c of contexts.splice(0)) await c.close().catch(() => {});
      await browser.close();
      await new Promise((r) => server.close(r));
    },
  };
}

/** A promise with its resolve/reject handles, for answers a test releases by hand. */
export function deferred() {
  let resolve, reject;
  const promise = new Promise((a, b) => { resolve = a; reject = b; });
  return { promise, resolve, reject };
}

// Scripts for `init`, run in every page of the context before its own scripts.
export const INIT = {
  /** Math.random from a fixed seed (mulberry32), so shuffles and ids repeat. */
  seededRandom: (seed) => ({
    content: `(() => { let a = ${Number(seed) >>> 0};
      Math.random = () => { a = (a + 0x6D2B79F5) >>> 0; let t = a;
        t = Math.imul(t ^ (t >>> 15), t | 1); t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296; }; })();`,
  }),
  /** window.open records its arguments in window.__harnessOpened and opens nothing. */
  recordWindowOpen: {
    content: `window.__harnessOpened = [];
      window.open = (url, target, features) => { window.__harnessOpened.push({ url: String(url ?? ''), target, features }); return null; };`,
  },
  /** A speechSynthesis that records what it is asked to say in window.__harnessSpoken. */
  recordSpeech: {
    content: `window.__harnessSpoken = [];
      window.SpeechSynthesisUtterance = class { constructor(text) { this.text = text; this.rate = 1; this.pitch = 1; this.volume = 1; this.voice = null; } };
      Object.defineProperty(window, 'speechSynthesis', { configurable: true, value: {
        speaking: false, pending: false, paused: false,
        speak(u) { window.__harnessSpoken.push({ text: u.text, rate: u.rate, pitch: u.pitch, volume: u.volume, voice: u.voice && u.voice.name });
                   setTimeout(() => { if (u.onend) u.onend({}); }, 0); },
        cancel() {}, pause() {}, resume() {}, getVoices() { return []; },
        addEventListener() {}, removeEventListener() {},
      } });`,
  },
  /** No speechSynthesis at all, as in a WebKitGTK without it. */
  noSpeech: { content: `delete Window.prototype.speechSynthesis; delete window.speechSynthesis; delete window.SpeechSynthesisUtterance;` },
};
