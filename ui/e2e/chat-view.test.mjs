import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { INIT, OUTPUT_DIR, startHarness } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const T0 = Date.parse('2026-01-01T12:00:00Z');
const OVERLAY = 'http://localhost:9876/chat';
const msg = (id, username = `user${id}`, message = `hello ${id}`, extra = {}) =>
  ({ id: String(id), platform: 'twitch', username, message, color: '#1E90FF', timestamp: '2026-01-01T12:00:00Z', badges: [], ...extra });
const STORED = { show_timestamps: false, show_badges: true, font_size: 18, max_messages: 200, overlay_theme: 'light', overlay_opacity: 0.5, message_max_width: 400 };

function chatAnswers(extra = {}) {
  return {
    set_chat_app_handle: null, set_youtube_app_handle: null,
    get_chat_overlay_url: OVERLAY,
    get_chat_settings: STORED,
    get_chat_messages: [],
    get_twitch_status: { connected: false, authenticated: false },
    get_chat_status: { connected: false, channel: null },
    get_youtube_settings: { api_key: '', api_key_set: false, video_id: '', enabled: false, channel_id: '' },
    get_youtube_chat_status: { connected: false, connecting: false, video_id: null, error: null },
    get_chat_notification_settings: { enabled: false, duration_secs: 8, max_visible: 3, max_lines: 2 },
    save_chat_settings: null, save_chat_notification_settings: null, toggle_chat_notifications: null,
    ...extra,
  };
}

const slider = (page, label) => page.locator('.slider', { hasText: label });
const state = (page, name) => page.getByTestId(`state-${name}`);
async function openDialog(page) {
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  return page.getByTestId('chat-settings');
}

