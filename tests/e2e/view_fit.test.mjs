// Every view in the real window at the default size (1280×800) and at the minimum (1024×600),
// with no service connected, as a new user first meets it: every sidebar entry can be reached,
// each view's heading is in sight, nothing scrolls sideways, nothing lies outside the window,
// no button is cut short and no word is broken over two lines. Then Settings with OBS
// connected (a fake OBS), the timers overlay with a long name, and the chess pieces' colours.
// Each view is saved as test-output/fit-<size>-<view>.png for a person to look at.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key, until } from 'selenium-webdriver';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { freshHome, pageActions, saveScreenshot, start, viewSettled } from './harness.mjs';
import { fakeObsSession, windowSteps } from './real_obs.mjs';

const step = { timeout: 60000 };
const SIZES = [[1280, 800], [1024, 600]];
// The two games open from the Games hub, not from the sidebar.
const GAMES = [['/games/word-rush', 'Ruru Vudo'], ['/games/chess', 'Chat Chess']];

// What breaks the fit, read in the page: the heading, sideways scrolling, and every drawn
// element whose box passes an edge of the window without a clipping box around it.
const FIT = `
  const [w, h] = [window.innerWidth, window.innerHeight];
  // A view's heading, or the title of the dialog open over it.
  const heading = document.querySelector('[role="dialog"] .modal-title') ?? document.querySelector('.content h1, .app-main h1');
  const hr = heading && heading.getBoundingClientRect();
  const shown = (e) => {
    for (let a = e; a; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.display === 'none' || s.visibility === 'hidden' || Number(s.opacity) === 0) return false;
    }
    return true;
  };
  const clipped = (e, r) => {
    for (let a = e.parentElement; a && a !== document.body; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      const c = a.getBoundingClientRect();
      // A scrolling or clipping box inside the window holds what passes it.
      if (c.left >= -1 && c.right <= w + 1 && c.top >= -1 && c.bottom <= h + 1) return true;
    }
    return false;
  };
  const outside = [];
  for (const e of document.querySelectorAll('#root *')) {
    const r = e.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    if (r.left >= -1 && r.right <= w + 1 && r.top >= -1 && r.bottom <= h + 1) continue;
    if (!shown(e) || clipped(e, r)) continue;
    outside.push(e.tagName.toLowerCase() + (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\\s+/).join('.') : '')
      + ' [' + [r.left, r.top, r.right, r.bottom].map(Math.round).join(',') + ']');
  }
  // A button whose label is cut short ("Setting…"), by itself or by a box that hides what passes it,
  // and a word broken over two lines ("Conne / cted").
  const hiddenPast = (e) => {
    const r = e.getBoundingClientRect();
    for (let a = e.parentElement; a && a !== document.body; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (!['hidden', 'clip'].includes(s.overflowX)) continue;
      const c = a.getBoundingClientRect();
      if (r.left < c.left - 1 || r.right > c.right + 1) return true;
    }
    return false;
  };
  const cut = [...document.querySelectorAll('#root button, #root .btn')]
    .filter((e) => shown(e) && e.clientWidth > 0 && (e.scrollWidth > e.clientWidth + 1 || hiddenPast(e))).map((e) => e.textContent.trim());
  const broken = [];
  const walker = document.createTreeWalker(document.getElementById('root'), NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n && broken.length < 8; n = walker.nextNode()) {
    if (!n.parentElement || !shown(n.parentElement)) continue;
    for (const m of n.textContent.matchAll(/[A-Za-z]{3,}/g)) {
      const range = document.createRange();
      range.setStart(n, m.index);
      range.setEnd(n, m.index + m[0].length);
      const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
      if (tops.size > 1) broken.push(m[0]);
    }
  }
  const content = document.querySelector('.content');
  return {
    cut: cut.slice(0, 8),
    broken,
    size: [w, h],
    heading: heading ? heading.textContent : null,
    headingInSight: !!hr && hr.top >= 0 && hr.bottom <= h && hr.left >= 0 && hr.right <= w,
    sideways: document.documentElement.scrollWidth > w || (content ? content.scrollWidth > content.clientWidth : false),
    outside: outside.slice(0, 8),
  };`;

