// The chat-notification page: pills 150 ms apart, the oldest dropped past
// max_visible, one /dismissed when the last leaves, the cursor polled only
// while pills show, hovering pausing a pill's time.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { MARKUP, startHarness, until } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h?.close());

const note = (n, extra = {}) => ({ id: 'n' + n, platform: 'twitch', username: 'user' + n, message: 'hi ' + n, color: '#00ff00', timestamp: 1, ...extra });
const notify = (...list) => h.feed({ source: 'notifications', value: list });
const settings = (s) => h.feed({ source: 'notification_settings', value: { enabled: true, duration_secs: 0, max_visible: 0, max_lines: 2, ...s } });

// The pills on the page, newest first: name and whether it is sliding out.
const pills = (p) => p.page.evaluate(() => [...document.querySelectorAll('#list .pill')].map((el) =>
  el.querySelector('.name').textContent + (el.classList.contains('leaving') ? ' leaving' : '')));
const hovered = (p) => p.page.evaluate(() => document.querySelector('#list .pill')?.classList.contains('hovered'));
// Waits until the page has taken an answer of `n` messages and scheduled them.
const created = (p, n) => until(() => p.page.evaluate((n) => window.__timers.filter((t) => t.kind === 'setTimeout').length >= n, n),
  `${n} pills scheduled`);
function recordTimeouts() {
  window.__timers = [];
  const real = window.setTimeout;
  window.setTimeout = function (fn, delay, ...rest) {
    window.__timers.push({ kind: 'setTimeout', delay });
    return real.call(this, fn, delay, ...rest);
  };
}

test('notifications: 150 ms apart, the oldest dropped, one /dismissed, the cursor only while pills show', async () => {
  await settings({ duration_secs: 0, max_visible: 0 });  // 0 counts as 8 s and 3
  const p = await h.open('/notifications', { clock: true, init: recordTimeouts });
  await until(() => p.requests('/notifications/state') === 1, 'the first poll');
  // Answered before the messages are fed: else the first poll takes them.
  await p.settled('/notifications/state');
  await p.page.clock.runFor(1000);  // five cursor ticks, no pill
  assert.equal(p.requests('/notifications/cursor'), 0);

  await notify(note(1), note(2), note(3, { username: MARKUP, message: MARKUP }), note(4, { platform: 'youtube', color: '' }));
  await p.page.clock.runFor(1000);  // the poll at 2 s takes all four
  await created(p, 4);
  const want = [['user1'], ['user2', 'user1'], [MARKUP, 'user2', 'user1'], ['user4', MARKUP, 'user2', 'user1 leaving']];
  for (const [i, list] of want.entries()) {
    await p.page.clock.runFor(i === 0 ? 0 : 150);
    await until(async () => (await pills(p)).length === list.length, `pill ${i + 1}`);
    assert.deepEqual(await pills(p), list, `after pill ${i + 1}`);
  }
  assert.equal(await p.page.evaluate(() => window.__pwned), undefined);
  assert.equal(await p.page.locator('#list img').count(), 0);
  const colours = await p.page.evaluate(() => [...document.querySelectorAll('#list .pill')].map((el) =>
    [getComputedStyle(el.querySelector('.dot')).backgroundColor, getComputedStyle(el.querySelector('.name')).color]));
  assert.deepEqual(colours[0], ['rgb(255, 0, 0)', 'rgb(145, 70, 255)']);
  assert.deepEqual(colours[1], ['rgb(145, 70, 255)', 'rgb(0, 255, 0)']);
  // The dropped pill goes 300 ms later; three remain, so nothing is dismissed.
  await p.page.clock.runFor(300);
  await until(async () => (await pills(p)).length === 3, 'the oldest gone');
  assert.equal(p.requests('/notifications/dismissed'), 0);
  await until(() => p.requests('/notifications/cursor') > 0, 'cursor polls while pills show');

  // Pill 2 was created at +150 ms and lives 8 s; pill 4 (+450 ms) goes last.
  const hides = h.actions.filter((a) => a === 'hide_chat_notifications_window').length;
  await p.page.clock.runFor(8000 - 450 + 150 + 300 - 1);  // until just before pill 4 times out
  await until(async () => (await pills(p)).length === 1, 'one pill left');
  assert.equal(p.requests('/notifications/dismissed'), 0);
  await p.page.clock.runFor(1 + 300);
  await until(async () => (await pills(p)).length === 0, 'no pill');
  await until(() => p.requests('/notifications/dismissed') === 1, 'the dismissed call');
  await until(() => h.actions.filter((a) => a === 'hide_chat_notifications_window').length === hides + 1, 'the window hidden');
  await p.settled('/notifications/cursor');
  const cursorPolls = p.requests('/notifications/cursor');
  await p.page.clock.runFor(2000);
  await until(() => p.requests('/notifications/state') >= 7, 'a later poll');
  assert.equal(p.requests('/notifications/cursor'), cursorPolls);
  assert.equal(p.requests('/notifications/dismissed'), 1);

  // A failed poll is ignored; a new message afterwards shows a pill again.
  await p.page.context().setOffline(true);
  await p.page.clock.runFor(2000);
  await p.page.context().setOffline(false);
  await notify(note(5));
  await p.page.clock.runFor(2000);
  // The answer schedules the pill at once (0 ms): move the clock to it.
  await until(async () => (await pills(p)).length === 1 || (await p.page.clock.runFor(0), false), 'a pill again');
  // A poll still under way would take the next test's message.
  await p.settled('/notifications/state');
  await p.page.context().close();
});

