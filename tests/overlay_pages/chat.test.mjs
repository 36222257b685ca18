// The chat page: its adaptive poll, only new messages appended, the newest
// 200 of a long answer, an empty answer clearing the page, text as text.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { MARKUP, recordTimers, startHarness, until } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h?.close());

const msg = (id, extra = {}) => ({ id, platform: 'twitch', username: 'user_' + id, message: 'hello ' + id, color: '#00ff00',
  timestamp: '2026-06-01T12:00:00Z', badges: [], ...extra });
const chat = (messages, settings = {}) => h.feed({ source: 'chat', value: { messages, settings } });

// Counts the rows ever added to the list.
function countAdded() {
  window.__added = 0;
  new MutationObserver((changes) => {
    for (const c of changes) window.__added += [...c.addedNodes].filter((n) => n.classList?.contains('msg')).length;
  }).observe(document, { childList: true, subtree: true });
}

const rows = (p) => p.page.evaluate(() => [...document.querySelectorAll('#list .msg')].map((r) => r.dataset.id));
const delays = (p) => p.page.evaluate(() => window.__timers.filter((t) => t.fn === 'poll').map((t) => t.delay));

// Waits until the page has scheduled its `n`-th next poll; that delay.
async function scheduled(p, n) {
  const d = await until(async () => { const d = await delays(p); return d.length >= n && d; }, `poll ${n} scheduled`);
  assert.equal(d.length, n, 'one schedule per poll');
  return d[n - 1];
}

// Runs the clock to poll `n + 1` (the n-th schedule's delay), waits for its
// answer and lets the batched draw happen; the delay it then scheduled.
async function nextPoll(p, n) {
  const d = await delays(p);
  await p.page.clock.runFor(d[n - 1]);
  const next = await scheduled(p, n + 1);
  await p.page.clock.runFor(20);  // one animation frame
  return next;
}

test('chat: intervals, one new of three appended, a failed poll, quiet polls, an empty list', async () => {
  await chat([msg('a'), msg('b', { platform: 'youtube', color: '' })]);
  const p = await h.open('/chat', { clock: true, init: recordTimers });
  // First poll at load: both are new, so the next comes after 200 ms.
  assert.equal(await scheduled(p, 1), 200);
  assert.equal(p.requests('/chat/state'), 1);
  await p.page.clock.runFor(20);
  await until(async () => (await rows(p)).length === 2, 'two rows');
  const look = await p.page.evaluate(() => [...document.querySelectorAll('#list .msg')].map((r) => [
    getComputedStyle(r.querySelector('.bar')).backgroundColor, getComputedStyle(r.querySelector('.name')).color]));
  assert.deepEqual(look, [['rgb(145, 70, 255)', 'rgb(0, 255, 0)'], ['rgb(255, 0, 0)', 'rgb(145, 70, 255)']]);

  // Three in the answer, one of them new: only it is appended.
  await p.page.evaluate(() => { window.__first = document.querySelector('#list .msg'); });
  await chat([msg('a'), msg('b'), msg('c', { username: MARKUP, message: MARKUP })]);
  assert.equal(await nextPoll(p, 1), 200);
  await until(async () => (await rows(p)).length === 3, 'three rows');
  assert.deepEqual(await rows(p), ['a', 'b', 'c']);
  assert.equal(await p.page.evaluate(() => document.querySelector('#list .msg') === window.__first), true);
  const last = p.page.locator('#list .msg').last();
  assert.equal(await last.locator('.name').textContent(), MARKUP);
  assert.equal(await last.locator('.text').textContent(), MARKUP);
  assert.equal(await p.page.evaluate(() => window.__pwned), undefined);
  assert.equal(await p.page.locator('#list img').count(), 0);

  // A failed poll keeps the interval.
  await p.page.context().setOffline(true);
  assert.equal(await nextPoll(p, 2), 200);
  await p.page.context().setOffline(false);

  // Quiet polls: +100 each up to 1000, then it stays; the page is not redrawn.
  const quiet = [];
  for (let n = 3; n < 12; n++) quiet.push(await nextPoll(p, n));
  assert.deepEqual(quiet, [300, 400, 500, 600, 700, 800, 900, 1000, 1000]);
  assert.deepEqual(await rows(p), ['a', 'b', 'c']);
  assert.equal(await p.page.evaluate(() => document.querySelector('#list .msg') === window.__first), true);

  // The chat was cleared: the page empties and forgets; the same ids come back as new.
  await chat([]);
  assert.equal(await nextPoll(p, 12), 1000);
  await until(async () => (await rows(p)).length === 0, 'an empty page');
  await chat([msg('a')]);
  assert.equal(await nextPoll(p, 13), 200);
  await until(async () => (await rows(p)).length === 1, 'a drawn again');
});

test('chat: 250 messages twice settle at the newest 200; width and font size', async () => {
  const many = Array.from({ length: 250 }, (_, i) => msg('m' + i));
  await chat(many, { message_max_width: 0, font_size: 20 });
  const p = await h.open('/chat', { clock: true, init: [recordTimers, countAdded] });
  assert.equal(await scheduled(p, 1), 200);
  await p.page.clock.runFor(20);
  await until(async () => (await rows(p)).length === 200, '200 rows');
  const drawn = await rows(p);
  assert.equal(drawn[0], 'm50');
  assert.equal(drawn[199], 'm249');
  assert.equal(await p.page.evaluate(() => window.__added), 200);
  await p.page.evaluate(() => { window.__first = document.querySelector('#list .msg'); });
  // The same answer again holds nothing new: nothing drawn, the interval grows.
  assert.equal(await nextPoll(p, 1), 300);
  assert.equal(await nextPoll(p, 2), 400);
  assert.deepEqual(await rows(p), drawn);
  assert.equal(await p.page.evaluate(() => window.__added), 200);
  assert.equal(await p.page.evaluate(() => document.querySelector('#list .msg') === window.__first), true);
  const size = await p.page.evaluate(() => {
    const r = document.querySelector('#list .msg');
    return [getComputedStyle(r).maxWidth, getComputedStyle(r).fontSize];
  });
  assert.deepEqual(size, ['300px', '20px']);
});