// Where the checked fields stand: a path, then what reveals each group of fields in turn
// (a button by its text or label, one by a CSS selector, or a choice in a drop-down). Every
// checked field these show is walked; a view whose fields need a service (the Mouse Tracker's,
// with OBS; a reward's, with Twitch) is walked by its interface test.
const FIELD_WALK = [
  ['/timers', [['Add Timer']]],
  ['/events', [['Add Hook'], ['Bits/Cheers'], ['Incoming Raid']]],
  ['/automations', [['Create Automation', 'Wait'], ['Set Light Color'], ['Set Brightness'], ['Switch Scene']]],
  ['/commands', [['Add Command']]],
  ['/timeline', [[], ['Settings'], ['Add Section']]],
  ['/raid', [['Matching Preferences']]],
  ['/watch', [['Settings']]],
  ['/games/chess', [['Settings', { choose: ['Move Selection Mode', 'voting'] }]]],
  ['/games/word-rush', [['Settings']]],
  ['/settings', [[{ choose: ['Output resolution', 'custom'] }], [{ css: '[data-row="OBS Studio"] .btn-primary' }]]],
];
// Views whose fields without a service are free text (a search, an address, a message): each is
// opened, and must show no number field left unchecked.
const FREE_TEXT_VIEWS = ['/points', '/chat', '/music'];

// In the page: the checked fields (numbers, and texts with a bound or a form) shown in the open
// dialog (or the view) not yet walked.
const FIELDS = `
  const holder = document.querySelector('[role="dialog"]') ?? document.querySelector('main.content');
  return [...holder.querySelectorAll('input[type="number"]:not([disabled]), .checked-field input:not([disabled]), '
    // A text field with its reason's line beside it (a name, a trigger).
    + 'input:not([disabled]):not([readonly]):has(~ .field-error-line), .input-wrap:has(+ .field-error-line) input:not([disabled])')]
    // A field of free text has nothing to refuse.
    .filter((e) => e.getClientRects().length > 0 && !e.dataset.walked && !e.closest('.any-text'));`;

// In the page: number fields that take anything, unchecked.
const UNCHECKED = `
  return [...document.querySelectorAll('main.content input[type="number"], [role="dialog"] input[type="number"]')]
    .filter((e) => !e.hasAttribute('aria-invalid')).map((e) => e.getAttribute('aria-label') ?? e.outerHTML.slice(0, 80));`;

// In the page: the boxes of the form a field stands in (its dialog, or its card) and of every
// control in it.
const LAYOUT = `
  const holder = arguments[0].closest('[role="dialog"]') ?? arguments[0].closest('.card') ?? document.querySelector('main.content');
  const box = (e) => { const r = e.getBoundingClientRect(); return [r.x, r.y, r.width, r.height].map(Math.round).join(','); };
  return [box(holder), ...[...holder.querySelectorAll('input, select, textarea, button')].map(box)];`;

// In the page: the reason a field shows, by its aria-describedby.
const REASON = `
  const id = arguments[0].getAttribute('aria-describedby');
  const e = id && document.getElementById(id);
  return e && e.getAttribute('role') === 'alert' && e.getClientRects().length > 0 ? e.textContent : null;`;

// In the page: the share of each glyph's ink (pixels near white or near black) that is near white,
// read from a PNG of the window (base64) over the given boxes.
const WHITE_INK = `
  const [png, boxes, done] = arguments;
  const img = new Image();
  img.onload = () => {
    const c = document.createElement('canvas');
    [c.width, c.height] = [img.width, img.height];
    const g = c.getContext('2d', { willReadFrequently: true });
    g.drawImage(img, 0, 0);
    done(boxes.map(([x, y, w, h]) => {
      const px = g.getImageData(x, y, w, h).data;
      let white = 0, black = 0;
      for (let i = 0; i < px.length; i += 4) {
        const [r, gr, b] = [px[i], px[i + 1], px[i + 2]];
        if (r > 225 && gr > 225 && b > 225) white++;
        else if (r < 60 && gr < 60 && b < 60) black++;
      }
      return white / Math.max(1, white + black);
    }));
  };
  img.onerror = () => done(null);
  img.src = 'data:image/png;base64,' + png;`;

