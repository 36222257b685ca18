// A tour of the real window as a new user takes it, no services connected: a
// random sidebar entry is clicked, then the view is scrolled a few wheel steps
// through XTest (xdotool), round after round. Every view asks the back end for
// its state as it opens, so a round is a burst of bridge replies while the
// last view unmounts. The tour fails when a round does not land, the window
// stops answering, or the app's log shows a memory fault.
//
// Run alone for the long form: ROUNDS=1000 [SEED=n] node tests/e2e/sidebar_tour.mjs
// (under scripts/with-xvfb is not needed: the harness starts its own Xvfb).
import { execFile } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { freshHome, pageActions, start } from './harness.mjs';

// Lines that mean the heap was corrupted, whether or not the app lived on.
const FAULTS = [/pas panic/, /AddressSanitizer/, /malloc_consolidate|double free|corrupted|free\(\): invalid/,
  /Segmentation fault|SIGSEGV/, /runtime error:/];

export const faultsIn = (log) => log.split('\n').filter((line) => FAULTS.some((f) => f.test(line)));

// Listeners added and dropped around each click.
const LISTENERS = 64;

// A small seeded generator: a failing tour can be walked again with its seed.
function generator(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// `progress(round)` is told after each round that landed. Resolves with
// { rounds, log } when all rounds ran and the log is clean; throws otherwise,
// the message naming the round and the seed.
export async function tour({ rounds, seed = Date.now() % 1000000, progress = () => {} }) {
  const home = freshHome();
  let log = '';
  let driver;
  let stop;
  let display;
  let round = 0;
  const random = generator(seed);
  try {
    ({ driver, stop, display } = await start({ app: 'corvane-e2e', env: home.env, output: (t) => { log += t; } }));
    const { click, textOf } = pageActions(() => driver);
    const xdotool = (...args) => new Promise((ok, fail) => {
      execFile('xdotool', args, { env: { ...process.env, DISPLAY: display }, timeout: 20000 }, (err, stdout, stderr) =>
        (err ? fail(new Error(`xdotool ${args.join(' ')} failed: ${err.message} ${stderr}`)) : ok(stdout)));
    });
    await driver.wait(async () => (await driver.executeScript(
      'return document.querySelectorAll("a.nav-item").length')) > 1, 30000, 'the sidebar did not show');
    const labels = await driver.executeScript(
      'return [...document.querySelectorAll("a.nav-item")].map((a) => a.textContent.trim())');
    const [windowId] = (await xdotool('search', '--onlyvisible', '--name', '.')).trim().split('\n');
    const current = () => textOf('a.nav-item[aria-current="page"]');

    for (round = 1; round <= rounds; round++) {
      const here = await current();
      const choices = labels.filter((l) => l !== here);
      const label = choices[Math.floor(random() * choices.length)];
      // Listeners come and go as views mount and unmount; these are still
      // waiting for their replies while the next view replaces this one.
      await driver.executeScript(`const api = window.__CORVANE__;
        for (let i = 0; i < arguments[0]; i++)
          api.listen('sidebar-tour', () => {}).then((id) => api.unlisten('sidebar-tour', id)).catch(() => {});`, LISTENERS);
      await click(By.xpath(`//a[contains(@class, 'nav-item')][normalize-space(.)='${label}']`), label);
      // Hang check only: a loaded machine has been seen to stall the window for about a minute.
      await driver.wait(async () => (await current())?.trim() === label, 90000, `${label} did not open`);
      // The pointer over the view's own scroll area, wherever its layout puts it.
      const [x, y] = await driver.executeScript(`const r = document.querySelector('main.content').getBoundingClientRect();
        return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`);
      const button = random() < 0.7 ? '5' : '4';
      await xdotool('mousemove', '--window', windowId, String(x), String(y), 'click', '--repeat', '3', '--delay', '40', button);
      const faults = faultsIn(log);
      if (faults.length) throw new Error(`the app's log shows a memory fault:\n${faults.join('\n')}`);
      progress(round);
    }
    // Still answering after the last round.
    await driver.wait(async () => (await driver.executeScript('return document.readyState')) === 'complete', 30000);
    const faults = faultsIn(log);
    if (faults.length) throw new Error(`the app's log shows a memory fault:\n${faults.join('\n')}`);
    return { rounds, log };
  } catch (e) {
    const faults = faultsIn(log);
    e.message = `round ${round} of ${rounds} (SEED=${seed}): ${e.name}: ${e.message}` +
      (faults.length ? `\nmemory faults in the log:\n${faults.join('\n')}` : '');
    throw e;
  } finally {
    await stop?.();
    home.remove();
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const rounds = Number.parseInt(process.env.ROUNDS ?? '1000', 10);
  const seed = process.env.SEED ? Number.parseInt(process.env.SEED, 10) : undefined;
  const began = Date.now();
  tour({ rounds, seed, progress: (n) => { if (n % 50 === 0) console.log(`sidebar tour: round ${n} of ${rounds}`); } })
    .then(() => {
      console.log(`sidebar tour: ${rounds} rounds clean in ${Math.round((Date.now() - began) / 1000)} s`);
      process.exit(0);
    }, (e) => {
      console.error(`sidebar tour failed: ${e.message}`);
      process.exit(1);
    });
}
