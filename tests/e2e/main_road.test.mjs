// The main road against a real OBS Studio (scripts/obs/start-obs.sh, with a
// password): Settings connects, the header lights, the OBS view lists OBS's
// scenes, a click switches OBS's program scene (asked of OBS itself), and the
// mixer follows the tone's live level. Also saves the four views as pictures.
// The app and OBS meet on 127.0.0.1, so both run in the suite's network namespace.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, until } from 'selenium-webdriver';
import WebSocket from 'ws';
import { freePort, freshHome, start, windowHelpers } from './harness.mjs';

const scripts = resolve(dirname(fileURLToPath(import.meta.url)), '../../scripts/obs');

function runScript(name, args, timeout) {
  return new Promise((ok, fail) => {
    execFile(join(scripts, name), args, { timeout }, (err, stdout, stderr) => {
      if (err) fail(new Error(`${name} failed (${err.code ?? err.signal}):\n${stdout}${stderr}`));
      else ok(stdout);
    });
  });
}

const sha256 = (text) => createHash('sha256').update(text).digest('base64');

// One request to OBS over its own websocket (protocol 5), apart from the app's connection.
async function askObs(port, password, requestType, requestData = {}) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}`, 'obswebsocket.json');
  try {
    return await new Promise((ok, fail) => {
      const timer = setTimeout(() => fail(new Error(`OBS did not answer ${requestType}`)), 5000);
      ws.on('error', fail);
      ws.on('close', (code, reason) => fail(new Error(`OBS closed the socket: ${code} ${reason}`)));
      ws.on('message', (data) => {
        const { op, d } = JSON.parse(data);
        if (op === 0) {
          const identify = { rpcVersion: 1, eventSubscriptions: 0 };
          if (d.authentication) {
            const { salt, challenge } = d.authentication;
            identify.authentication = sha256(sha256(password + salt) + challenge);
          }
          ws.send(JSON.stringify({ op: 1, d: identify }));
        } else if (op === 2) {
          ws.send(JSON.stringify({ op: 6, d: { requestType, requestId: 'e2e', requestData } }));
        } else if (op === 7) {
          clearTimeout(timer);
          if (d.requestStatus.result) ok(d.responseData ?? {});
          else fail(new Error(`${requestType}: ${d.requestStatus.code} ${d.requestStatus.comment ?? ''}`));
        }
      });
    });
  } finally {
    ws.terminate();
  }
}

// A hung step must fail, and leave time for the clean-up.
const step = { timeout: 30000 };

describe('the main road against real OBS Studio', () => {
  const app = freshHome();
  const obsDir = mkdtempSync(join(tmpdir(), 'corvane-e2e-obs-'));
  const obsHome = join(obsDir, 'obs');
  const password = randomBytes(12).toString('hex');
  let port;
  let driver;
  let stop;

  before(async () => {
    port = await freePort();
    const obs = runScript('start-obs.sh', ['--port', String(port), '--password', password, '--home', obsHome], 90000);
    const window = start({ app: 'corvane-e2e', env: app.env });
    const [started, opened] = await Promise.allSettled([obs, window]);
    if (opened.status === 'fulfilled') ({ driver, stop } = opened.value);
    if (started.status === 'rejected') throw started.reason;
    if (opened.status === 'rejected') throw opened.reason;
  }, { timeout: 120000 });

  after(async () => {
    await stop?.();
    await runScript('stop-obs.sh', [obsHome], 20000).catch((e) => console.error(e.message));
    rmSync(obsDir, { recursive: true, force: true });
    app.remove();
  }, { timeout: 60000 });

  const { picture, retrying, textOf, click, goTo } = windowHelpers(() => driver);
  const obsMarkLit = () => driver.executeScript(
    'const e = document.querySelector(\'.status-header [data-indicator="OBS"]\'); return !!e && e.classList.contains("connected");');
  const fieldValue = (label) => driver.executeScript(
    'const e = document.querySelector(`[role="dialog"] input[aria-label="${arguments[0]}"]`); return e ? e.value : null;', label);
  const typeInto = async (label, text) => {
    await retrying(async () => {
      const field = await driver.findElement(By.css(`[role="dialog"] input[aria-label="${label}"]`));
      await field.clear();
      await field.sendKeys(text);
      // A re-render between the keys would leave another text: typed again then.
      if ((await fieldValue(label)) !== text) {
        const e = new Error(`${label} holds another text`);
        e.name = 'StaleElementReferenceError';
        throw e;
      }
    }, `type into ${label}`);
  };
  const clickInDialog = (text) => click(By.xpath(`//*[@role='dialog']//button[normalize-space(.)='${text}']`), text);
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
    await driver.wait(() => driver.executeScript('return !document.querySelector(\'[role="dialog"]\')'), 15000,
      'the OBS dialog stayed open');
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
    await askObs(port, password, 'SetInputVolume', { inputName: 'Tone', inputVolumeDb: -20 });
    try {
      let quiet;
      await driver.wait(async () => {
        quiet = await toneReading();
        return toneDb(quiet) !== null && toneDb(quiet) <= toneDb(loud) - 10;
      }, 5000).catch(() => assert.fail(`the meter stayed at ${quiet?.badge} after ${loud.badge}`));
      assert.ok(quiet.lit < loud.lit, `${quiet.lit} segments lit after ${loud.lit}`);
    } finally {
      await askObs(port, password, 'SetInputVolume', { inputName: 'Tone', inputVolumeDb: 0 });
    }
  });

  test("a click on a scene switches OBS's program scene", step, async () => {
    assert.equal((await askObs(port, password, 'GetCurrentProgramScene')).currentProgramSceneName, 'Scene');
    await click(By.xpath("//*[@data-testid='obs-scenes']//button[starts-with(normalize-space(.), 'Scene 2')]"), 'Scene 2');
    let now;
    await driver.wait(async () => {
      now = (await askObs(port, password, 'GetCurrentProgramScene')).currentProgramSceneName;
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