describe('every view fits the window', () => {
  const session = fakeObsSession({ password: 'fit-check' });
  let driver;

  before(async () => {
    await session.open();
    driver = session.driver;
  }, { timeout: 60000 });

  after(() => session.close());

  const { click } = pageActions(() => driver);
  const { connectObs } = windowSteps({ get driver() { return driver; } });
  const settled = () => viewSettled(driver);
  const route = (path) => driver.executeScript(
    'history.pushState({}, "", arguments[0]); window.dispatchEvent(new PopStateEvent("popstate"));', path);
  const headingReads = (title) => driver.wait(async () => (await driver.executeScript(
    "const e = document.querySelector('.content h1, .app-main h1'); return e ? e.textContent : null")) === title, 10000, `${title} did not open`);

  // Pictures the view and answers what is wrong with it (nothing: an empty list), so one run
  // reports every view that does not fit.
  const checkFit = async (picture, what) => {
    await settled();
    const fit = await driver.executeScript(FIT);
    await saveScreenshot(driver, picture);
    const faults = [];
    if (!fit.headingInSight) faults.push(`${what}: heading ${JSON.stringify(fit.heading)} is not in sight`);
    if (fit.sideways) faults.push(`${what} scrolls sideways`);
    if (fit.outside.length) faults.push(`${what}: outside the ${fit.size.join('×')} window: ${fit.outside.join('; ')}`);
    if (fit.cut.length) faults.push(`${what}: buttons cut short: ${fit.cut.join('; ')}`);
    if (fit.broken.length) faults.push(`${what}: words broken over two lines: ${fit.broken.join('; ')}`);
    return faults;
  };

  for (const [width, height] of SIZES) {
    describe(`at ${width}×${height}`, () => {
      const size = `${width}x${height}`;

      test('the window takes the size', step, async () => {
        await driver.manage().window().setRect({ x: 0, y: 0, width, height });
        await driver.wait(async () => {
          const [w, h] = await driver.executeScript('return [window.innerWidth, window.innerHeight]');
          return w === width && h === height;
        }, 10000, `the page did not become ${width}×${height}`);
        // The session opens before the page has loaded, and a resize may draw it anew.
        await driver.wait(() => driver.executeScript(
          "return document.querySelectorAll('.sidebar .nav a.nav-item').length > 0"), 30000, 'the sidebar did not show');
      });

      test('every sidebar entry can be reached: in sight, or behind a drawn scrollbar', step, async () => {
        const nav = await driver.executeScript(`
          const list = document.querySelector('.sidebar .nav');
          const box = list.getBoundingClientRect();
          const entries = [...document.querySelectorAll('.sidebar a.nav-item')].map((a) => {
            const r = a.getBoundingClientRect();
            const holder = a.closest('.nav') ? box : document.querySelector('.sidebar').getBoundingClientRect();
            return { label: a.textContent, inSight: r.top >= holder.top - 1 && r.bottom <= holder.bottom + 1 && r.bottom <= window.innerHeight };
          });
          return { entries, scrolls: list.scrollHeight > list.clientHeight, scrollbar: list.offsetWidth - list.clientWidth };`);
        const hidden = nav.entries.filter((e) => !e.inSight).map((e) => e.label);
        if (height >= 800) assert.deepEqual(hidden, [], 'entries below the fold at the default size');
        else if (nav.scrolls) assert.ok(nav.scrollbar > 0, `the sidebar scrolls (${hidden.join(', ')} out of sight) but draws no scrollbar`);
        // Each one out of sight comes into sight when the list is scrolled to it.
        for (const label of hidden) {
          const inSight = await driver.executeScript(`
            const a = [...document.querySelectorAll('.sidebar a.nav-item')].find((x) => x.textContent === arguments[0]);
            a.scrollIntoView({ block: 'nearest' });
            const r = a.getBoundingClientRect();
            return r.top >= 0 && r.bottom <= window.innerHeight;`, label);
          assert.ok(inSight, `${label} cannot be scrolled into sight`);
        }
        await driver.executeScript("document.querySelector('.sidebar .nav').scrollTop = 0");
      });

      test('each sidebar view: heading in sight, no sideways scroll, nothing outside the window', step, async () => {
        const labels = await driver.executeScript("return [...document.querySelectorAll('.sidebar a.nav-item')].map((a) => a.textContent)");
        assert.ok(labels.length >= 19, `only ${labels.length} sidebar entries`);
        const faults = [];
        for (const label of labels) {
          // The heading shown now: a view whose code is still loading may leave it up for a moment.
          const before = await driver.executeScript(
            "window.__oldHeading = document.querySelector('.content h1, .app-main h1'); return location.pathname");
          await click(By.xpath(`//a[contains(@class, 'nav-item')][normalize-space(.)='${label}']`), label);
          await driver.wait(async () => {
            const path = await driver.executeScript('return location.pathname');
            return path !== before || label === 'Dashboard';
          }, 10000, `${label} did not open`);
          await driver.wait(() => driver.executeScript(
            "const h = document.querySelector('.content h1, .app-main h1'); return !!h && (h !== window.__oldHeading || arguments[0])",
            label === 'Dashboard'), 10000, `${label} shows no heading`);
          faults.push(...await checkFit(`fit-${size}-${label.toLowerCase().replace(/[^a-z0-9]+/g, '-')}`, label));
        }
        assert.deepEqual(faults, []);
      });

      test('the Add Timer dialog and the Model Manager', step, async () => {
        const openDialog = async (label, title, button, picture) => {
          await click(By.xpath(`//a[contains(@class, 'nav-item')][normalize-space(.)='${label}']`), label);
          await headingReads(title);
          await click(By.xpath(`//button[normalize-space(.)='${button}']`), button);
          await driver.wait(() => driver.executeScript("return !!document.querySelector('[role=\"dialog\"]')"), 10000, `${button} opened no dialog`);
          const faults = await checkFit(picture, `${title}: ${button}`);
          await click(By.xpath("//*[@role='dialog']//button[normalize-space(.)='Cancel' or normalize-space(.)='Done']"), 'the close button');
          await driver.wait(() => driver.executeScript("return !document.querySelector('[role=\"dialog\"]')"), 10000, 'the dialog stayed open');
          return faults;
        };
        assert.deepEqual([
          ...await openDialog('Timers', 'Timers & Countdowns', 'Add Timer', `fit-${size}-timers-add-timer`),
          ...await openDialog('Settings', 'Settings', 'Manage', `fit-${size}-settings-model-manager`),
        ], []);
      });

      test('the timers overlay: a long name neither widens its card nor hides the time', step, async () => {
        const long = 'Be right back, grabbing a coffee and feeding the cat before the raid train arrives';
        const timer = (id, name, x) => ({ id, name, type: 'countdown', duration: 300, remaining: 300, isRunning: false, startedAt: null,
          elapsedAtPause: 0, position: { x, y: 40 }, size: { width: 300, height: 100 }, color: '#10b981', fontSize: 48, showLabel: true });
        await driver.executeScript("localStorage.setItem('corvane-timers', arguments[0])",
          JSON.stringify([timer('t1', long, width - 420), timer('t2', 'Short', 20)]));
        await route('/timers-overlay');
        await driver.wait(() => driver.executeScript("return document.querySelectorAll('.tov-card').length === 2"), 10000, 'no timer cards');
        const cards = await driver.executeScript(`return [...document.querySelectorAll('.tov-card')].map((c) => {
          const r = c.getBoundingClientRect(), t = c.querySelector('.tov-time').getBoundingClientRect();
          return { width: Math.round(r.width), inside: r.right <= window.innerWidth && t.right <= r.right && t.left >= r.left };
        })`);
        await saveScreenshot(driver, `fit-${size}-timers-overlay`);
        await driver.executeScript("localStorage.removeItem('corvane-timers')");
        await route('/');
        assert.equal(cards[0].width, cards[1].width, 'the long name widened its card');
        assert.deepEqual(cards.map((c) => c.inside), [true, true]);
      });

      test('Settings with OBS connected: the OBS row keeps its words whole', step, async () => {
        await connectObs(session.port, session.password);
        const desc = "return document.querySelector('[data-row=\"OBS Studio\"] .conn-desc')?.textContent ?? ''";
        await driver.wait(async () => (await driver.executeScript(desc)).startsWith('Connected to'), 15000, 'OBS did not connect');
        const faults = await checkFit(`fit-${size}-settings-obs-connected`, 'Settings with OBS connected');
        // Disconnecting leaves the window as a new user meets it for what follows.
        await click(By.xpath("//*[@data-row='OBS Studio']//button[normalize-space(.)='Disconnect']"), 'Disconnect on the OBS row');
        await driver.wait(async () => (await driver.executeScript(desc)) === 'Not connected', 10000, 'OBS did not disconnect');
        assert.deepEqual(faults, []);
      });

      test('the two games opened from the hub', step, async () => {
        const faults = [];
        for (const [path, title] of GAMES) {
          await route(path);
          await headingReads(title);
          faults.push(...await checkFit(`fit-${size}-${path.split('/').pop()}`, title));
        }
        assert.deepEqual(faults, []);
      });
    });
  }

  test('every checked field refuses nonsense beside it, and the refusal moves nothing', { timeout: 300000 }, async () => {
    await driver.manage().window().setRect({ x: 0, y: 0, width: 1280, height: 800 });
    const faults = [];
    const walked = [];
    const typeOver = async (field, text) => {
      await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
      if (text) await field.sendKeys(text);
    };
    for (const [path, groups] of FIELD_WALK) {
      await driver.executeScript("window.__oldHeading = document.querySelector('.content h1, .app-main h1')");
      await route(path);
      // A view's code may still be loading: the heading shown is then the last view's.
      await driver.wait(() => driver.executeScript(
        "const h = document.querySelector('.content h1, .app-main h1'); return !!h && h !== window.__oldHeading"), 10000, `${path} shows no heading`);
      for (const group of groups) {
        for (const step of group) {
          const [locator, what] = typeof step === 'string'
            ? [By.xpath(`(//button[normalize-space(.)='${step}' or @aria-label='${step}'])[last()]`), step]
            : step.css ? [By.css(step.css), step.css]
              : [By.xpath(`//select[@aria-label='${step.choose[0]}']/option[@value='${step.choose[1]}']`), step.choose.join(': ')];
          await driver.wait(until.elementLocated(locator), 10000, `${path}: no ${what}`);
          await click(locator, what);
        }
        await settled();
        const fields = await driver.executeScript(FIELDS);
        if (fields.length === 0) faults.push(`${path} ${JSON.stringify(group)}: no checked field shown`);
        for (const unchecked of await driver.executeScript(UNCHECKED)) faults.push(`${path}: ${unchecked} takes anything`);
        for (const field of fields) {
          const label = await field.getAttribute('aria-label');
          const was = await field.getAttribute('value');
          const number = (await field.getAttribute('type')) === 'number';
          // In sight and focused first: typing into it then scrolls nothing.
          await driver.executeScript('arguments[0].scrollIntoView({ block: "center" }); arguments[0].focus();', field);
          const before = await driver.executeScript(LAYOUT, field);
          // A text past every bound its place gives, with a space no command and no colour takes.
          for (const bad of number ? ['-5', 'e'] : [`${'x'.repeat(300)} !`]) {
            // Emptied, the field may stand for a default that changes the page; then that is
            // the picture the refusal is held against.
            await typeOver(field, '');
            const emptied = (await driver.executeScript(REASON, field)) === null ? await driver.executeScript(LAYOUT, field) : before;
            await field.sendKeys(bad);
            const reason = await driver.wait(() => driver.executeScript(REASON, field), 3000).catch(() => null);
            if (!reason || (number && !/^Enter a (whole )?number from \S+ to \S+$/.test(reason))) faults.push(`${path} ${label}: "${bad}" shows ${JSON.stringify(reason)}`);
            const after = await driver.executeScript(LAYOUT, field);
            if (JSON.stringify(after) !== JSON.stringify(emptied)) faults.push(`${path} ${label}: the refusal of "${bad}" moved or widened something`);
          }
          await typeOver(field, was);
          await driver.executeScript('arguments[0].dataset.walked = "1"', field);
          walked.push(`${path} ${label}`);
        }
      }
      await saveScreenshot(driver, `fields-${path.replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '')}`);
      // Out of the dialog without saving what the walk typed.
      for (let i = 0; i < 3 && await driver.executeScript("return !!document.querySelector('[role=\"dialog\"]')"); i++) {
        await driver.executeScript("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
      }
    }
    for (const path of FREE_TEXT_VIEWS) {
      await driver.executeScript("window.__oldHeading = document.querySelector('.content h1, .app-main h1')");
      await route(path);
      await driver.wait(() => driver.executeScript(
        "const h = document.querySelector('.content h1, .app-main h1'); return !!h && h !== window.__oldHeading"), 10000, `${path} shows no heading`);
      await settled();
      for (const unchecked of await driver.executeScript(UNCHECKED)) faults.push(`${path}: ${unchecked} takes anything`);
    }
    assert.deepEqual(faults, []);
    // Each group above shows at least one field; the walk names them all when one is missing.
    assert.ok(walked.length >= 36, `only ${walked.length} checked fields walked: ${walked.join('; ')}`);
  });

  test('the OBS dialog keeps still when its connection fails', step, async () => {
    await route('/settings');
    await headingReads('Settings');
    await click(By.css('[data-row="OBS Studio"] .btn-primary'), 'Connect on the OBS row');
    await driver.wait(until.elementLocated(By.css('[role="dialog"] input[aria-label="Password"]')), 10000, 'no OBS dialog');
    const type = async (label, text) => {
      const field = await driver.findElement(By.css(`[role="dialog"] input[aria-label="${label}"]`));
      await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
      await field.sendKeys(text);
    };
    await type('Host', '127.0.0.1');
    await type('Port', String(session.port));
    await type('Password', 'not-the-password');
    await settled();
    // The dialog and its fields (the button under the pointer draws itself hovered).
    const box = "const d = document.querySelector('[role=\"dialog\"]'); return [d, ...d.querySelectorAll('input')].map((e) => { const r = e.getBoundingClientRect(); return [r.x, r.y, r.width, r.height].map(Math.round).join(','); });";
    const before = await driver.executeScript(box);
    await click(By.xpath("//*[@role='dialog']//button[normalize-space(.)='Connect']"), 'Connect in the dialog');
    await driver.wait(async () => ((await driver.executeScript(
      "return document.querySelector('[role=\"dialog\"] [role=\"alert\"]')?.textContent ?? ''")) ?? '').startsWith('Connection failed'), 15000, 'no failure was said');
    await driver.wait(until.elementLocated(By.xpath("//*[@role='dialog']//button[normalize-space(.)='Connect']")), 10000);
    const after = await driver.executeScript(box);
    await saveScreenshot(driver, 'obs-dialog-connection-failed');
    await driver.executeScript("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
    assert.deepEqual(after, before, 'the failure moved or resized the dialog');
  });

  test("Watch Together's check boxes are drawn full size in the theme, ticked or not", step, async () => {
    await route('/watch');
    await click(By.xpath("(//button[normalize-space(.)='Settings'])[last()]"), 'Settings');
    await driver.wait(until.elementLocated(By.css('[role="dialog"] .watch-check input')), 10000, 'no settings dialog');
    await settled();
    const boxes = await driver.executeScript(`return [...document.querySelectorAll('[role="dialog"] .watch-check input')].map((e) => {
      const r = e.getBoundingClientRect();
      return { size: [r.width, r.height].map(Math.round).join('x'), ticked: e.checked, light: getComputedStyle(e).backgroundColor === 'rgb(255, 255, 255)' };
    })`);
    await saveScreenshot(driver, 'watch-settings-check-boxes');
    await driver.executeScript("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
    assert.ok(boxes.some((b) => !b.ticked), 'no unticked box to look at');
    assert.deepEqual(boxes.filter((b) => b.size !== '16x16' || b.light), []);
  });

  test('the chess board: white kings and queens read white, black ones black', step, async () => {
    await route('/games/chess');
    await headingReads('Chat Chess');
    await click(By.xpath("//button[normalize-space(.)='Start Game']"), 'Start Game');
    await click(By.css('[role="dialog"] .chess-start'), 'Start Game in the dialog');
    await driver.wait(() => driver.executeScript("return document.querySelectorAll('.chess-piece').length === 32"), 10000, 'no pieces');
    await settled();
    const squares = ['e1', 'd1', 'e8', 'd8'];
    const boxes = await driver.executeScript(`document.querySelector('[data-testid="chess-board"]').scrollIntoView({ block: 'center' });
      return arguments[0].map((n) => {
        const r = document.querySelector('[data-square="' + n + '"] .chess-piece').getBoundingClientRect();
        return [r.left, r.top, r.width, r.height].map(Math.round);
      })`, squares);
    const png = await saveScreenshot(driver, 'fit-chess-pieces');
    const shares = await driver.executeAsyncScript(WHITE_INK, png.toString('base64'), boxes);
    const read = Object.fromEntries(squares.map((n, i) => [n, shares[i] > 0.7 ? 'white' : shares[i] < 0.1 ? 'black' : `unclear (${shares[i].toFixed(2)})`]));
    assert.deepEqual(read, { e1: 'white', d1: 'white', e8: 'black', d8: 'black' });
  });
});

// A Twitch sign-in whose browser cannot be opened shows its address in its row. When it times out
// while the streamer works in the window, the row keeps that room, so the page stays under the
// pointer; once the window rests the room goes. The time-out is shortened to a few seconds.
describe("Settings' sign-in row after its time-out", () => {
  const home = freshHome();
  // The test app's opener writes each address into this file: a folder in its place fails the opening.
  mkdirSync(join(home.home, 'corvane-e2e-opened.txt'), { recursive: true });
  let app;
  before(async () => { app = await start({ app: 'corvane-e2e', env: home.env, args: ['--sign-in-wait', '3000'] }); }, { timeout: 60000 });
  after(async () => { await app?.stop(); home.remove(); });
  const d = () => app.driver;
  const { click, goTo, textOf } = pageActions(d);
  const address = '[data-row="Twitch"] [data-testid="sign-in-address"]';

  test('keeps its room while the window is in use, and gives it back when the window rests', { timeout: 60000 }, async () => {
    await d().manage().window().setRect({ width: 1280, height: 800 });
    await goTo('Settings', 'Settings');
    await click(By.css('[data-row="Twitch"] .btn-primary'), 'Connect on the Twitch row');
    await d().wait(() => d().executeScript('const e = document.querySelector(arguments[0]); return !!e && !e.classList.contains("kept")', address),
      10000, 'no sign-in address was shown');
    await viewSettled(d());
    const places = 'return [...document.querySelectorAll(".conn-row, .card")].map((e) => Math.round(e.getBoundingClientRect().top))';
    const before = await d().executeScript(places);
    // A small pointer move every poll: the streamer is at work in the window through the time-out.
    let n = 0;
    await d().wait(async () => {
      await d().actions().move({ x: 600 + (n++ % 2) * 8, y: 400 }).perform();
      return ((await textOf('[data-row="Twitch"] .conn-desc')) ?? '').includes('OAuth timeout');
    }, 15000, 'the sign-in did not time out');
    await d().actions().move({ x: 620, y: 400 }).perform();
    await saveScreenshot(d(), 'settings-sign-in-timed-out');
    assert.deepEqual(await d().executeScript(places), before, 'the page moved when the sign-in ended');
    await d().wait(() => d().executeScript('return !document.querySelector(arguments[0])', address), 15000,
      'the room was still kept after the window rested');
  });
});
