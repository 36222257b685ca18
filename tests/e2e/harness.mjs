// A private Xvfb and a WebKitWebDriver for one test file, and a session on one
// of the test executables (the framework's test app unless told otherwise).
// Everything started here is stopped in stop(); `display` is the private X display.
import { execFile, spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { Builder, By } from 'selenium-webdriver';

const here = dirname(fileURLToPath(import.meta.url));
const buildDir = process.env.CORVANE_BUILD_DIR ?? resolve(here, '../../build');
export const binaryPath = (name) => resolve(buildDir, 'bin', name);
const outputDir = join(here, 'test-output');

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

export function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const display = new Promise((ok, fail) => {
    let text = '';
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) ok(`:${text.trim()}`);
    });
    xvfb.on('exit', (code) => fail(new Error(`Xvfb ended with ${code}`)));
  });
  return { xvfb, display: withTimeout(display, 20000, 'starting Xvfb') };
}

export function freePort() {
  return new Promise((ok, fail) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
    s.on('error', fail);
  });
}

async function waitForPort(port, ms) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    try {
      const r = await fetch(`http://127.0.0.1:${port}/status`);
      if (r.ok) return;
    } catch {}
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('WebKitWebDriver did not start');
}

// A child whose stdout lines can be awaited one by one.
export function lines(child) {
  const queue = [];
  const waiters = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    const w = waiters.findIndex((x) => x.match(line));
    if (w >= 0) waiters.splice(w, 1)[0].ok(line);
    else queue.push(line);
  });
  return (match = () => true, ms = 20000) =>
    new Promise((ok, fail) => {
      const i = queue.findIndex(match);
      if (i >= 0) return ok(queue.splice(i, 1)[0]);
      const timer = setTimeout(() => fail(new Error('no matching line within ' + ms + ' ms')), ms);
      waiters.push({ match, ok: (l) => { clearTimeout(timer); ok(l); } });
    });
}

// A fake program of the build's bin/ (tests/fakes): its first stdout line is its
// addresses (`urls`); `next` reads its later lines, `send` writes one to its stdin,
// `stop` closes its stdin and waits for it to end.
export async function startFake(name, args = []) {
  const child = spawn(binaryPath(name), args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((ok) => child.on('exit', ok));
  const next = lines(child);
  const urls = JSON.parse(await next());
  return {
    child, urls, next,
    send: (line) => child.stdin.write(`${line}\n`),
    stop: async () => { child.stdin.end(); await exited; },
  };
}

// A throw-away home (and XDG folders in it) that keeps the user's files out.
export function freshHome() {
  const home = mkdtempSync(join(tmpdir(), 'corvane-e2e-home-'));
  const env = { HOME: home };
  for (const [name, sub] of [['XDG_CONFIG_HOME', '.config'], ['XDG_DATA_HOME', '.local/share'],
    ['XDG_CACHE_HOME', '.cache'], ['XDG_STATE_HOME', '.local/state']]) env[name] = join(home, sub);
  return { home, env, remove: () => rmSync(home, { recursive: true, force: true }) };
}

// `app` is the executable's name in the build's bin/ and the browser name it
// answers to; `env` is added to the app's environment (WebKitWebDriver passes its own on);
// `args` follow the app's own --automation (corvane-e2e: --endpoint NAME=URL, --ca-file PATH);
// `output`, when given, receives every chunk the driver and the app write (still shown on stderr
// unless `echo` is false);
// `binary` is what WebKitWebDriver starts in its place (a wrapper that runs it), when given.
export async function start({ app = 'fw-test-app', env: extraEnv = {}, args = [], output, binary, echo = true } = {}) {
  const appBinary = binaryPath(app);
  if (!existsSync(appBinary)) throw new Error(`${appBinary} is missing: build the project first`);
  const { xvfb, display } = startXvfb();
  const env = { ...process.env, ...extraEnv, DISPLAY: await display };
  delete env.WAYLAND_DISPLAY;
  const port = await freePort();
  // Its own process group: the app it starts and the app's web and network
  // processes join it, and all of them hold its stdout and stderr pipes.
  const webdriver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  // Once both pipes are closed, every process that writes into the app's home has ended.
  const webdriverEnded = new Promise((ok) => webdriver.once('close', ok));
  const xvfbEnded = new Promise((ok) => xvfb.once('close', ok));
  for (const stream of [webdriver.stdout, webdriver.stderr]) {
    stream.on('data', (chunk) => {
      output?.(chunk.toString());
      if (echo && (output || stream === webdriver.stderr)) process.stderr.write(chunk);
    });
  }
  // Ending the session closes the app's view; an app that was never driven
  // (or is still ending) is ended with the group. The caller removes the home next.
  const stop = async (driver) => {
    if (driver) await withTimeout(driver.quit(), 10000, 'ending the session').catch(() => {});
    try {
      process.kill(-webdriver.pid, 'SIGTERM');
    } catch {}
    await withTimeout(webdriverEnded, 30000, 'ending WebKitWebDriver and the app');
    xvfb.kill();
    await withTimeout(xvfbEnded, 10000, 'ending Xvfb');
  };
  try {
    await waitForPort(port, 10000);
    const capabilities = {
      browserName: app,
      'webkitgtk:browserOptions': { binary: binary ?? appBinary, args: ['--automation', ...args] },
    };
    const driver = await withTimeout(
      new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(capabilities).build(),
      30000,
      'opening the WebDriver session');
    // The session opens before the page has loaded.
    await driver.wait(async () => (await driver.executeScript('return document.readyState')) === 'complete', 10000);
    await driver.wait(async () => driver.executeScript('return !!window.__CORVANE__'), 10000);
    return { driver, stop: () => stop(driver), display: env.DISPLAY, webdriverPid: webdriver.pid };
  } catch (e) {
    await stop();
    throw e;
  }
}

// Runs `body` in the page with the bridge; resolves with {ok} or {err}.
export function bridge(driver, body, ...args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const api = window.__CORVANE__;
     Promise.resolve().then(() => (${body})(api, ...Array.from(arguments).slice(0, -1)))
       .then((ok) => done({ ok }), (err) => done({ err }));`,
    ...args);
}

// Views re-render while they load and a new view replaces the old one's elements,
// so element handles go stale: states are read in one script in the page, and
// an action on an element finds it again until it lands.
const STALE = ['NoSuchElementError', 'StaleElementReferenceError', 'ElementNotInteractableError', 'ElementClickInterceptedError'];

// WebKit lets a page add at most 100 history entries in 10 s; past that
// history.pushState throws and React Router loads the whole document at the
// link's address instead, taking the page's state and any script the driver
// is running in it. No user changes views that fast; a click through these
// helpers may change the view, so at most CLICKS_PER_SPAN of them land in any
// 10 s, leaving the page's own entries room.
const HISTORY_SPAN_MS = 10000;
const CLICKS_PER_SPAN = 80;
const clicksOf = new WeakMap();  // driver -> when its last clicks had landed

async function withinHistoryLimit(driver) {
  if (!clicksOf.has(driver)) clicksOf.set(driver, []);
  const landed = clicksOf.get(driver);
  if (landed.length >= CLICKS_PER_SPAN) {
    const wait = landed.shift() + HISTORY_SPAN_MS - Date.now();
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
  }
  return () => landed.push(Date.now());
}

// `session` yields the driver: the helpers may be made before the session starts.
export function pageActions(session) {
  const driver = () => session();
  const retrying = (action, what, ms = 10000) => driver().wait(async () => {
    try {
      await action();
      return true;
    } catch (e) {
      if (STALE.includes(e.name)) return false;
      throw e;
    }
  }, ms, `could not ${what}`);
  const textOf = (selector) => driver().executeScript(
    'const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', selector);
  const click = async (locator, what) => {
    const landed = await withinHistoryLimit(driver());
    await retrying(async () => {
      const element = await driver().findElement(locator);
      await driver().executeScript('arguments[0].scrollIntoView({ block: "center" })', element);
      await element.click();
    }, `click ${what}`);
    landed();
  };
  // A sidebar entry, then the view's heading (`selector`) reading `title`.
  const goTo = async (label, title, selector = 'h1.view-title') => {
    await click(By.xpath(`//a[contains(@class, 'nav-item')][normalize-space(.)='${label}']`), label);
    await driver().wait(async () => (await textOf(selector)) === title, 10000, `${title} view did not open`);
  };
  return { retrying, textOf, click, goTo };
}

