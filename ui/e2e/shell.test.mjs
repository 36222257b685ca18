import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { deferred, startHarness } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const activeLabels = (page) => page.locator('.nav-item.active').allTextContents();

describe('shell', () => {
  test('sidebar lists every group and entry in order, Settings last', async () => {
    const app = await h.open();
    const headings = await app.page.locator('.nav-heading').allTextContents();
    assert.deepEqual(headings, ['Streaming', 'Twitch', 'Media', 'Interactive', 'Tools']);
    const labels = await app.page.locator('.nav-item').allTextContents();
    assert.deepEqual(labels, [
      'Dashboard', 'OBS Studio', 'Voice Control', 'Channel Points', 'Chat', 'Chat Commands', 'Smart Raid', 'Event Hooks',
      'Automations', 'Watch Together', 'Music Queue', 'Timers', 'Timeline', 'Games', 'Task List', 'Mouse Tracker',
      'Smart Lights', 'Help', 'Settings',
    ]);
    assert.equal(await app.page.locator('.brand img').getAttribute('src'), '/logo.png');
  });

  test('active mark follows the exact path', async () => {
    const app = await h.open();
    for (const [path, active] of [
      ['/', ['Dashboard']], ['/obs', ['OBS Studio']], ['/games', ['Games']], ['/games/word-rush', []],
      ['/games/chess', []], ['/help', ['Help']], ['/settings', ['Settings']], ['/mouse-tracker', ['Mouse Tracker']],
    ]) {
      await app.page.goto(h.base + path);
      await app.page.locator('.sidebar').waitFor();
      assert.deepEqual(await activeLabels(app.page), active, path);
    }
  });

  test('clicking an entry navigates and moves the mark', async () => {
    const app = await h.open();
    await app.page.getByRole('link', { name: 'Smart Raid' }).click();
    await app.page.waitForURL('**/raid');
    // The address changes first; the view and the mark come with the next render.
    await app.page.getByRole('heading', { name: 'Smart Raid' }).waitFor();
    await app.page.locator('.nav-item.active', { hasText: 'Smart Raid' }).waitFor();
    assert.deepEqual(await activeLabels(app.page), ['Smart Raid']);
  });

  test("a view's code is fetched on its first visit, once, and then shows the view", async () => {
    const app = await h.open();
    const fetched = async () => (await app.page.evaluate(() => performance.getEntriesByType('resource')
      .map((e) => new URL(e.name).pathname))).filter((p) => /\/assets\/HelpView-[^/]*\.js$/.test(p));
    assert.deepEqual(await fetched(), [], 'the Dashboard fetched the Help view');
    for (let visit = 0; visit < 2; visit++) {
      await app.page.getByRole('link', { name: 'Help' }).click();
      await app.page.getByRole('heading', { name: 'Feature Guide' }).waitFor();
      await app.page.locator('.help-group-heading').first().waitFor();
      await app.page.getByRole('link', { name: 'Dashboard' }).click();
      await app.page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    }
    assert.equal((await fetched()).length, 1);
  });

  test('stand-alone routes show neither sidebar nor header', async () => {
    const app = await h.open();
    for (const [path, id] of [['/wordle-overlay', 'wordle-overlay'], ['/timers-overlay', 'timers-overlay'], ['/subtitles', 'subtitles-overlay']]) {
      await app.page.goto(h.base + path);
      await app.page.getByTestId(id).waitFor({ state: 'attached' });
      assert.equal(await app.page.locator('.sidebar').count(), 0, path);
      assert.equal(await app.page.locator('.status-header').count(), 0, path);
    }
  });

  test('an unknown path goes back to the Dashboard', async () => {
    const app = await h.open({ path: '/no/such/view' });
    await app.page.waitForURL(h.base + '/');
    await app.page.getByRole('heading', { name: 'Dashboard' }).waitFor();
  });

  test('the brand ring turns while the user waits on the back end and rests otherwise; never with Reduce animations', async () => {
    const ring = (page) => page.locator('.brand-ring').evaluate((el) => {
      const s = getComputedStyle(el, '::before');
      return s.animationName === 'none' ? 'none' : s.animationPlayState;
    });
    // The chat-bot poll's second answer (2 s in) waits until the test releases it.
    const open = async (reduceAnimations) => {
      const held = deferred();
      const app = await h.open({ clock: Date.parse('2026-01-01T12:00:00Z'), answers: {
        get_app_settings: { reduceAnimations },
        get_chat_bot_status: (args, n) => (n === 1 ? held.promise : { ready: false }),
      } });
      await app.waitForCall('get_chat_bot_status');
      return { ...app, held };
    };
    const moving = await open(false);
    await moving.page.waitForFunction(() => !document.querySelector('.brand-ring.still'));
    await moving.page.mouse.move(300, 300);
    await moving.page.mouse.move(320, 310);
    await moving.page.clock.runFor(1000);
    assert.equal(await ring(moving.page), 'paused', 'in use with every answer quick: still');
    await moving.page.clock.runFor(1000);
    await moving.waitForCall('get_chat_bot_status', 2);
    await moving.page.clock.runFor(150);
    assert.equal(await ring(moving.page), 'paused', 'an answer only a moment late: still');
    await moving.page.clock.runFor(200);
    await moving.page.waitForFunction(() => !!document.querySelector('.brand-ring.turning'));
    assert.equal(await ring(moving.page), 'running');
    moving.held.resolve({ ready: false });
    await moving.page.waitForFunction(() => !document.querySelector('.brand-ring.turning'));
    assert.equal(await ring(moving.page), 'paused', 'answered: still again');

    // Waiting while nobody uses the window turns nothing either.
    const away = await open(false);
    await away.page.clock.runFor(2100);
    await away.waitForCall('get_chat_bot_status', 2);
    await away.page.clock.runFor(1000);
    assert.equal(await ring(away.page), 'paused');

    const still = await open(true);
    await still.page.waitForFunction(() => !!document.querySelector('.brand-ring.still'));
    await still.page.mouse.move(300, 300);
    await still.page.clock.runFor(3000);
    await still.waitForCall('get_chat_bot_status', 2);
    assert.equal(await ring(still.page), 'none');
    still.held.resolve({ ready: false });
  });

  test('back end darkMode false switches to the light palette; borders use the default token in both', async () => {
    const border = (page) => page.locator('.card').first().evaluate((el) => getComputedStyle(el).borderTopColor);
    // The stored copy's light palette shows first; the back end's answer, released after, turns it dark.
    const answer = deferred();
    const dark = await h.open({ answers: { get_app_settings: () => answer.promise }, storage: { 'corvane-settings': '{"darkMode":false}' } });
    await dark.page.waitForFunction(() => document.body.classList.contains('light-mode'));
    answer.resolve({ darkMode: true });
    await dark.page.waitForFunction(() => !document.body.classList.contains('light-mode'));
    assert.equal(await border(dark.page), 'rgb(39, 39, 42)');
    const light = await h.open({ answers: { get_app_settings: { darkMode: false } } });
    await light.page.waitForFunction(() => document.body.classList.contains('light-mode'));
    assert.equal(await border(light.page), 'rgb(212, 212, 216)');
  });
});