describe('Chat view', () => {
  test('opening runs every step in order even when one fails, and connects both chats', async () => {
    const app = await h.open({
      path: '/',
      clock: T0,
      answers: chatAnswers({
        get_chat_overlay_url: { reject: 'Address already in use' },
        get_chat_messages: [msg(1, 'amy'), msg(2, 'bo'), msg(3, 'amy')],
        get_twitch_status: { connected: true, authenticated: true },
        connect_twitch_chat: { connected: true, channel: 'me' },
        get_youtube_settings: { api_key: '', api_key_set: true, video_id: 'vid', enabled: true, channel_id: '' },
        connect_youtube_chat: null,
      }),
    });
    // The root's own restore goes first; then only this view calls the chat commands.
    await app.waitForLog('🚀 App startup complete');
    const mark = (await app.calls()).length;
    await app.page.getByRole('link', { name: 'Chat', exact: true }).click();
    await app.waitForCall('get_chat_notification_settings');
    const shared = new Set(['get_twitch_status', 'get_youtube_chat_status']);
    const own = new Set(Object.keys(chatAnswers({ connect_twitch_chat: 0, connect_youtube_chat: 0 })));
    const names = (await app.calls()).slice(mark).map((c) => c.cmd).filter((n) => own.has(n) && !shared.has(n));
    assert.deepEqual(names, [
      'set_chat_app_handle', 'set_youtube_app_handle', 'get_chat_overlay_url', 'get_chat_settings', 'get_chat_messages',
      'get_chat_status', 'connect_twitch_chat', 'get_youtube_settings', 'connect_youtube_chat', 'get_chat_notification_settings',
    ]);
    assert.deepEqual((await app.calls('get_chat_messages')).map((c) => c.args), [{ limit: 100 }]);
    await state(app.page, 'YouTube').getByText('Active').waitFor();
    assert.equal(await state(app.page, 'Twitch').textContent(), 'Active');
    assert.equal(await app.page.getByTestId('chat-row').count(), 3);
    assert.equal(await app.page.getByTestId('stat-messages').textContent(), '3');
    assert.equal(await app.page.getByTestId('stat-chatters').textContent(), '2');
    assert.equal(await app.page.getByTestId('chat-badge').textContent(), 'Connected');
    assert.equal(await app.page.getByTestId('overlay-url').count(), 0);
    assert.ok(app.logs.some((l) => l.startsWith('Failed to get chat overlay URL:') && l.includes('Address already in use')), app.logs.join('\n'));
  });

  test('60 messages at a limit of 50 keep the newest 50, one listener, viewer text shown as text', async () => {
    const app = await h.open({ path: '/chat', answers: chatAnswers({ get_chat_settings: { ...STORED, max_messages: 50 } }) });
    await app.waitForCall('get_chat_notification_settings');
    await app.waitForListener('chat-message');
    const rows = app.page.getByTestId('chat-row');
    for (let i = 1; i <= 60; i++) await app.emit('chat-message', msg(i));
    await app.page.getByText('hello 60', { exact: true }).waitFor();
    assert.equal(await rows.count(), 50);
    assert.equal(await rows.first().locator('.chat-message').textContent(), 'hello 11');

    // A new limit trims the list at once and keeps the one listener.
    const dialog = await openDialog(app.page);
    await slider(dialog, 'Max Messages').locator('input').fill('100');
    await app.waitForCall('save_chat_settings');
    await dialog.getByRole('button', { name: 'Done' }).click();
    const listeners = () => app.page.evaluate(() => [...window.__fakeBridge.listeners.values()].filter((l) => l.event === 'chat-message').length);
    assert.equal(await listeners(), 1);
    await app.emit('chat-message', msg(61, 'Amy <b>', '<img src=x onerror=alert(1)>hi', { color: 'red;background:url(http://x)' }));
    await app.emit('chat-message', msg(61, 'again'));  // the same id twice is shown once
    await app.page.getByText('<img src=x onerror=alert(1)>hi').waitFor();
    assert.equal(await rows.count(), 51);
    const last = rows.last();
    assert.equal(await last.locator('.chat-user').textContent(), 'Amy <b>');
    assert.equal(await last.locator('.chat-user').evaluate((e) => e.style.cssText), 'color: rgb(145, 70, 255);');
    assert.equal(await app.page.locator('[data-testid=chat-list] img, [data-testid=chat-list] b').count(), 0);
    assert.deepEqual(app.blocked, []);
    assert.deepEqual(app.dialogs, []);
    // The Twitch row follows the chat connection, not the messages seen.
    assert.equal(await state(app.page, 'Twitch').textContent(), 'Disconnected');
  });

  test('scrolling up stops following and shows the pill; the pill scrolls back down', async () => {
    const app = await h.open({ path: '/chat', answers: chatAnswers({ get_chat_messages: Array.from({ length: 40 }, (_, i) => msg(i + 1)) }) });
    const list = app.page.getByTestId('chat-list');
    const pill = app.page.getByRole('button', { name: '↓ New messages' });
    const distance = () => list.evaluate((e) => e.scrollHeight - e.scrollTop - e.clientHeight);
    await app.page.getByText('hello 40', { exact: true }).waitFor();
    await app.page.waitForFunction(() => { const e = document.querySelector('[data-testid=chat-list]'); return e.scrollHeight - e.scrollTop - e.clientHeight < 1; });
    // Resolves once the list's scroll event was handled and the frame after it drawn.
    const scrollUp = (px) => list.evaluate((e, px) => new Promise((done) => {
      e.addEventListener('scroll', () => requestAnimationFrame(() => requestAnimationFrame(done)), { once: true });
      e.scrollTop = e.scrollHeight - e.clientHeight - px;
    }), px);
    await scrollUp(40);
    assert.equal(await pill.count(), 0, 'within 50 px it still follows');
    await scrollUp(120);
    await pill.waitFor();
    const before = await list.evaluate((e) => e.scrollTop);
    await app.emit('chat-message', msg(41));
    await app.page.getByText('hello 41', { exact: true }).waitFor();
    assert.equal(await list.evaluate((e) => e.scrollTop), before, 'a reader scrolled up is not moved');
    await pill.click();
    await pill.waitFor({ state: 'detached' });
    await app.page.waitForFunction(() => { const e = document.querySelector('[data-testid=chat-list]'); return e.scrollHeight - e.scrollTop - e.clientHeight < 1; });
    assert.ok((await distance()) < 1);
  });

  test('stored settings are shown and every control saves all seven fields', async () => {
    const app = await h.open({
      path: '/chat',
      answers: chatAnswers({ get_chat_messages: [msg(1)], save_chat_settings: (_a, n) => (n === 1 ? { reject: 'disk full' } : null) }),
    });
    await app.waitForCall('get_chat_notification_settings');
    assert.equal(await app.page.locator('.chat-time').count(), 0, 'timestamps off as stored');
    assert.equal(await app.page.getByTestId('chat-row').evaluate((e) => e.style.fontSize), '18px');
    const dialog = await openDialog(app.page);
    const value = (label) => slider(dialog, label).locator('.slider-value').textContent();
    assert.deepEqual([await value('Font Size'), await value('Max Messages'), await value('Message Width')], ['18px', '200', '400px']);
    const saved = async (k) => { await app.waitForCall('save_chat_settings', k); return (await app.calls('save_chat_settings'))[k - 1].args.settings; };

    await dialog.getByRole('switch').nth(1).click();  // Show Timestamps
    assert.deepEqual(await saved(1), { ...STORED, show_timestamps: true });
    await slider(dialog, 'Font Size').locator('input').fill('20');
    assert.deepEqual(await saved(2), { ...STORED, show_timestamps: true, font_size: 20 });
    await slider(dialog, 'Max Messages').locator('input').fill('300');
    assert.deepEqual(await saved(3), { ...STORED, show_timestamps: true, font_size: 20, max_messages: 300 });
    await slider(dialog, 'Message Width').locator('input').fill('250');
    assert.deepEqual(await saved(4), { ...STORED, show_timestamps: true, font_size: 20, max_messages: 300, message_max_width: 250 });
    assert.ok(app.logs.includes('Failed to save chat settings: disk full'), app.logs.join('\n'));
    await dialog.getByRole('button', { name: 'Close' }).click();
    await app.page.locator('.chat-time').waitFor();
    assert.equal(await app.page.getByTestId('chat-row').evaluate((e) => e.style.fontSize), '20px');
  });

  test('chat bubbles: a refused switch goes back; duration and lines save; 10 lines read Full', async () => {
    let toggles = 0;
    const app = await h.open({
      path: '/chat',
      answers: chatAnswers({
        get_chat_notification_settings: { enabled: false, duration_secs: 0, max_visible: 3, max_lines: 0 },
        toggle_chat_notifications: () => (toggles++ === 0 ? { reject: 'window failed' } : null),
      }),
    });
    await app.waitForCall('get_chat_notification_settings');
    const dialog = await openDialog(app.page);
    const bubbles = dialog.getByRole('switch').first();
    await bubbles.click();
    await app.waitForCall('toggle_chat_notifications');
    await app.page.waitForFunction(() => document.querySelector('[data-testid=chat-settings] [role=switch]').getAttribute('aria-checked') === 'false');
    assert.equal(await slider(dialog, 'Duration').count(), 0);
    await bubbles.click();
    await slider(dialog, 'Duration').waitFor();
    assert.deepEqual((await app.calls('toggle_chat_notifications')).map((c) => c.args), [{ enabled: true }, { enabled: true }]);
    assert.equal(await slider(dialog, 'Duration').locator('.slider-value').textContent(), '8s');
    assert.equal(await slider(dialog, 'Max Lines').locator('.slider-value').textContent(), '2');
    await slider(dialog, 'Max Lines').locator('input').fill('10');
    assert.equal(await slider(dialog, 'Max Lines').locator('.slider-value').textContent(), 'Full');
    await slider(dialog, 'Duration').locator('input').fill('12');
    await app.waitForCall('save_chat_notification_settings', 2);
    assert.deepEqual((await app.calls('save_chat_notification_settings')).map((c) => c.args.settings), [
      { enabled: true, duration_secs: 8, max_visible: 3, max_lines: 10 },
      { enabled: true, duration_secs: 12, max_visible: 3, max_lines: 10 },
    ]);
    // A click outside closes the dialog.
    await app.page.mouse.click(5, 5);
    await dialog.waitFor({ state: 'detached' });
  });

  test('pop-out falls back to a 400 × 600 window; copy, clear and stats', async () => {
    const app = await h.open({
      path: '/chat',
      clock: T0,
      permissions: ['clipboard-read', 'clipboard-write'],
      init: [INIT.recordWindowOpen],
      answers: chatAnswers({ open_chat_popout: { reject: 'no window' }, get_chat_messages: [msg(1, 'amy'), msg(2, 'amy')] }),
    });
    await app.page.getByTestId('overlay-url').getByText(OVERLAY).waitFor();
    await app.page.getByRole('button', { name: 'Pop Out' }).click();
    await app.waitForCall('open_chat_popout');
    await app.page.waitForFunction(() => window.__harnessOpened.length > 0);
    assert.deepEqual(await app.opened(), [{ url: OVERLAY, target: '_blank', features: 'width=400,height=600' }]);

    const copy = app.page.getByRole('button', { name: 'Copy overlay URL' });
    await copy.click();
    const copied = '[aria-label="Copy overlay URL"][data-copied=true]';
    await app.page.locator(copied).waitFor();
    assert.equal(await app.page.evaluate(() => navigator.clipboard.readText()), OVERLAY);
    await app.page.clock.runFor(1999);
    assert.equal(await app.page.locator(copied).count(), 1);
    await app.page.clock.runFor(1);
    await app.page.locator(copied).waitFor({ state: 'detached' });

    assert.equal(await app.page.getByTestId('stat-chatters').textContent(), '1');
    mkdirSync(OUTPUT_DIR, { recursive: true });
    await app.page.screenshot({ path: join(OUTPUT_DIR, 'chat-view.png') });
    await app.page.getByRole('button', { name: 'Clear' }).click();
    await app.page.getByText('No messages yet').waitFor();
    assert.equal(await app.page.getByTestId('stat-messages').textContent(), '0');
    assert.equal((await app.calls('get_chat_messages')).length, 1, 'the stored messages stay');
  });

  test('a key without a video does not connect YouTube; the Twitch row follows the chat status poll', async () => {
    const app = await h.open({
      path: '/chat',
      clock: T0,
      answers: chatAnswers({
        get_youtube_settings: { api_key: '', api_key_set: true, video_id: '', enabled: true, channel_id: '' },
        get_chat_status: (_a, n) => ({ connected: n > 0, channel: null }),
      }),
    });
    await app.waitForCall('get_chat_notification_settings');
    await state(app.page, 'YouTube').getByText('Ready').waitFor();
    assert.equal((await app.calls('connect_youtube_chat')).length, 0);
    await app.emit('chat-message', msg(1, 'yt', 'from youtube', { platform: 'youtube' }));
    await app.page.getByText('from youtube').waitFor();
    assert.equal(await state(app.page, 'Twitch').textContent(), 'Disconnected');
    assert.equal(await app.page.getByTestId('chat-row').locator('.chat-bar').evaluate((e) => e.style.background), 'rgb(255, 0, 0)');
    await app.page.clock.runFor(10000);
    await state(app.page, 'Twitch').getByText('Active').waitFor();
    assert.equal((await app.calls('connect_twitch_chat')).length, 0, 'not signed in: no connect');
  });
});