// The cursor on the middle of the newest pill, in screen coordinates.
async function onPill(p, origin) {
  const box = await p.page.locator('#list .pill').first().boundingBox();
  return { x: origin.x + box.x + box.width / 2, y: origin.y + box.y + box.height / 2 };
}

test('notifications: a pill hovered after 7.8 s keeps 500 ms, after 2 s keeps 6 s', async () => {
  await settings({ duration_secs: 8, max_visible: 3 });
  const origin = { x: 100, y: 50 };
  await h.feed({ source: 'window_origin', value: origin });
  for (const [hoverAt, left] of [[7800, 500], [2000, 6000]]) {
    await h.feed({ cursor: { x: 0, y: 0 } });
    await notify(note(1));
    const p = await h.open('/notifications', { clock: true });
    // Pill and cursor ticks run from the clock's pause point.
    await until(async () => (await pills(p)).length === 1 || (await p.page.clock.runFor(0), false), 'the pill');
    await p.page.clock.runFor(hoverAt - 1);
    assert.equal(await hovered(p), false);
    // Each cursor change waits for the answers under way, so only the next tick sees it.
    await p.settled('/notifications/cursor');
    await h.feed({ cursor: await onPill(p, origin) });
    await p.page.clock.runFor(1);  // the cursor tick at hoverAt
    await until(() => hovered(p), 'hovered');
    // Paused: the pill outlives its eight seconds.
    await p.page.clock.runFor(8000);
    assert.deepEqual(await pills(p), ['user1']);
    await p.settled('/notifications/cursor');
    await h.feed({ cursor: { x: 0, y: 0 } });
    await p.page.clock.runFor(200);  // the next tick sees the cursor gone
    await until(async () => !(await hovered(p)), 'left');
    await p.page.clock.runFor(left - 1);
    assert.deepEqual(await pills(p), ['user1'], `${hoverAt}: before ${left} ms`);
    await p.page.clock.runFor(1);
    await until(async () => (await pills(p))[0] === 'user1 leaving', `${hoverAt}: leaving after ${left} ms`);
    // A poll still under way would take the next page's message.
    await p.settled('/notifications/state');
    await p.page.context().close();
  }
});
