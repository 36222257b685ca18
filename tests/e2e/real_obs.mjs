// What the tests against a real OBS Studio share: OBS started by scripts/obs
// (with a password) beside the product's window, one request to OBS over its own
// websocket, and the steps that drive the window (views, dialogs, Settings' OBS row).
// The app and OBS meet on 127.0.0.1, so both run in the suite's network namespace.
import { execFile, spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, until } from 'selenium-webdriver';
import WebSocket from 'ws';
import { binaryPath, freePort, freshHome, lines, start, windowHelpers } from './harness.mjs';

const scripts = resolve(dirname(fileURLToPath(import.meta.url)), '../../scripts/obs');

export function runScript(name, args, timeout) {
  return new Promise((ok, fail) => {
    execFile(join(scripts, name), args, { timeout }, (err, stdout, stderr) => {
      if (err) fail(new Error(`${name} failed (${err.code ?? err.signal}):\n${stdout}${stderr}`));
      else ok(stdout);
    });
  });
}

const sha256 = (text) => createHash('sha256').update(text).digest('base64');

// One request to OBS over its own websocket (protocol 5), apart from the app's connection.
export async function askObs(port, password, requestType, requestData = {}) {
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

/**
 * Starts OBS (fresh profile, random password) and the product's window (fresh home) together.
 * `session.driver`, `session.display`, `session.port`, `session.password` are set once `open()` ends;
 * `close()` ends both and removes their folders.
 */
export function obsSession({ binary, env: extraEnv = {}, args = [] } = {}) {
  const app = freshHome();
  const obsDir = mkdtempSync(join(tmpdir(), 'corvane-e2e-obs-'));
  const obsHome = join(obsDir, 'obs');
  const session = { password: randomBytes(12).toString('hex'), home: app.home };
  let stop;
  session.open = async () => {
    session.port = await freePort();
    const obs = runScript('start-obs.sh', ['--port', String(session.port), '--password', session.password, '--home', obsHome], 90000);
    const window = start({ app: 'corvane-e2e', env: { ...app.env, ...extraEnv }, args, binary });
    const [started, opened] = await Promise.allSettled([obs, window]);
    if (started.status === 'fulfilled') session.obsPid = Number(/OBS_PID=(\d+)/.exec(started.value)?.[1]);
    if (opened.status === 'fulfilled') ({ driver: session.driver, display: session.display, stop } = opened.value);
    if (started.status === 'rejected') throw started.reason;
    if (opened.status === 'rejected') throw opened.reason;
  };
  session.close = async () => {
    await stop?.();
    await runScript('stop-obs.sh', [obsHome], 20000).catch((e) => console.error(e.message));
    rmSync(obsDir, { recursive: true, force: true });
    app.remove();
  };
  session.ask = (requestType, requestData) => askObs(session.port, session.password, requestType, requestData);
  return session;
}


/**
 * The fake OBS (tests/fakes/obs, started with `args`) and the product's window (fresh home) together,
 * the same shape as `obsSession`: `driver`, `port`, `password` once `open()` ends; `close()` ends both.
 */
export function fakeObsSession({ password, args = [] }) {
  const app = freshHome();
  const session = { password };
  let stop;
  let obs;
  session.open = async () => {
    obs = spawn(binaryPath('fake_obs'), ['--password', password, ...args], { stdio: ['pipe', 'pipe', 'inherit'] });
    session.port = JSON.parse(await lines(obs)()).port;
    ({ driver: session.driver, stop } = await start({ app: 'corvane-e2e', env: app.env }));
  };
  session.close = async () => {
    await stop?.();
    obs?.stdin.end();
    app.remove();
  };
  return session;
}


/** The steps that drive the window of `session` (its driver is looked up when a step runs). */
export function windowSteps(session) {
  const d = () => session.driver;
  const { picture, retrying, textOf, click, goTo } = windowHelpers(d);
  const obsMarkLit = () => d().executeScript(
    'const e = document.querySelector(\'.status-header [data-indicator="OBS"]\'); return !!e && e.classList.contains("connected");');
  const fieldValue = (label) => d().executeScript(
    'const e = document.querySelector(`[role="dialog"] input[aria-label="${arguments[0]}"]`); return e ? e.value : null;', label);
  const typeInto = async (label, text) => {
    await retrying(async () => {
      const field = await d().findElement(By.css(`[role="dialog"] input[aria-label="${label}"]`));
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
  const dialogClosed = (what) => d().wait(
    () => d().executeScript('return !document.querySelector(\'[role="dialog"]\')'), 15000, `${what} stayed open`);
  // Settings' OBS row: its dialog, host and port, the password, Connect.
  const connectObs = async (port, password) => {
    await goTo('Settings', 'Settings');
    await click(By.css('[data-row="OBS Studio"] .btn-primary'), 'Connect on the OBS row');
    await d().wait(until.elementLocated(By.css('[role="dialog"][aria-label="OBS Studio"]')), 5000);
    await typeInto('Host', '127.0.0.1');
    await typeInto('Port', String(port));
    await typeInto('Password', password);
    await clickInDialog('Connect');
    await dialogClosed('the OBS dialog');
  };
  return { picture, retrying, textOf, click, goTo, obsMarkLit, typeInto, clickInDialog, dialogClosed, connectObs };
}
