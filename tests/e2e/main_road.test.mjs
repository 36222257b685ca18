// The main road against a real OBS Studio (scripts/obs/start-obs.sh, with a
// password): Settings connects, the header lights, the OBS view lists OBS's
// scenes, a click switches OBS's program scene (asked of OBS itself), and the
// mixer follows the tone's live level. Also saves the four views as pictures.
// The app and OBS meet on 127.0.0.1, so both run in the suite's network namespace.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { By, until } from 'selenium-webdriver';
import { obsSession, windowSteps } from './real_obs.mjs';

// A hung step must fail, and leave time for the clean-up.
const step = { timeout: 30000 };

describe('the main road against real OBS Studio', () => {
  const obs = obsSession();
  const { password } = obs;
  const { picture, textOf, click, goTo, obsMarkLit, typeInto, clickInDialog, dialogClosed } = windowSteps(obs);
  let port;
  let driver;

  before(async () => {
    await obs.open();
    ({ port, driver } = obs);
  }, { timeout: 120000 });

  after(() => obs.close(), { timeout: 60000 });

  const obsRowText = () => textOf('[data-row="OBS Studio"] .conn-desc');

  test('Settings connects to OBS through its dialog, after refusing a wrong password', step, async () => {
    await goTo('Settings', 'Settings');
    await click(By.css('[data-row="OBS Studio"] .btn-primary'), 'Connect on the OBS row');
    await driver.wait(until.elementLocated(By.css('[role="dialog"][aria-label="OBS Studio"]')), 5000);
    await typeInto('Host', '127.0.0.1');
    await typeInto('Port', String(port));
    await typeInto('Password', 'not-the-password');
    await clickInDialog('Connect');
    const failure = await driver.wait(() => textOf('[role="dialog"] .modal-error'), 15000, 'no connection failure shown');
    assert.match(failure, /^Connection failed: ./);
    assert.equal(await obsMarkLit(), false);

    await typeInto('Password', password);
    await clickInDialog('Connect');
    await dialogClosed('the OBS dialog');
    const masked = await obsRowText();
    assert.match(masked, /^Connected to █+$/);
    await driver.executeScript('document.querySelector(\'[data-row="OBS Studio"]\').scrollIntoView({ block: "end" })');
    await picture('settings');
    // The address shows after two clicks on the eye.
    for (let i = 0; i < 2; i++) await click(By.css('[data-row="OBS Studio"] .conn-eye'), 'the eye');
    await driver.wait(async () => (await obsRowText()) === `Connected to 127.0.0.1:${port}`, 5000,
      'the revealed address is not the one connected to');
  });

  test("the header's OBS mark lights", step, async () => {
    await driver.wait(obsMarkLit, 5000, 'the OBS mark did not light');
  });

  const sceneButtons = () => driver.executeScript(
    `return [...document.querySelectorAll('[data-testid="obs-scenes"] .obs-scene')]
       .map((b) => ({ name: b.firstChild.textContent, current: b.classList.contains('current') }))`);
  const toneReading = () => driver.executeScript(
    `const c = document.querySelector('.obs-channel[data-channel="Tone"]');
     return c && { badge: c.querySelector('[data-testid="db-badge"]').textContent,
                   lit: c.querySelectorAll('.obs-seg.lit').length };`);
  const toneDb = (r) => (/^-?\d+dB$/.test(r?.badge ?? '') ? Number.parseInt(r.badge, 10) : null);

  test("the OBS Studio view lists OBS's scenes", step, async () => {
    await goTo('OBS Studio', 'OBS Studio');
    await driver.wait(async () => (await sceneButtons()).length === 2, 10000, 'the scene grid did not fill');
    assert.deepEqual(await sceneButtons(), [{ name: 'Scene', current: true }, { name: 'Scene 2', current: false }]);
  });

  test("the mixer follows the tone's live level", step, async () => {
    let loud;
    await driver.wait(async () => {
      loud = await toneReading();
      return toneDb(loud) !== null && toneDb(loud) > -60 && loud.lit > 0;
    }, 10000, 'the Tone meter never showed a level');
    await driver.executeScript('document.querySelector(\'[data-testid="mixer"]\').scrollIntoView({ block: "end" })');
    await picture('obs-studio');
    // Turned down in OBS itself, the meter must fall with it.
    await obs.ask('SetInputVolume', { inputName: 'Tone', inputVolumeDb: -20 });
    try {
      let quiet;
      await driver.wait(async () => {
        quiet = await toneReading();
        return toneDb(quiet) !== null && toneDb(quiet) <= toneDb(loud) - 10;
      }, 5000).catch(() => assert.fail(`the meter stayed at ${quiet?.badge} after ${loud.badge}`));
      assert.ok(quiet.lit < loud.lit, `${quiet.lit} segments lit after ${loud.lit}`);
    } finally {
      await obs.ask('SetInputVolume', { inputName: 'Tone', inputVolumeDb: 0 });
    }
  });

  test("a click on a scene switches OBS's program scene", step, async () => {
    assert.equal((await obs.ask('GetCurrentProgramScene')).currentProgramSceneName, 'Scene');
    await click(By.xpath("//*[@data-testid='obs-scenes']//button[starts-with(normalize-space(.), 'Scene 2')]"), 'Scene 2');
    let now;
    await driver.wait(async () => {
      now = (await obs.ask('GetCurrentProgramScene')).currentProgramSceneName;
      return now === 'Scene 2';
    }, 5000).catch(() => assert.fail(`OBS's program scene is ${now}`));
    const marked = [{ name: 'Scene', current: false }, { name: 'Scene 2', current: true }];
    let shown;
    await driver.wait(async () => {
      shown = await sceneButtons();
      return JSON.stringify(shown) === JSON.stringify(marked);
    }, 5000).catch(() => assert.deepEqual(shown, marked));
  });

  test('pictures of the Smart Lights view (no bridge) and the Dashboard', step, async () => {
    await goTo('Smart Lights', 'Smart Lights');
    await driver.wait(until.elementLocated(By.xpath("//button[normalize-space(.)='Discover Hue Bridge']")), 10000);
    await picture('smart-lights');
    await goTo('Dashboard', 'Dashboard');
    await driver.wait(until.elementLocated(By.xpath("//*[normalize-space(.)='Quick Scenes']")), 10000);
    await picture('dashboard');
  });
});