describe('status header', () => {
  test('polls the three statuses in order every 10 s; a failure keeps the last value', async () => {
    let hueFails = false;
    const app = await h.open({
      clock: Date.parse('2026-01-01T12:00:00Z'),
      answers: {
        get_twitch_status: { connected: true, authenticated: true },
        get_hue_status: () => (hueFails ? { reject: 'bridge gone' } : { connected: true }),
        get_youtube_chat_status: { connected: false, connecting: false },
      },
    });
    const header = app.page.locator('.status-header');
    await header.locator('[data-indicator=Hue].connected').waitFor();
    const polled = (await app.names()).filter((n) => ['get_twitch_status', 'get_hue_status', 'get_youtube_chat_status'].includes(n));
    // The Dashboard checks Twitch too; the header's own pass is the three in order.
    assert.deepEqual(polled.filter((n) => n !== 'get_twitch_status').slice(0, 2), ['get_hue_status', 'get_youtube_chat_status']);
    assert.equal(await header.locator('[data-indicator=Twitch].connected').count(), 1);
    assert.equal(await header.locator('[data-indicator=YouTube].connected').count(), 0);
    assert.equal(await header.locator('[data-indicator=OBS].connected').count(), 0);
    hueFails = true;
    const before = (await app.calls('get_hue_status')).length;
    await app.page.clock.runFor(10000);
    await app.waitForCall('get_hue_status', before + 1);
    await app.waitForLog('Failed to get Hue status:');
    assert.equal(await header.locator('[data-indicator=Hue].connected').count(), 1);
  });

  test('Twitch counts only when connected and authenticated', async () => {
    const app = await h.open({ answers: { get_twitch_status: { connected: true, authenticated: false }, get_hue_status: { connected: true } } });
    await app.waitForCall('get_twitch_status', 2);
    // The marker: the header asks Hue after it has taken Twitch's answer, so once Hue shows, Twitch's is shown too.
    await app.page.locator('.status-header [data-indicator=Hue].connected').waitFor();
    assert.equal(await app.page.locator('.status-header [data-indicator=Twitch].connected').count(), 0);
  });

  test('chat bot indicator', async () => {
    let status = { ready: false, reconnect_count: 3, last_error: null };
    const app = await h.open({ clock: Date.parse('2026-01-01T12:00:00Z'), answers: { get_chat_bot_status: () => status } });
    const bot = app.page.locator('[data-indicator="Chat Bot"]');
    await bot.getByText('Chat Bot (3)').waitFor();
    assert.equal(await bot.getAttribute('title'), 'Bot starting...');
    status = { ready: false, reconnect_count: 0, last_error: 'Login failed' };
    await app.page.clock.runFor(2000);
    await app.page.waitForFunction(() => document.querySelector('[data-indicator="Chat Bot"]')?.title === 'Error: Login failed');
    assert.equal(await bot.evaluate((el) => getComputedStyle(el).color), 'rgb(239, 68, 68)');
    status = { ready: true, reconnect_count: 3, last_error: null };
    await app.page.clock.runFor(2000);
    await app.page.waitForFunction(() => document.querySelector('[data-indicator="Chat Bot"]')?.title === 'Chat bot ready');
    assert.equal((await bot.innerText()).trim(), 'Chat Bot');
  });

  test('without a Twitch account the chat bot says to sign in, not that it fails', async () => {
    const app = await h.open({
      answers: {
        get_twitch_status: { connected: false, authenticated: false },
        get_chat_bot_status: { ready: false, reconnect_count: 0, last_error: 'Failed after 5 attempts: hi' },
      },
    });
    const bot = app.page.locator('[data-indicator="Chat Bot"]');
    await app.page.waitForFunction(() => document.querySelector('[data-indicator="Chat Bot"]')?.classList.contains('off'));
    assert.equal(await bot.getAttribute('title'), 'Chat bot is off: sign in with Twitch so it can write in chat');
    assert.notEqual(await bot.evaluate((el) => getComputedStyle(el).color), 'rgb(239, 68, 68)');
  });

  test('no LIVE badge while not streaming', async () => {
    const app = await h.open();
    await app.page.locator('.status-header').waitFor();
    assert.equal(await app.page.getByText('LIVE', { exact: true }).count(), 0);
  });
});
