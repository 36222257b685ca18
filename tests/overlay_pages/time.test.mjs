// The timers and timeline pages.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { START, startHarness, until } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h?.close());

const timer = (extra) => ({ name: 'T', type: 'countdown', duration: 0, remaining: 0, isRunning: false, startedAt: null,
  elapsedAtPause: 0, color: '#ff0000', showLabel: true, ...extra });
const cards = (p) => p.page.evaluate(() => [...document.querySelectorAll('.card')].map((c) => ({
  time: c.querySelector('.time').textContent, note: c.querySelector('.up, .paused')?.textContent ?? '',
  pulse: c.classList.contains('pulse'), left: c.style.left, top: c.style.top })));

test('timers: time texts, notes, pulse and position', async () => {
  const now = START + 1000;  // where the paused clock stands
  await h.feed({ timers: JSON.stringify([
    timer({ remaining: 90061 }), timer({ type: 'timer', remaining: 3600 }), timer({ remaining: 59, position: { x: 300, y: 20 } }),
    timer({ remaining: 0 }), timer({ type: 'timer', remaining: 0 }),
    timer({ duration: 300, elapsedAtPause: 295, isRunning: true, startedAt: now - 1000 }),
  ]) });
  const p = await h.open('/timers', { clock: true });
  await until(async () => (await cards(p)).length === 6, 'six cards');
  const c = await cards(p);
  assert.deepEqual(c.map((x) => x.time), ['1:01:01:01', '1:00:00', '0:59', '0:00', '0:00', '0:04']);
  assert.deepEqual(c.map((x) => x.note), ['⏸ Paused', '⏸ Paused', '⏸ Paused', "Time's Up!", '', '']);
  assert.deepEqual(c.map((x) => x.pulse), [false, false, false, false, false, true]);
  assert.deepEqual([c[0].left, c[0].top, c[2].left, c[2].top], ['50px', '50px', '300px', '20px']);
  // Unchanged answers are not redrawn; a broken document shows nothing.
  await p.page.evaluate(() => { window.__card = document.querySelector('.card'); });
  await p.page.clock.runFor(2000);
  await until(() => p.requests('/timers/state') === 2, 'the second poll');
  assert.equal(await p.page.evaluate(() => document.querySelector('.card') === window.__card), true);
  await h.feed({ timers: '[{"name": broken' });
  await p.page.clock.runFor(2000);
  await until(async () => (await cards(p)).length === 0, 'an empty page');
});

const section = (key, start_minutes, duration_minutes, subkey = null) => ({ id: key, key, subkey, start_minutes, duration_minutes, color: '#123456' });
const timeline = (theme, elapsed, sections, extra = {}) => {
  const cur = sections.find((s) => s.start_minutes * 60 <= elapsed && elapsed < (s.start_minutes + s.duration_minutes) * 60) ?? null;
  const next = sections.find((s) => s.start_minutes * 60 > elapsed) ?? null;
  return { is_running: true, elapsed_seconds: elapsed, current_section: cur, next_section: next, progress_percent: 0, started_at: 1,
    config: { id: 'c', name: 'My Stream', total_duration_minutes: 60, sections, theme, show_labels: true, show_time_markers: true, show_current_section: true }, ...extra };
};
const drawn = (p) => p.page.evaluate(() => {
  const box = document.querySelector('#timeline .box');
  return box ? { theme: box.dataset.theme, title: box.querySelector('.title')?.textContent ?? null, text: box.textContent,
    fill: box.querySelector('.fill, .line')?.style.width ?? null } : null;
});