// Saves the window as test-output/<name>.png, for people to look at.
// WebKitGTK takes the picture after the page's next painted frame, and a page
// that does not change never paints one (the picture then never comes): a
// one-pixel marker in the bottom-right corner repaints until it is taken.
export async function saveScreenshot(driver, name) {
  await driver.executeScript(`
    const mark = document.createElement('div');
    mark.id = '__e2e_repaint';
    mark.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;background:#000;pointer-events:none;z-index:2147483647';
    document.documentElement.append(mark);
    let n = 0;
    const tick = () => { if (!mark.isConnected) return; mark.style.opacity = String(0.98 + (++n % 2) * 0.01); requestAnimationFrame(tick); };
    tick();`);
  let shot;
  try {
    shot = await driver.takeScreenshot();
  } finally {
    await driver.executeScript("document.getElementById('__e2e_repaint')?.remove()");
  }
  const png = Buffer.from(shot, 'base64');
  mkdirSync(outputDir, { recursive: true });
  writeFileSync(join(outputDir, `${name}.png`), png);
  return png;
}

// Until the fonts are in and the view's fade-in (which moves it a few pixels) has ended: what is
// read of the page's places before then is still on its way.
export function viewSettled(driver) {
  return driver.wait(() => driver.executeScript(
    "return document.fonts.status === 'loaded' && !document.getAnimations().some((a) => a.animationName === 'fade-in' && a.playState === 'running')"),
  5000, 'the view did not settle');
}

// `pageActions` and a picture that waits for the view to settle.
export function windowHelpers(getDriver) {
  const picture = async (name) => {
    await viewSettled(getDriver());
    await saveScreenshot(getDriver(), name);
  };
  return { ...pageActions(getDriver), picture };
}

/** `file` run with `args` and `env` over this process's environment; its output, or why it failed. */
export function runFile(file, args, env) {
  return new Promise((ok, fail) => {
    execFile(file, args, { env: { ...process.env, ...env }, timeout: 10000 }, (err, stdout, stderr) => {
      if (err) fail(new Error(`${file} ${args.join(' ')} failed: ${stderr || err.message}`));
      else ok(stdout);
    });
  });
}

// A headless browser for the pages the app sends the streamer to (a sign-in page): Debian's
// headless shell, the interface tests' engine. Loaded only by the files that use it.
export async function launchBrowser() {
  const { chromium } = await import('playwright-core');
  return chromium.launch({ executablePath: '/usr/lib/chromium/chromium-headless-shell', headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'] });
}

/** The condition, checked every 20 ms until `ms` (a hang check). */
export async function waitFor(condition, ms, what) {
  const deadline = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`${what} within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 20));
  }
}
