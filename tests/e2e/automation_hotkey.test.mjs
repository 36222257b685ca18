// An automation's global hotkey end to end against a real OBS Studio: built in the
// Automations view with a Switch Scene step that reverts after 2 s and Control+Shift+K
// typed into the page; pressed on the suite's display through XTest (xdotool) while
// the Dashboard is shown, OBS itself reports the switch and the return. Once the
// automation is deleted the key is free again: the same press reaches the window
// and switches nothing. Also saves the Automations and Event Hooks views and their
// editors as pictures.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { By, Key } from 'selenium-webdriver';
import { bridge } from './harness.mjs';
import { obsSession, windowSteps } from './real_obs.mjs';

const step = { timeout: 30000 };
// Building the automation takes some twenty round trips to the window; a loaded machine needs longer.
const longStep = { timeout: 60000 };

describe("an automation's hotkey against real OBS Studio", () => {
  const obs = obsSession();
  const { picture, textOf, click, goTo, obsMarkLit, typeInto, clickInDialog, dialogClosed, connectObs } = windowSteps(obs);
  let driver;

  before(async () => {
    await obs.open();
    ({ driver } = obs);
  }, { timeout: 120000 });

  after(() => obs.close(), { timeout: 60000 });

  const xdotool = (...args) => new Promise((ok, fail) => {
    execFile('xdotool', args, { env: { ...process.env, DISPLAY: obs.display }, timeout: 10000 }, (err, stdout, stderr) => {
      if (err) fail(new Error(`xdotool ${args.join(' ')} failed: ${stderr}`));
      else ok(stdout);
    });
  });
  const programScene = async () => (await obs.ask('GetCurrentProgramScene')).currentProgramSceneName;
  const inDialog = (xpath) => By.xpath(`//*[@role='dialog']${xpath}`);

  test('Settings connects to OBS', step, async () => {
    await connectObs(obs.port, obs.password);
    await driver.wait(obsMarkLit, 5000, 'the OBS mark did not light');
  });

  test('the Automations view builds a Switch Scene automation with Control+Shift+K', longStep, async () => {
    await goTo('Automations', 'Automations');
    await driver.wait(async () => (await textOf('[data-testid="automations"]'))?.includes('No automations configured'), 10000);
    await picture('automations-empty');
    await click(By.xpath("//div[contains(@class,'auto-head')]//button[normalize-space(.)='Create Automation']"), 'Create Automation');
    await click(inDialog("//button[contains(@class,'auto-kind')][normalize-space(.)='Switch Scene']"), 'Switch Scene');
    // OBS's scenes fill the choice once the view knows OBS is connected.
    await click(inDialog("//select[@aria-label='Scene']/option[normalize-space(.)='Scene 2']"), 'the Scene 2 option');
    await typeInto('Revert after (seconds)', '2');
    await driver.wait(async () => (await textOf('[role="dialog"] .auto-step-fields'))?.includes('Switches to scene, then reverts back after 2s'), 5000);
    assert.equal(await textOf('[role="dialog"] .auto-step-summary'), '→ Scene 2');
    await picture('automation-editor-steps');
    await clickInDialog('Next: Name & Trigger');

    await typeInto('Automation Name', 'Scene 2 for a moment');
    const field = await driver.findElement(inDialog("//input[@aria-label='Keyboard Shortcut (optional)']"));
    await field.click();
    await driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('k').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    // Shown with the keyboard's names, as the badge shows it; stored as Control+Shift+K.
    await driver.wait(async () => (await field.getAttribute('value')) === 'Ctrl+Shift+K', 5000,
      'the shortcut field did not take Control+Shift+K');
    await picture('automation-editor-name');
    await clickInDialog('Create Automation');
    await dialogClosed('the automation editor');
    await driver.wait(async () => (await textOf('[data-testid="hotkey-badge"]')) === 'Ctrl+Shift+K', 5000);
    await picture('automations-view');
  });

  test('pressed on the display while the Dashboard is shown, OBS switches to Scene 2 and back', step, async () => {
    await goTo('Dashboard', 'Dashboard');
    assert.equal(await programScene(), 'Scene');
    await xdotool('key', 'ctrl+shift+k');
    let now;
    await driver.wait(async () => (now = await programScene()) === 'Scene 2', 5000)
      .catch(() => assert.fail(`OBS's program scene is ${now}`));
    const switched = Date.now();
    await driver.wait(async () => (now = await programScene()) === 'Scene', 8000)
      .catch(() => assert.fail(`OBS stayed on ${now}`));
    const back = Date.now() - switched;
    assert.ok(back > 1000 && back < 6000, `back after ${back} ms`);
  });

  test('Enter as an automation\'s shortcut is refused, and Enter still submits a dialog afterwards', longStep, async () => {
    await goTo('Automations', 'Automations');
    await click(By.xpath("//div[contains(@class,'auto-head')]//button[normalize-space(.)='Create Automation']"), 'Create Automation');
    await click(inDialog("//button[contains(@class,'auto-kind')][normalize-space(.)='Switch Scene']"), 'Switch Scene');
    await click(inDialog("//select[@aria-label='Scene']/option[normalize-space(.)='Scene 2']"), 'the Scene 2 option');
    await clickInDialog('Next: Name & Trigger');
    await typeInto('Automation Name', 'Enter grabbed');
    const field = await driver.findElement(inDialog("//input[@aria-label='Keyboard Shortcut (optional)']"));
    await field.click();
    await driver.actions().sendKeys(Key.ENTER).perform();
    await driver.wait(async () => (await textOf('[role="dialog"] #automation-hotkey-taken')) === 'Add Ctrl, Alt or Super to this key', 5000,
      'Enter was not refused beside the field');
    assert.equal(await field.getAttribute('value'), '');
    // Escape ends the capture as it was; the dialog stays.
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    assert.equal(await driver.executeScript('return document.activeElement?.getAttribute("aria-label")'), null);
    assert.equal(await textOf('[role="dialog"] #automation-hotkey-taken'), null);
    await clickInDialog('Create Automation');
    await dialogClosed('the automation editor');
    // The back end's own road refuses it as well, for the record and for the desktop.
    const [saved] = (await bridge(driver, '(api) => api.invoke("get_automations", {})')).ok.automations
      .filter((a) => a.name === 'Enter grabbed');
    assert.equal(saved.hotkey ?? null, null);
    assert.deepEqual(await bridge(driver, '(api, id) => api.invoke("register_automation_shortcut", { automationId: id, hotkey: "Enter" })', saved.id),
      { err: 'Add Ctrl, Alt or Super to this key' });
    assert.deepEqual(await bridge(driver, '(api, a) => api.invoke("save_automation", { automation: { ...a, hotkey: "Return" } })', saved),
      { err: 'Add Ctrl, Alt or Super to this key' });

    // A real Enter on the display reaches the window and submits the Add Timer dialog.
    await goTo('Timers', 'Timers & Countdowns');
    await click(By.xpath("//button[normalize-space(.)='Add Timer']"), 'Add Timer');
    await typeInto('Timer Name', 'After Enter');
    const [id] = (await xdotool('search', '--onlyvisible', '--name', '.')).trim().split('\n');
    await xdotool('windowfocus', '--sync', id);
    await xdotool('key', 'Return');
    await dialogClosed('the Add Timer dialog');
    const timers = await bridge(driver, '(api) => api.invoke("load_timers", {})');
    assert.ok(timers.ok?.some((t) => t.name === 'After Enter'), JSON.stringify(timers));
    assert.ok('ok' in await bridge(driver, '(api, id) => api.invoke("delete_automation", { automationId: id })', saved.id));
  });

  test('the Event Hooks view and its editor', step, async () => {
    await goTo('Event Hooks', 'Event Hooks');
    await driver.wait(async () => (await textOf('[data-testid="hooks"]'))?.includes('No event hooks configured'), 10000);
    await picture('event-hooks-view');
    await click(By.xpath("//button[normalize-space(.)='Add Hook']"), 'Add Hook');
    await click(inDialog("//button[normalize-space(.)='Bits/Cheers']"), 'Bits/Cheers');
    await driver.wait(async () => (await textOf('[role="dialog"] select[aria-label="Source Name"]')) !== null, 5000,
      "OBS's inputs did not fill the source choice");
    await picture('hook-editor');
    await clickInDialog('Cancel');
    await dialogClosed('the hook editor');
  });

  test('once the automation is deleted, the same press reaches the window and switches nothing', step, async () => {
    await goTo('Automations', 'Automations');
    await click(By.css('[data-automation] button[aria-label="Delete"]'), 'Delete');
    await driver.wait(async () => (await textOf('[data-testid="automations"]'))?.includes('No automations configured'), 5000);
    await goTo('Dashboard', 'Dashboard');
    await driver.executeScript(`window.__keys = [];
      document.addEventListener('keydown', (e) => window.__keys.push([e.ctrlKey, e.shiftKey, e.code].join('+')));`);
    // No longer grabbed, the key goes to the focused window: the page seeing it shows the press was made.
    const [id] = (await xdotool('search', '--onlyvisible', '--name', '.')).trim().split('\n');
    await xdotool('windowfocus', '--sync', id);
    await xdotool('key', 'ctrl+shift+k');
    await driver.wait(async () => (await driver.executeScript('return window.__keys')).includes('true+true+KeyK'), 5000,
      'the press never reached the window');
    assert.equal(await programScene(), 'Scene');
  });
});
