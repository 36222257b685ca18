// The main road against a real OBS Studio (scripts/obs/start-obs.sh, with a
// password): Settings connects, the header lights, the OBS view lists OBS's
// scenes, a click switches OBS's program scene (asked of OBS itself), and the
// mixer follows the tone's live level, and the mouse tracker zooms OBS's colour source after
// the X pointer. Also saves the views as pictures.
// The app and OBS meet on 127.0.0.1, so both run in the suite's network namespace.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { By, until } from 'selenium-webdriver';
import { askObs, obsSession, windowSteps } from './real_obs.mjs';

// A hung step must fail, and leave time for the clean-up.
const step = { timeout: 30000 };

describe('the main road against real OBS Studio', () => {
  const obs = obsSession();
  const { password } = obs;
  const { picture, retrying, textOf, click, goTo, obsMarkLit, typeInto, clickInDialog, dialogClosed } = windowSteps(obs);
  let port;
  let driver;
  let display;

  before(async () => {
    await obs.open();
    ({ port, driver, display } = obs);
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

  // The X pointer of the suite's own display, moved with XTest.
  const movePointer = (x, y) => new Promise((ok, fail) => {
    execFile('xdotool', ['mousemove', String(x), String(y)], { env: { ...process.env, DISPLAY: display }, timeout: 5000 },
      (err, _out, stderr) => (err ? fail(new Error(`xdotool: ${err.message} ${stderr}`)) : ok()));
  });
  const chooseOption = (label, value) => click(By.css(`select[aria-label="${label}"] option[value="${value}"]`), `${value} in ${label}`);
  const colorTransform = async () => {
    const { sceneItemId } = await askObs(port, password, 'GetSceneItemId', { sceneName: 'Scene', sourceName: 'Color' });
    return (await askObs(port, password, 'GetSceneItemTransform', { sceneName: 'Scene', sceneItemId })).sceneItemTransform;
  };
  const crop = (t) => ({ left: t.cropLeft, top: t.cropTop, right: t.cropRight, bottom: t.cropBottom });
  const waitForCrop = async (want, what) => {
    let seen;
    await driver.wait(async () => {
      seen = crop(await colorTransform());
      return JSON.stringify(seen) === JSON.stringify(want);
    }, 15000).catch(() => assert.fail(`${what}: OBS reports the crop ${JSON.stringify(seen)}`));
  };
  const PLACED = ['positionX', 'positionY', 'scaleX', 'scaleY', 'cropLeft', 'cropTop', 'cropRight', 'cropBottom',
    'boundsType', 'boundsWidth', 'boundsHeight', 'alignment'];
  // Without bounds OBS ignores their size, and it keeps sizes of at least 1 px.
  const placed = (t) => Object.fromEntries(PLACED
    .filter((k) => t.boundsType !== 'OBS_BOUNDS_NONE' || !k.startsWith('bounds') || k === 'boundsType')
    .map((k) => [k, t[k]]));

  test('the mouse tracker zooms the colour source 2x and follows the X pointer; leaving puts it back', step, async () => {
    const original = await colorTransform();
    assert.deepEqual([original.sourceWidth, original.sourceHeight], [320, 240]);
    await movePointer(0, 0);
    await goTo('Mouse Tracker', 'Mouse Tracker');
    await chooseOption('Scene', 'Scene');
    await chooseOption('Display Capture Source', 'Color');
    await driver.wait(() => driver.executeScript(
      "const b = document.querySelector('.mouse-controls .btn-primary'); return !!b && !b.disabled;"), 10000, 'Start stayed disabled');
    await click(By.css('.mouse-controls .btn-primary'), 'Start');
    await driver.wait(async () => (await textOf('[data-testid="tracking-badge"]')) === 'TRACKING', 10000, 'no TRACKING badge');
    // Zoom 2 shows a 160 by 120 window of the 320 by 240 source, at the pointer's corner first.
    await waitForCrop({ left: 0, top: 0, right: 160, bottom: 120 }, 'pointer at the top left');
    await picture('mouse-tracker');
    await movePointer(1919, 1079);
    await waitForCrop({ left: 160, top: 120, right: 0, bottom: 0 }, 'pointer at the bottom right');

    await goTo('Timers', 'Timers & Countdowns');
    let now;
    await driver.wait(async () => {
      now = placed(await colorTransform());
      return JSON.stringify(now) === JSON.stringify(placed(original));
    }, 15000).catch(() => assert.deepEqual(now, placed(original)));
  });

  test('pictures of the Task List with a project and of Watch Together with a queued video', step, async () => {
    await goTo('Task List', 'Task List');
    await click(By.xpath("//button[normalize-space(.)='Create Project']"), 'Create Project');
    const name = await driver.findElement(By.css('input[placeholder="Project name..."]'));
    await name.sendKeys('Stream prep\uE007');
    await driver.wait(async () => (await textOf('.tasks-detail-title')) === 'Stream prep', 10000, 'the project was not created');
    for (const title of ['Check the mic', 'Set the stream title']) {
      await retrying(async () => {
        const field = await driver.findElement(By.css('input[placeholder="Add a new task..."]'));
        await field.sendKeys(`${title}\uE007`);
      }, `add ${title}`);
      await driver.wait(() => driver.executeScript(
        'return [...document.querySelectorAll(".tasks-title")].some((e) => e.textContent === arguments[0]);', title), 10000, `${title} not listed`);
    }
    await click(By.css('.tasks-check'), 'the first task');
    await driver.wait(async () => (await textOf('[data-testid="progress-text"]')) === '1 of 2 completed', 10000, 'the task did not complete');
    await picture('task-list');

    await goTo('Watch Together', 'Watch Together');
    await retrying(async () => {
      const field = await driver.findElement(By.css('input[placeholder="Paste YouTube URL..."]'));
      await field.sendKeys('https://www.youtube.com/watch?v=dQw4w9WgXcQ\uE007');
    }, 'add a video');
    await driver.wait(() => driver.executeScript('return document.querySelectorAll("tr.watch-row").length === 1'), 20000,
      'the video was not queued');
    // Offline, the thumbnail falls back to the built-in picture.
    await driver.wait(() => driver.executeScript(
      'return [...document.querySelectorAll("img.watch-thumb")].every((i) => i.complete && i.naturalWidth > 0);'), 10000,
    'a thumbnail did not load');
    await picture('watch-together');
  });
});
