// Channel points in the real window against the Twitch fakes: the app signs in
// by the address it records (followed in Debian's Chromium), "/points" lists the
// fake's rewards, the wizard creates a text-to-speech reward on the fake Helix,
// and a redemption from the fake EventSub shows in History. Runs inside the
// suite's private network namespace (the sign-in callback port is fixed).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { bridge, freshHome, launchBrowser, start, windowHelpers } from './harness.mjs';
import { startFakeTwitch } from './fake_twitch.mjs';

// Generous: on a loaded machine the window has been seen to stall for about a minute.
const step = { timeout: 150000 };
const REFRESH_MS = 3000;

describe('channel points against the Twitch fakes', () => {
  const home = freshHome();
  let fake;
  let driver;
  let stop;
  let browser;
  let newRewardId;
  const { picture, textOf, click, goTo, retrying } = windowHelpers(() => driver);

  const recorded = (file) => {
    const path = join(home.home, file);
    return existsSync(path) ? readFileSync(path, 'utf8').split('\n').filter(Boolean) : [];
  };
  const invoke = async (cmd, args = {}) => {
    const r = await bridge(driver, '(api, c, a) => api.invoke(c, a)', cmd, args);
    if ('err' in r) throw new Error(`${cmd}: ${r.err}`);
    return r.ok;
  };
  const texts = (selector) => driver.executeScript(
    'return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', selector);

  before(async () => {
    fake = await startFakeTwitch(['--eventsub', '--eventsub-keepalive', '3000']);
    fake.send('reward {"title":"Hydrate","cost":250,"prompt":"Drink some water"}');
    await fake.next((l) => l.startsWith('{"reward"'));
    ({ driver, stop } = await start({
      app: 'corvane-e2e',
      env: home.env,
      args: ['--endpoint', `twitch_auth=${fake.auth}`, '--endpoint', `twitch_helix=${fake.helix}`,
        '--endpoint', `twitch_eventsub=${fake.eventsub}`, '--ca-file', fake.ca_file,
        '--speech-wav', join(home.home, 'speech.wav')],
    }));
  }, { timeout: 120000 });

  after(async () => {
    await browser?.close();
    await stop?.();
    await fake?.close();
    home.remove();
  }, { timeout: 60000 });

  test('signs in by following the recorded sign-in address', step, async () => {
    await bridge(driver, `() => { window.__signIn = window.__CORVANE__.invoke('connect_twitch')
      .then((ok) => ({ ok }), (err) => ({ err: String(err) })); return true; }`);
    let address;
    await driver.wait(() => (address = recorded('corvane-e2e-opened.txt').find((l) => l.startsWith(fake.auth))), 20000,
      'no sign-in address was recorded');
    browser = await launchBrowser();
    const page = await browser.newPage();
    await page.goto(address);
    await page.waitForFunction(() => document.getElementById('status')?.textContent === 'Connected!');
    // Settled by now: the page shows the end of the sign-in.
    const outcome = (await bridge(driver, '() => window.__signIn')).ok;
    assert.equal(outcome.ok?.user_name, 'Amy', JSON.stringify(outcome));
  });

  test('"/points" lists the fake\'s rewards', step, async () => {
    await goTo('Channel Points', 'Channel Points');
    await driver.wait(async () => (await texts('[data-testid="reward-row"] .points-row-title')).includes('Hydrate'), 15000,
      'the fake\'s reward is not listed');
    await picture('points-rewards');
  });

  test('the wizard creates the text-to-speech reward exactly so', step, async () => {
    await click(By.xpath("//button[normalize-space(.)='New Reward']"), 'New Reward');
    await driver.wait(async () => (await textOf('[data-testid="reward-wizard"] .modal-title')) === 'Choose Channel Redemption Type', 5000);
    await picture('wizard-kind');
    await click(By.css('[data-kind="tts"]'), 'the Text-to-Speech kind');
    await driver.wait(async () => (await textOf('[data-testid="reward-wizard"] .modal-title')) === 'Text-to-Speech Reward', 5000);
    const typeInto = (selector, text) => retrying(async () => {
      const field = await driver.findElement(By.css(selector));
      await field.clear();
      await field.sendKeys(text);
      const now = await driver.executeScript('return document.querySelector(arguments[0]).value', selector);
      if (now !== text) {
        const e = new Error(`${selector} holds another text`);
        e.name = 'StaleElementReferenceError';
        throw e;
      }
    }, `type into ${selector}`);
    await typeInto('[data-testid="reward-wizard"] input[placeholder="e.g., TTS Message"]', 'Say it');
    await typeInto('[data-testid="reward-wizard"] input[aria-label="Cost"]', '100');
    await picture('wizard-config');
    await click(By.xpath("//*[@data-testid='reward-wizard']//button[normalize-space(.)='Create Reward']"), 'Create Reward');
    await driver.wait(() => recorded('corvane-e2e-dialogs.txt').includes('TTS reward "Say it" created successfully!'), 15000,
      `no success message; dialogs: ${recorded('corvane-e2e-dialogs.txt')}`);
    await driver.wait(() => driver.executeScript('return !document.querySelector(\'[data-testid="reward-wizard"]\')'), 5000);

    const creates = (await fake.requests()).filter((r) => r.method === 'POST' && r.path === '/helix/channel_points/custom_rewards');
    assert.equal(creates.length, 1);
    const body = JSON.parse(creates[0].body);
    assert.deepEqual({
      title: body.title, cost: body.cost, prompt: body.prompt, is_user_input_required: body.is_user_input_required,
      background_color: body.background_color, should_redemptions_skip_request_queue: body.should_redemptions_skip_request_queue,
      is_enabled: body.is_enabled,
    }, {
      title: 'Say it', cost: 100, prompt: 'Enter your TTS message', is_user_input_required: true,
      background_color: '#0EA5E9', should_redemptions_skip_request_queue: true, is_enabled: true,
    });

    await click(By.xpath("//*[@data-testid='kind-chips']//button[normalize-space(.)='Text-to-Speech']"), 'the Text-to-Speech chip');
    await driver.wait(async () => JSON.stringify(await texts('[data-testid="reward-row"] .points-row-title')) === '["Say it"]', 5000,
      'the new reward is not under its chip');
    newRewardId = await driver.executeScript('return document.querySelector(\'[data-testid="reward-row"]\').dataset.reward');
  });

  // Before anything is spoken: once the app has run the speech program, the
  // window's screenshots can hang (seen before in these tests, cause not found).
  test('pictures of the other tabs', step, async () => {
    for (const name of ['queue', 'history', 'chaos']) {
      await click(By.css(`[data-tab="${name}"]`), `the ${name} tab`);
      await driver.wait(async () => (await driver.executeScript(
        'return document.querySelector(`[data-tab="${arguments[0]}"]`).getAttribute("aria-selected")', name)) === 'true', 5000);
      await picture(`points-${name}`);
    }
  });

  test('a redemption from the fake EventSub shows in History within one refresh', step, async () => {
    await driver.wait(() => invoke('is_eventsub_connected').catch(() => false), 20000, 'EventSub did not connect');
    await click(By.css('[data-tab="history"]'), 'the History tab');
    fake.send(`redemption ${JSON.stringify({ id: 'e2e-1', reward_id: newRewardId, reward_title: 'Say it', user_name: 'viewer1', user_input: 'hello chat' })}`);
    await fake.next((l) => l.startsWith('{"sent"'));
    // Spoken at once (into the WAV file), then recorded in the speech history.
    await driver.wait(async () => (await invoke('tts_get_history')).some((e) => e.user_name === 'viewer1' && e.text === 'hello chat'),
      20000, 'the redemption never reached the speech history');
    const recordedAt = Date.now();
    const shown = async () => {
      const lines = await texts('[data-testid="history-card"] [data-history="tts"] .points-reward-main');
      return lines.some((l) => l.includes('TTS: @viewer1') && l.includes('"hello chat"'));
    };
    await driver.wait(shown, REFRESH_MS + 1000, 'History did not show the redemption within one refresh');
    assert.ok(Date.now() - recordedAt <= REFRESH_MS + 1000);
  });
});
