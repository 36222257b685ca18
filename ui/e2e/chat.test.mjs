import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const T0 = Date.parse('2026-01-01T12:00:00Z');
const line = (id, username, message, color = '#9146FF', platform = 'twitch') =>
  ({ id, platform, username, message, color, timestamp: '2026-01-01T12:00:00+00:00', badges: [] });
const SETTINGS = { show_timestamps: true, show_badges: true, font_size: 18, max_messages: 100, overlay_theme: 'dark', overlay_opacity: 0, message_max_width: 300 };

describe('Chat pop-out page', () => {
  test('polls on the chat schedule and shows viewer markup as text', async () => {
    const first = line('a', 'Amy <b>', '<img src=x onerror=alert(1)>hi');
    const second = line('b', 'Yu', 'from youtube', '#FF0000', 'youtube');
    const app = await h.open({
      path: '/chat-popout',
      clock: T0,
      // New lines in polls 1 and 5; the rest are quiet.
      answers: { get_chat_overlay_data: (_a, n) => ({ messages: n < 4 ? [first] : [first, second], settings: SETTINGS }) },
    });
    const list = app.page.getByTestId('chat-popout');
    const polled = (k) => app.page.waitForFunction((k) => Number(document.querySelector('[data-testid=chat-popout]')?.dataset.polls ?? 0) >= k, k, { timeout: 10000 });
    const waits = [200, 300, 400, 500, 200, 300];
    await app.page.clock.runFor(0);
    for (let k = 1; k <= waits.length; k++) {
      await polled(k);
      await app.page.clock.runFor(waits[k - 1] - 1);
      assert.equal((await app.calls('get_chat_overlay_data')).length, k, `no poll before ${waits[k - 1]} ms`);
      await app.page.clock.runFor(1);
      await app.waitForCall('get_chat_overlay_data', k + 1);
    }
    const times = (await app.calls('get_chat_overlay_data')).map((c) => c.time);
    assert.deepEqual(times.slice(1).map((t, i) => t - times[i]), waits);

    const rows = list.locator('.chat-line');
    await assert.doesNotReject(rows.nth(1).waitFor());
    assert.equal(await rows.count(), 2);
    assert.equal(await rows.nth(0).locator('.chat-name').textContent(), 'Amy <b>');
    assert.equal(await rows.nth(0).locator('.chat-text').textContent(), '<img src=x onerror=alert(1)>hi');
    assert.equal(await list.locator('img, b').count(), 0);
    assert.equal(await rows.nth(1).locator('.chat-name').evaluate((e) => e.style.color), 'rgb(255, 0, 0)');
    assert.equal(await rows.nth(0).evaluate((e) => e.style.fontSize), '18px');
    assert.deepEqual(app.dialogs, []);
    assert.deepEqual(await app.names().then((n) => [...new Set(n)]), ['get_chat_overlay_data']);  // no start-up duties
  });

  test('a poll of more lines than it keeps shows the newest once each, in order', async () => {
    // The store answers up to Max Messages (500 at most); the pop-out keeps 200.
    const range = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => line(`m${from + i}`, 'amy', `line ${from + i}`));
    const app = await h.open({
      path: '/chat-popout',
      answers: { get_chat_overlay_data: (_a, n) => ({ messages: n === 0 ? range(1, 300) : range(11, 310), settings: { ...SETTINGS, max_messages: 300 } }) },
    });
    await app.page.waitForFunction(() => Number(document.querySelector('[data-testid=chat-popout]')?.dataset.polls ?? 0) >= 3, null, { timeout: 10000 });
    const texts = await app.page.getByTestId('chat-popout').locator('.chat-text').allTextContents();
    assert.deepEqual(texts, range(111, 310).map((l) => l.message));
  });

  test('notification page frames the overlay notifications on a clear background', async () => {
    const app = await h.open({ path: '/chat-notifications', answers: {} });
    const frame = app.page.getByTestId('chat-notifications-frame');
    assert.equal(await frame.getAttribute('src'), 'http://localhost:9876/notifications');
    assert.equal(await app.page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgba(0, 0, 0, 0)');
    assert.deepEqual(await app.names(), []);
  });
});