test('timeline: nothing without a running state, then every theme', async () => {
  const p = await h.open('/timeline', { clock: true });
  assert.equal(p.outside().every((u) => u.startsWith('https://fonts.g')), true);
  await until(() => p.requests('/timeline/state') === 1, 'the first poll');
  assert.equal(await drawn(p), null);
  const sections = [section('Intro', 5, 10, 'Hello'), section('Games', 20, 10)];
  let polls = 1;
  const show = async (state) => {
    if (state) await h.feed({ source: 'timeline', value: state });
    await p.page.clock.runFor(2000);
    polls++;
    await until(() => p.requests('/timeline/state') >= polls, 'a poll');
  };
  const rows = [
    ['modern', 0, 'Ready to Start'], ['modern', 900, 'Next: Games in 5:00'], ['modern', 3000, 'Stream Complete'], ['modern', 360, 'IntroHello'],
    ['minimal', 0, 'Ready'], ['minimal', 900, '→ Games'], ['minimal', 3000, 'Complete'],
    ['detailed', 900, 'Stream Timeline'], ['neon', 900, 'INITIALIZING'], ['light', 900, 'Starting...'], ['gradient', 900, 'Starting...'],
    ['graph', 900, 'Starting...'], ['glass', 360, 'IntroHello'], ['ruler', 900, null],
  ];
  for (const [theme, elapsed, title] of rows) {
    await show(timeline(theme, elapsed, sections));
    await until(async () => { const d = await drawn(p); return d && d.theme === theme && d.title === title; }, `${theme} at ${elapsed}: ${title}`);
  }
  await show(timeline('neon', 900, sections));
  await until(async () => /NEXT: Games in 5:00/.test((await drawn(p))?.text ?? ''), 'the neon next line');
  // Past the end: every bar full.
  await show(timeline('modern', 9000, sections));
  await until(async () => (await drawn(p))?.fill === '100%', 'a full bar');
  // Stopped or "null": empty.
  await show(timeline('modern', 900, sections, { is_running: false }));
  await until(async () => (await drawn(p)) === null, 'stopped');
  await h.feed({ source: 'timeline', fail: true });
  await show(timeline('modern', 900, sections));
  await until(async () => (await drawn(p)) !== null, 'drawn again');
  await h.feed({ source: 'timeline', fail: true });
  await show(null);
  await until(async () => (await drawn(p)) === null, '"null"');
});

test('a long timer name is cut to its card, which the time sizes, and stays on the canvas', async () => {
  const long = 'Be right back, grabbing a coffee and feeding the cat before the raid train arrives at the station';
  await h.feed({ timers: JSON.stringify([timer({ name: long, remaining: 300, position: { x: 1500, y: 40 } }), timer({ name: 'Short', remaining: 300 })]) });
  const p = await h.open('/timers', { clock: true });
  await until(async () => (await p.page.locator('.card').count()) === 2, 'two cards');
  const boxes = await p.page.evaluate(() => [...document.querySelectorAll('.card')].map((c) => {
    const r = c.getBoundingClientRect(), t = c.querySelector('.time').getBoundingClientRect(), n = c.querySelector('.name');
    return { width: r.width, right: r.right, timeRight: t.right, nameCut: n.scrollWidth > n.clientWidth };
  }));
  assert.equal(boxes[0].width, boxes[1].width, 'the name does not widen its card');
  assert.ok(boxes[0].right <= 1920 && boxes[0].timeRight <= boxes[0].right, JSON.stringify(boxes[0]));
  assert.deepEqual(boxes.map((b) => b.nameCut), [true, false]);
});

test('timeline: a section running past the end of the stream is drawn inside its card', async () => {
  const sections = [section('Intro', 0, 10), section('Marathon', 40, 600), section('Late', 90, 10)];
  const rows = [['modern', '.sections', '.section'], ['detailed', '.blocks', '.block']];
  const p = await h.open('/timeline', { clock: true });
  await until(() => p.requests('/timeline/state') === 1, 'the first poll');
  let polls = 1;
  for (const [theme, holder, item] of rows) {
    await h.feed({ source: 'timeline', value: timeline(theme, 900, sections) });
    await p.page.clock.runFor(2000);
    polls++;
    await until(() => p.requests('/timeline/state') >= polls, 'a poll');
    await until(async () => (await drawn(p))?.theme === theme, theme);
    const spill = await p.page.evaluate(([holder, item]) => {
      const box = document.querySelector(`#timeline ${holder}`).getBoundingClientRect();
      return [...document.querySelectorAll(`#timeline ${item}`)].map((e) => {
        const r = e.getBoundingClientRect();
        return r.left >= box.left - 0.5 && r.right <= box.right + 0.5;
      });
    }, [holder, item]);
    // The one that starts after the end is not drawn.
    assert.deepEqual(spill, [true, true], theme);
  }
});
