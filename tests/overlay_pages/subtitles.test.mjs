// The subtitles page: the address's style first, then the state's; the box
// colour; hidden 6 s after the last text; the driver's subtitle commands.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { createInterface } from 'node:readline';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { DRIVER, HEADLESS_CHROMIUM, MARKUP, startHarness, until } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h?.close());

const look = (page) => page.evaluate(() => {
  const box = document.getElementById('box');
  return { cls: box.className, bg: getComputedStyle(box).backgroundColor, text: box.textContent,
    visible: box.classList.contains('visible'), colour: getComputedStyle(box).color };
});

test('the address style shows first, then the state decides', async () => {
  await h.feed({ subtitle_style: 'default' });
  // The class when the first poll starts, before any answer can be drawn: the address's.
  const init = () => {
    const fetch = window.fetch;
    window.fetch = (...args) => {
      window.__classAtFirstPoll ??= document.getElementById('box')?.className;
      return fetch(...args);
    };
  };
  const p = await h.open('/subtitles?style=pink', { clock: true, init });
  assert.match(await p.page.evaluate(() => window.__classAtFirstPoll), /pink/);
  await until(async () => !(await look(p.page)).cls.includes('pink'), 'the state style');
  assert.match((await look(p.page)).cls, /default/);
  await h.feed({ subtitle_style: 'pink' });
  await p.page.clock.runFor(1000);
  await until(async () => (await look(p.page)).colour === 'rgb(255, 105, 180)', 'pink text');
});

test('a style that tries to end the script stays a string', async () => {
  // The browser sends < > and " encoded; the raw bytes are the server tests' part.
  for (const style of ['%22</script><script>window.__pwned=1</script>', "x'y\\z"]) {
    const p = await h.open('/subtitles?style=' + style);
    assert.equal(await p.page.evaluate(() => typeof INITIAL_STYLE), 'string');
    assert.equal(await p.page.evaluate(() => INITIAL_STYLE === new URL(location.href).search.slice('?style='.length)), true);
    assert.equal(await p.page.evaluate(() => window.__pwned), undefined);
    await p.page.context().close();
  }
});

test('box colour, text as text, hidden 6000 ms after the last text, equal stamps ignored', async () => {
  await h.feed({ subtitle_background: { enabled: true, opacity: 0.5, color: '#ff0000' } });
  await h.feed({ subtitle_text: MARKUP });
  const p = await h.open('/subtitles', { clock: true });
  await until(async () => (await look(p.page)).visible, 'the text shown');
  const shown = await look(p.page);
  assert.equal(shown.bg, 'rgba(255, 0, 0, 0.5)');
  assert.equal(shown.text, MARKUP);
  assert.equal(await p.page.locator('#box img').count(), 0);
  // Polled every second; the same answer changes nothing.
  const polls = p.requests('/subtitles/state');
  await p.page.clock.runFor(999);
  assert.equal(p.requests('/subtitles/state'), polls);
  await p.page.clock.runFor(1);
  await until(() => p.requests('/subtitles/state') === polls + 1, 'the next poll');
  await p.page.clock.runFor(4999);
  assert.ok((await look(p.page)).visible);
  await p.page.clock.runFor(1);
  await until(async () => !(await look(p.page)).visible, 'hidden after 6 s');
  // A disabled box draws nothing whatever the opacity.
  await h.feed({ subtitle_background: { enabled: false, opacity: 0.9, color: '#00ff00' } });
  await p.page.clock.runFor(1000);
  await until(async () => (await look(p.page)).bg === 'rgba(0, 255, 0, 0)', 'no box');
});

function freePort() {
  return new Promise((ok) => {
    const s = createServer().listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => ok(port)); });
  });
}

// The driver on a free overlay port with a home of its own, so no test reads
// or locks the files of the machine's user or of another suite running beside it.
async function startDriver() {
  const port = await freePort();
  const home = mkdtempSync(join(tmpdir(), 'corvane-overlay-'));
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config') };
  const driver = spawn(DRIVER, ['--overlay-port', String(port)], { stdio: ['pipe', 'pipe', 'ignore'], env });
  const replies = new Map();
  createInterface({ input: driver.stdout }).on('line', (l) => { const m = JSON.parse(l); if (m.id) replies.set(m.id, m); });
  const invoke = async (id, cmd, args) => {
    driver.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
    return until(() => replies.get(id), `the reply to ${cmd}`);
  };
  const stop = async () => {
    driver.stdin.end();
    await new Promise((r) => driver.once('exit', r));
    rmSync(home, { recursive: true, force: true });
  };
  return { port, invoke, stop };
}

test('through the driver: the subtitle commands and the address, then the page in Chromium', async () => {
  const { port, invoke, stop } = await startDriver();
  try {
    assert.deepEqual(await invoke(1, 'set_subtitle_style', { style: 'pink' }), { id: 1, ok: null });
    assert.deepEqual(await invoke(2, 'set_subtitle_background', { enabled: true, opacity: 0.4, color: '#ff0000' }), { id: 2, ok: null });
    assert.deepEqual(await invoke(3, 'get_overlay_server_url', {}), { id: 3, ok: `http://localhost:${port}/overlay` });
    const body = await until(async () => {
      try { return await (await fetch(`http://127.0.0.1:${port}/subtitles/state`)).text(); } catch { return null; }
    }, 'the server');
    assert.equal(body, '{"text":"","style":"pink","timestamp":0,"backgroundEnabled":true,"backgroundOpacity":0.4000000059604645,"backgroundColor":"#ff0000"}');
    const { chromium } = await import('playwright-core');
    const browser = await chromium.launch({ executablePath: HEADLESS_CHROMIUM, headless: true, args: ['--no-sandbox', '--headless'] });
    try {
      const page = await browser.newPage();
      await page.goto(`http://localhost:${port}/subtitles`);
      await until(() => page.evaluate(() => document.getElementById('box').classList.contains('pink')), 'the pink box', 30000);
      assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('box')).backgroundColor), 'rgba(255, 0, 0, 0.4)');
    } finally {
      await browser.close();
    }
  } finally {
    await stop();
  }
});

test('through the driver: /tasks/state and /timeline/state serve the task list and the timeline', async () => {
  const { port, invoke, stop } = await startDriver();
  const state = async (path) => until(async () => {
    try { return await (await fetch(`http://127.0.0.1:${port}${path}`)).json(); } catch { return null; }
  }, `the server's ${path}`);
  try {
    assert.equal((await invoke(1, 'get_overlay_server_url', {})).ok, `http://localhost:${port}/overlay`);
    assert.equal((await state('/timeline/state')).is_running, false);
    const project = (await invoke(2, 'create_project', { name: 'Stream', color: '#8b5cf6' })).ok;
    await invoke(3, 'add_task_to_project', { projectId: project.id, title: 'Intro' });
    const tasks = await state('/tasks/state');
    assert.equal(tasks.selected_project.name, 'Stream');
    assert.deepEqual(tasks.selected_project.tasks.map((t) => t.title), ['Intro']);
    assert.equal((await invoke(4, 'timeline_start', {})).ok.is_running, true);
    assert.equal((await state('/timeline/state')).is_running, true);
  } finally {
    await stop();
  }
});
