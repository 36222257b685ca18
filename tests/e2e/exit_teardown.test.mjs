// The end of the real window after a minute of use, as a user leaves it: OBS
// Studio connected with its password, every sidebar view visited, the window
// closed the way a window manager closes it (WM_DELETE_WINDOW). The process
// ends, every step after the exit steps that takes 20 ms or more is named in
// its log before the teardown's total, and no process the app or WebKit started
// is left. How long it takes is measured by `make bench` (the exit row).
// WebKitWebDriver starts the app through tools/record-exit.sh, which writes
// down how it ended.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { binaryPath, bridge, pageActions, runFile as run, waitFor } from './harness.mjs';
import { obsSession } from './real_obs.mjs';

const here = dirname(fileURLToPath(import.meta.url));


const read = (path) => { try { return readFileSync(path, 'utf8'); } catch { return ''; } };

// Every process now: pid, parent, name, whether it still runs (not a zombie).
function processes() {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = read(`/proc/${entry}/stat`);
    const close = stat.lastIndexOf(')');
    if (close < 0) continue;
    const [state, ppid] = stat.slice(close + 2).split(' ');
    out.push({ pid: Number(entry), ppid: Number(ppid), name: stat.slice(stat.indexOf('(') + 1, close), running: state !== 'Z' });
  }
  return out;
}

// The app (the product's executable with this test's record in its environment) and every process under it.
function appTree(record) {
  const all = processes();
  const exe = binaryPath('corvane-e2e');
  const app = all.find((p) => {
    try {
      return readlinkSync(`/proc/${p.pid}/exe`) === exe && read(`/proc/${p.pid}/environ`).includes(`CORVANE_E2E_EXIT=${record}\0`);
    } catch { return false; }
  });
  if (!app) return { app: null, under: [] };
  const under = [];
  const parents = new Set([app.pid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const p of all)
      if (parents.has(p.ppid) && !parents.has(p.pid)) { parents.add(p.pid); under.push(p); grew = true; }
  }
  return { app, under };
}

describe('closing the real window after a minute of use with OBS connected', () => {
  const folder = mkdtempSync(join(tmpdir(), 'corvane-e2e-teardown-'));
  const record = join(folder, 'exit');
  let obs;

  before(async () => {
    obs = obsSession({
      binary: join(here, 'tools/record-exit.sh'),
      env: { CORVANE_E2E_APP: binaryPath('corvane-e2e'), CORVANE_E2E_EXIT: record, CORVANE_LOG: 'corvane_pro_lib=info,corvane_pro_lib::commands=warn' },
    });
    await obs.open();
  }, { timeout: 120000 });
  after(async () => {
    await obs?.close();
    rmSync(folder, { recursive: true, force: true });
  }, { timeout: 60000 });

  test('the process ends, every late step named, no WebKit or other child process left', { timeout: 240000 }, async () => {
    const { driver, display } = obs;
    const began = Date.now();
    const invoke = (cmd, args = {}) => bridge(driver, `(api, c, a) => api.invoke(c, a)`, cmd, args);
    assert.deepEqual(await invoke('connect_obs', { config: { host: '127.0.0.1', port: obs.port, password: obs.password } }),
      { ok: true });
    const { click, textOf } = pageActions(() => driver);
    const labels = await driver.executeScript(
      'return [...document.querySelectorAll("a.nav-item")].map((a) => a.textContent.trim())');
    assert.ok(labels.length > 1, 'no sidebar');
    // The tour changes views inside one document: a new one means a click loaded the page anew.
    const documentBorn = () => driver.executeScript('return performance.timeOrigin');
    const born = await documentBorn();
    // Every view, then round again until a minute has gone.
    for (let round = 0; round === 0 || Date.now() - began < 60000; round++) {
      for (const label of labels) {
        await click(By.xpath(`//a[contains(@class, 'nav-item')][normalize-space(.)='${label}']`), label);
        await driver.wait(async () => (await textOf('a.nav-item[aria-current="page"]'))?.trim() === label, 30000,
          `${label} did not open`);
      }
    }
    assert.equal(await documentBorn(), born, 'a view change loaded the whole page');
    const { app, under } = appTree(record);
    assert.ok(app, 'the app process was not found');
    const webkit = under.filter((p) => p.name.startsWith('WebKit'));
    assert.ok(webkit.length >= 1, `no WebKit process under the app: ${JSON.stringify(under)}`);

    await run(binaryPath('wm-close'), ['Corvane'], { DISPLAY: display });
    await waitFor(() => existsSync(record), 30000, 'the app did not end');
    // The app ends its web process itself: gone (or a zombie) as its end is recorded.
    const running = () => processes().filter((p) => p.running && under.some((u) => u.pid === p.pid));
    const webLeft = running().filter((p) => p.name.startsWith('WebKitWeb'));
    const [status] = readFileSync(record, 'utf8').trim().split(' ').map(Number);
    const log = read(`${record}.log`);
    const tail = log.slice(-6000);
    assert.equal(status, 0, tail);

    // After the exit steps: only named steps, then the teardown's total, last.
    const lines = log.split('\n');
    const done = lines.findIndex((l) => l.includes('⏱️ Exit steps done in '));
    assert.ok(done >= 0, tail);
    // The shell's own lines (WebKit's processes write into the same log).
    const late = lines.slice(done + 1).filter((l) => /^\[\S+Z \S+\s+corvane_pro_lib\]/.test(l));
    assert.match(late.pop() ?? '', /⏱️ Teardown after the exit steps done in \d+ ms$/, tail);
    for (const line of late) assert.match(line, /⏱️ Exit step took \d+ ms: /, tail);
    assert.deepEqual(webLeft, [], 'the web process outlived the app');
    // The rest (WebKit's network process) end once they see the app gone.
    await waitFor(() => running().length === 0, 10000, 'every process the app or WebKit started gone');
  });
});
