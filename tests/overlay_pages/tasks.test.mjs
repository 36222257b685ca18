// The task list page.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { MARKUP, startHarness, until } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h?.close());

const task = (title, completed = false) => ({ id: title, title, completed, created_at: '2026-01-01T00:00:00Z', completed_at: null });
const project = (tasks) => ({ id: 'p1', name: 'Stream prep', color: '#ff0000', progress: 25, completed_count: 1, total_count: 4, tasks });
const settings = (extra) => ({ show_completed_tasks: true, ...extra });

test('loading, no project, no tasks, counts and a done row', async () => {
  // Before the first answer: the page as served.
  const served = await (await fetch(h.origin + '/tasks')).text();
  assert.match(served, /<div id="content"><div class="empty">Loading...<\/div><\/div>/);
  await h.feed({ source: 'tasks', fail: true });
  const p = await h.open('/tasks', { clock: true });
  await until(() => p.requests('/tasks/state') === 1, 'the first poll');
  await h.feed({ source: 'tasks', value: { selected_project: null, settings: settings({}) } });
  await p.page.clock.runFor(2999);
  assert.equal(p.requests('/tasks/state'), 1);
  await p.page.clock.runFor(1);
  await until(async () => (await p.text('#content')) === 'No project selected', 'no project');
  await h.feed({ source: 'tasks', value: { selected_project: project([]), settings: settings({}) } });
  await p.page.clock.runFor(3000);
  await until(async () => (await p.text('.empty')) === 'No tasks yet', 'no tasks');
  await h.feed({ source: 'tasks', value: { selected_project: project([task('one', true), task(MARKUP), task('c'), task('d')]), settings: settings({}) } });
  await p.page.clock.runFor(3000);
  await until(async () => (await p.page.locator('.task').count()) === 4, 'four tasks');
  assert.equal(await p.text('.counts'), '1/4');
  assert.equal(await p.page.locator('.fill').evaluate((e) => e.style.width), '25%');
  const done = p.page.locator('.task.done');
  assert.equal(await done.locator('.check').textContent(), '✓');
  assert.equal(await done.evaluate((e) => getComputedStyle(e).opacity), '0.4');
  assert.equal(await p.page.locator('.task .title').nth(1).textContent(), MARKUP);
  assert.equal(await p.page.evaluate(() => window.__pwned), undefined);
});

test('themes and the box opacity', async () => {
  const p = await h.open('/tasks', { clock: true });
  const cases = [['paper', 'beige', '253, 248, 243'], ['starry_night', 'starry', '10, 10, 30'], ['ocean', 'ocean', '12, 30, 45'],
    ['forest', 'forest', '20, 30, 20'], ['midnight', 'dark', '18, 18, 24']];
  for (const [name, theme, base] of cases) {
    await h.feed({ source: 'tasks', value: { selected_project: project([task('a')]), settings: settings({ overlay_theme: name, overlay_opacity: 0.5 }) } });
    await p.page.clock.runFor(3000);
    await until(async () => (await p.page.evaluate(() => document.body.className)) === 'theme-' + theme, name);
    await until(async () => (await p.page.locator('.project').evaluate((e) => e.style.backgroundColor)) === `rgba(${base}, 0.5)`, name + ' box');
    assert.equal(await p.page.locator('#stars').isVisible(), theme === 'starry', name);
  }
  await h.feed({ source: 'tasks', value: { selected_project: project([task('a')]), settings: settings({ overlay_opacity: 0 }) } });
  await p.page.clock.runFor(3000);
  await until(async () => (await p.page.locator('.project').evaluate((e) => e.style.backgroundColor)) === 'rgba(18, 18, 24, 0)', 'opacity 0');
  assert.equal(await p.page.locator('.name').isVisible(), true);
});
