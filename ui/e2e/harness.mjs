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
//     });
//     await app.waitForCall('get_scenes');           // every call is recorded: {cmd, args, time}
//     await app.emit('ptt-pressed');                 // back-end event to the page's listeners
//     await app.page.clock.runFor(15000);            // timers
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
  const server = await startServer();
  const base = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
  const contexts = [];

  async function open({ path = '/', answers = {}, clock, storage, viewport = { width: 1280, height: 800 } } = {}) {
    // Tests in a file run one after another; the previous test's page goes first.
    for (const c of contexts.splice(0)) await c.close().catch(() => {});
    const context = await browser.newContext({ viewport });
    contexts.push(context);
    const page = await context.newPage();
    const logs = [];
    const dialogs = [];
    const counts = new Map();
    page.on('console', (m) => logs.push(m.text()));
    page.on('pageerror', (e) => logs.push(`pageerror: ${e.message}`));
    page.on('dialog', (d) => { dialogs.push(d.message()); void d.accept(); });
    await page.exposeFunction('__harnessInvoke', async (cmd, args) => {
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
    await page.addInitScript(installFakeBridge, storage ?? null);
    if (clock !== undefined) {
      // Paused: fake time moves only when the test says so. Installed a little earlier,
      // since time flows between the two calls and pausing cannot go back.
      await page.clock.install({ time: clock - 5000 });
      await page.clock.pauseAt(clock);
    }
    await page.goto(base + path);

    const calls = async (cmd) => {
      const all = await page.evaluate(() => window.__fakeBridge.calls);
      return cmd ? all.filter((c) => c.cmd === cmd) : all;
    };
    return {
      page, logs, dialogs, answers,
      calls,
      names: async () => (await calls()).map((c) => c.cmd),
      emitted: () => page.evaluate(() => window.__fakeBridge.emitted),
      emit: (event, payload) => page.evaluate(([e, p]) => window.__fakeBridge.dispatch(e, p), [event, payload]),
      waitForCall: (cmd, count = 1) =>
        page.waitForFunction(([c, k]) => window.__fakeBridge.calls.filter((x) => x.cmd === c).length >= k, [cmd, count], { timeout: 10000 }),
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
