// A stream start that OBS accepts and then ends on its own (no stream server, a wrong
// key), in the real window against the fake OBS: Go Live in the OBS view must say beside
// the button that OBS could not start the stream and what to check, and the Dashboard
// must say it too; a start that goes live ends the word, and so does dismissing it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { fakeObsSession, windowSteps } from './real_obs.mjs';

const FAILED = "OBS could not start the stream: check the stream server and stream key in OBS's settings";

describe('a stream start that OBS ends on its own', () => {
  const session = fakeObsSession({ password: 'stream-check', args: ['--stream-start-fails'] });
  before(() => session.open(), { timeout: 60000 });

  after(() => session.close());

  const { click, goTo, textOf, picture, connectObs } = windowSteps(session);
  const says = (selector, what) => session.driver.wait(async () => ((await textOf(selector)) ?? '').includes(FAILED), 15000, `${what} did not say the start failed`);

  test('is said beside Go Live and on the Dashboard', { timeout: 90000 }, async () => {
    await connectObs(session.port, session.password);
    await goTo('OBS Studio', 'OBS Studio');
    await click(By.xpath("//button[normalize-space(.)='Go Live']"), 'Go Live');
    await says('[data-testid="stream-error"]', 'the OBS view');
    assert.match(await textOf('[data-testid="stream-error"]'), /^❌ /);
    // The button offers Go Live again: the stream is not running.
    assert.ok(await session.driver.executeScript(
      "return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Go Live')"));
    await picture('obs-stream-start-failed');
    await goTo('Dashboard', 'Dashboard');
    await says('[data-testid="stream-failure"]', 'the Dashboard');
    await picture('dashboard-stream-start-failed');
  });

  // The fake OBS lets every other start go live.
  const gone = (selector, what) => session.driver.wait(async () => (await textOf(selector)) === null, 10000, `${what} still says the start failed`);

  test('ends when a stream starts, on every view', { timeout: 60000 }, async () => {
    await goTo('OBS Studio', 'OBS Studio');
    await click(By.xpath("//button[normalize-space(.)='Go Live']"), 'Go Live');
    await gone('[data-testid="stream-error"]', 'the OBS view');
    await goTo('Dashboard', 'Dashboard');
    await gone('[data-testid="stream-failure"]', 'the Dashboard');
    await goTo('OBS Studio', 'OBS Studio');
    await click(By.xpath("//button[normalize-space(.)='Stop Stream']"), 'Stop Stream');
  });

  test('can be dismissed, and is then gone from every view', { timeout: 60000 }, async () => {
    await goTo('OBS Studio', 'OBS Studio');
    await session.driver.wait(async () => session.driver.executeScript(
      "return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Go Live')"), 10000, 'the stream did not stop');
    await click(By.xpath("//button[normalize-space(.)='Go Live']"), 'Go Live');
    await says('[data-testid="stream-error"]', 'the OBS view');
    await goTo('Dashboard', 'Dashboard');
    await click(By.css('[data-testid="stream-failure"] button[aria-label="Dismiss message"]'), 'Dismiss on the Dashboard');
    await gone('[data-testid="stream-failure"]', 'the Dashboard');
    await goTo('OBS Studio', 'OBS Studio');
    await gone('[data-testid="stream-error"]', 'the OBS view');
  });
});
