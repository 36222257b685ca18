import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { OUTPUT_DIR, startHarness } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const T0 = Date.parse('2026-01-01T12:00:00Z');

// The back end's timers file: save_timers replaces it, load_timers answers it.
function timersFile(initial = []) {
  const file = { doc: initial, saves: [] };
  file.answers = {
    load_timers: () => file.doc,
    save_timers: (args) => { file.doc = args.timers; file.saves.push(args.timers); return null; },
  };
  return file;
}

async function addTimer(page, { name, minutes = '0', seconds = '0', hours, days, type } = {}) {
  await page.getByRole('button', { name: 'Add Timer' }).click();
  const d = page.getByRole('dialog', { name: 'Add New Timer' });
  if (name !== undefined) await d.getByLabel('Timer Name', { exact: true }).fill(name);
  if (type === 'timer') await d.getByRole('button', { name: 'Count Up' }).click();
  else {
    if (days !== undefined) await d.getByLabel('Days').fill(days);
    if (hours !== undefined) await d.getByLabel('Hours').fill(hours);
    await d.getByLabel('Minutes').fill(minutes);
    await d.getByLabel('Seconds').fill(seconds);
  }
  await d.getByRole('button', { name: 'Create Timer' }).click();
  await d.waitFor({ state: 'detached' });
}

const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('corvane-timers')));

function entry(over = {}) {
  return {
    id: 'timer-1', name: 'Break', type: 'countdown', duration: 20, remaining: 20, isRunning: false, startedAt: null,
    elapsedAtPause: 0, position: { x: 50, y: 50 }, size: { width: 300, height: 100 }, color: '#10b981', fontSize: 48, showLabel: true,
    ...over,
  };
}

// Each box of a dialog (its own, then every control's) as "x,y,width,height".
const layout = (dialog) => dialog.evaluate((box) => [box, ...box.querySelectorAll('input, select, textarea, button')]
  .map((e) => { const r = e.getBoundingClientRect(); return [r.x, r.y, r.width, r.height].map(Math.round).join(','); }));

describe('Timers view', () => {
  test('a new countdown is stored as created; started, it runs out after its seconds and stops', async () => {
    const file = timersFile();
    const app = await h.open({ path: '/timers', clock: T0, answers: file.answers });
    await app.page.getByText('No timers yet').waitFor();
    await addTimer(app.page, { name: 'Break', seconds: '3' });
    await app.page.getByText('Initial: 0:03').waitFor();
    const [t] = await stored(app.page);
    assert.deepEqual(t, {
      id: `timer-${T0}`, name: 'Break', type: 'countdown', duration: 3, remaining: 3, isRunning: false, startedAt: null,
      elapsedAtPause: 0, position: { x: 50, y: 50 }, size: { width: 300, height: 100 }, color: '#8b5cf6', fontSize: 48, showLabel: true,
    });
    assert.deepEqual(file.doc, [t]);
    await app.page.getByRole('button', { name: 'Start' }).click();
    await app.page.getByRole('button', { name: 'Pause' }).waitFor();
    assert.equal(await app.page.getByTestId('stat-running').innerText(), '1');
    await app.page.clock.runFor(3250);
    await app.page.getByRole('button', { name: 'Start' }).waitFor();
    assert.equal(await app.page.getByTestId('timer-value').innerText(), '0:00');
    const [done] = await stored(app.page);
    assert.equal(done.remaining, 0);
    assert.equal(done.isRunning, false);
    assert.equal(done.startedAt, null);
    assert.equal(done.elapsedAtPause, 3);
  });

  test('the document is written once a second while a timer runs and never while idle', async () => {
    const file = timersFile([entry({ duration: 600, remaining: 600 })]);
    const app = await h.open({ path: '/timers', clock: T0, answers: file.answers });
    await app.page.getByText('Initial: 10:00').waitFor();
    await app.waitForCall('save_timers');
    const saves = async () => (await app.calls('save_timers')).length;
    const atLoad = await saves();
    await app.page.clock.runFor(5000);
    assert.equal(await saves(), atLoad, 'idle ticks write nothing');
    await app.page.getByRole('button', { name: 'Start' }).click();
    await app.waitForCall('save_timers', atLoad + 1);
    await app.page.clock.runFor(3000);
    await app.page.getByText('9:57', { exact: true }).waitFor();
    assert.equal(await saves(), atLoad + 4);
    assert.deepEqual(file.doc.map((t) => t.remaining), [597]);
  });

  test('durations and positions take whole numbers, an empty field as 0; the fourth timer sits at 110, 110', async () => {
    const file = timersFile();
    const app = await h.open({ path: '/timers', answers: file.answers });
    await addTimer(app.page, { name: '', minutes: '90', seconds: '' });
    await addTimer(app.page, { name: 'Up', type: 'timer' });
    await addTimer(app.page, { days: '1', hours: '2', minutes: '', seconds: '5' });
    await addTimer(app.page, { name: 'Four', seconds: '9' });
    await app.page.locator('.timer-card').nth(3).waitFor();
    const list = await stored(app.page);
    assert.deepEqual(list.map((t) => [t.name, t.type, t.duration, t.position.x, t.position.y]), [
      ['Countdown', 'countdown', 5400, 50, 50], ['Up', 'timer', 300, 70, 70],
      ['Countdown', 'countdown', 86400 + 7200 + 5, 90, 90], ['Four', 'countdown', 9, 110, 110],
    ]);
    assert.equal(new Set(list.map((t) => t.id)).size, 4, 'ids stay unique');
    assert.deepEqual(await app.page.locator('.timer-initial').allInnerTexts(), ['Initial: 1:30:00', 'Initial: 1d 2:00:05', 'Initial: 0:09']);
    // Edit: Cancel drops the copy.
    const card = app.page.locator('.timer-card').nth(3);
    await card.getByRole('button', { name: 'Edit' }).click();
    let d = app.page.getByRole('dialog', { name: 'Edit Timer' });
    await d.getByLabel('X Position (px)').fill('12');
    await d.getByLabel('Timer Name', { exact: true }).fill('Dropped');
    await d.getByRole('button', { name: 'Cancel' }).click();
    await card.getByRole('button', { name: 'Edit' }).click();
    d = app.page.getByRole('dialog', { name: 'Edit Timer' });
    assert.equal(await d.getByLabel('Timer Name', { exact: true }).inputValue(), 'Four');
    await d.getByLabel('X Position (px)').fill('12');
    await d.getByLabel('Y Position (px)').fill('');
    await d.getByRole('button', { name: 'Save Changes' }).click();
    await app.page.waitForFunction(() => JSON.parse(localStorage.getItem('corvane-timers'))[3].position.x === 12);
    assert.deepEqual((await stored(app.page))[3].position, { x: 12, y: 0 });
    await card.getByRole('button', { name: 'Delete' }).click();
    await app.page.waitForFunction(() => JSON.parse(localStorage.getItem('corvane-timers')).length === 3);
    assert.equal(await app.page.getByTestId('stat-countdowns').innerText(), '2');
  });

  test('a duration or position out of range is refused beside its field and nothing is saved until it is mended', async () => {
    const file = timersFile();
    const app = await h.open({ path: '/timers', answers: file.answers });
    await app.page.getByText('No timers yet').waitFor();
    await app.page.getByRole('button', { name: 'Add Timer' }).click();
    const d = app.page.getByRole('dialog', { name: 'Add New Timer' });
    const create = d.getByRole('button', { name: 'Create Timer' });
    // Where the dialog and each of its controls stand: a refusal moves and widens none of them.
    const before = await layout(d);
    for (const [label, typed, range] of [
      ['Minutes', 'e', '0 to 999'], ['Minutes', '99999', '0 to 999'], ['Seconds', '-5', '0 to 999'],
      ['Hours', '1e3', '0 to 999'], ['Hours', '1.5', '0 to 999'], ['Days', '366', '0 to 365'],
    ]) {
      const field = d.getByLabel(label, { exact: true });
      const was = await field.inputValue();
      await field.fill('');
      // A number field takes no letters from fill(); typed, they leave it unreadable.
      if (typed === 'e') await field.pressSequentially(typed);
      else await field.fill(typed);
      const message = d.getByRole('alert');
      await message.waitFor();
      assert.equal(await message.innerText(), `Enter a whole number from ${range}`, `${label} ${typed}`);
      assert.equal(await field.getAttribute('aria-invalid'), 'true');
      assert.equal(await field.getAttribute('aria-describedby'), await message.getAttribute('id'));
      assert.equal(await create.isDisabled(), true, `${label} ${typed}`);
      assert.deepEqual(await layout(d), before, `${label} ${typed}`);
      // Enter in a field takes the same refusal.
      await field.press('Enter');
      await field.fill(was);
      await message.waitFor({ state: 'detached' });
    }
    assert.equal(await d.count(), 1);
    assert.deepEqual(await stored(app.page), []);
    await d.getByLabel('Minutes', { exact: true }).fill('2');
    await create.click();
    await d.waitFor({ state: 'detached' });
    assert.deepEqual((await stored(app.page)).map((t) => t.duration), [120]);

    await app.page.getByRole('button', { name: 'Edit' }).click();
    const edit = app.page.getByRole('dialog', { name: 'Edit Timer' });
    await edit.getByLabel('X Position (px)').fill('-5');
    await edit.getByRole('alert').getByText('Enter a whole number from 0 to 7680').waitFor();
    assert.equal(await edit.getByRole('button', { name: 'Save Changes' }).isDisabled(), true);
    await edit.getByLabel('X Position (px)').fill('300');
    await edit.getByRole('button', { name: 'Save Changes' }).click();
    await app.page.waitForFunction(() => JSON.parse(localStorage.getItem('corvane-timers'))[0].position.x === 300);
  });

  test('the dialogs answer the keyboard: focus moves in and back, Escape cancels, Enter in a field saves', async () => {
    const file = timersFile([entry()]);
    const app = await h.open({ path: '/timers', answers: file.answers });
    const { page } = app;
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent);
    await page.locator('.timer-card').waitFor();
    for (const [opener, title] of [['Add Timer', 'Add New Timer'], ['Edit', 'Edit Timer']]) {
      await page.getByRole('button', { name: opener, exact: true }).click();
      const d = page.getByRole('dialog', { name: title });
      await d.waitFor();
      assert.equal(await focused(), 'Timer Name', title);
      await page.keyboard.type('Dropped');
      await page.keyboard.press('Escape');
      await d.waitFor({ state: 'detached' });
      assert.equal(await focused(), opener, `${title}: focus back where it was`);
    }
    assert.deepEqual((await stored(page)).map((t) => t.name), ['Break']);

    await page.getByRole('button', { name: 'Add Timer' }).click();
    await page.getByRole('dialog').getByLabel('Timer Name', { exact: true }).fill('Intro');
    await page.keyboard.press('Enter');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Edit' }).first().click();
    const edit = page.getByRole('dialog', { name: 'Edit Timer' });
    await edit.getByLabel('Timer Name', { exact: true }).fill('Pause');
    // Enter on a check box is the box's own; in a number field it saves.
    await edit.getByRole('checkbox').press('Enter');
    assert.equal(await edit.count(), 1);
    await edit.getByLabel('Y Position (px)').press('Enter');
    await edit.waitFor({ state: 'detached' });
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('corvane-timers')).length === 2);
    assert.deepEqual((await stored(page)).map((t) => t.name), ['Pause', 'Intro']);
  });

  test('leaving a running timer and coming back finds it still running at the right time', async () => {
    const file = timersFile([entry({ type: 'timer', duration: 0, remaining: 0 })]);
    const app = await h.open({ path: '/timers', clock: T0, answers: file.answers });
    await app.page.getByRole('button', { name: 'Start' }).click();
    await app.page.clock.runFor(2000);
    await app.page.getByText('0:02', { exact: true }).waitFor();
    await app.page.getByRole('link', { name: 'Help' }).click();
    await app.page.getByRole('heading', { name: 'Feature Guide' }).waitFor();
    await app.page.clock.runFor(60000);
    assert.equal(file.doc[0].isRunning, true, 'the file keeps the timer running for the OBS page');
    await app.page.getByRole('link', { name: 'Timers' }).click();
    await app.page.getByText('1:02', { exact: true }).waitFor();
    assert.equal(await app.page.getByRole('button', { name: 'Pause' }).count(), 1);
    await app.page.clock.runFor(1000);
    await app.page.getByText('1:03', { exact: true }).waitFor();
    assert.deepEqual([file.doc[0].isRunning, file.doc[0].startedAt, file.doc[0].elapsedAtPause], [true, T0, 0]);
  });

  test('load_timers failing: the document in local storage is shown and written back to the file', async () => {
    const saved = [];
    const app = await h.open({
      path: '/timers',
      storage: { 'corvane-timers': JSON.stringify([entry({ remaining: 12, elapsedAtPause: 3 })]) },
      answers: { load_timers: { reject: 'timers.json: unexpected end of input' }, save_timers: (a) => { saved.push(a.timers); } },
    });
    await app.page.getByText('0:12', { exact: true }).waitFor();
    await app.waitForLog('Could not load timers from file, trying localStorage:');
    await app.waitForCall('save_timers');
    assert.equal(saved[0][0].remaining, 12);
    assert.equal(saved[0][0].elapsedAtPause, 8, 'a stopped countdown counts on from what it shows');
  });

  test('the overlay route follows the view on a second page', async () => {
    const file = timersFile();
    const app = await h.open({ path: '/timers', answers: file.answers });
    await app.page.getByText('No timers yet').waitFor();
    const overlay = await app.openPage('/timers-overlay');
    await overlay.page.getByTestId('timers-overlay').waitFor({ state: 'attached' });
    await addTimer(app.page, { name: 'Stream Starting', minutes: '5' });
    await overlay.page.getByText('STREAM STARTING').waitFor();
    assert.equal(await overlay.page.locator('.tov-card .tov-single').innerText(), '5:00');
    assert.equal(await overlay.page.locator('.tov-paused').textContent(), '⏸ Paused');
  });
});

describe('Timers overlay', () => {
  test('expired, urgent from 10 s and day segments', async () => {
    const doc = [
      entry({ id: 'timer-a', name: 'Zero', duration: 0, remaining: 0 }),
      entry({ id: 'timer-b', name: 'Soon', duration: 20, remaining: 20, isRunning: true, startedAt: T0, position: { x: 400, y: 50 } }),
      entry({ id: 'timer-c', name: 'Marathon', type: 'timer', duration: 0, remaining: 86399, isRunning: true, startedAt: T0, elapsedAtPause: 86399, position: { x: 50, y: 300 } }),
      entry({ id: 'timer-d', name: 'Quiet', type: 'timer', duration: 0, remaining: 0, showLabel: false, position: { x: 400, y: 300 } }),
    ];
    // Whether the page was transparent when the first card was put in: not after it.
    const watchFirstCard = () => new MutationObserver((_, observer) => {
      if (!document.querySelector('.tov-card')) return;
      window.__firstCardOnTransparent = document.documentElement.classList.contains('transparent-page');
      observer.disconnect();
    }).observe(document, { childList: true, subtree: true });
    const app = await h.open({ path: '/timers-overlay', clock: T0, storage: { 'corvane-timers': JSON.stringify(doc) }, init: watchFirstCard });
    const card = (id) => app.page.locator(`.tov-card[data-timer=${id}]`);
    await card('timer-a').getByText("Time's Up!").waitFor();
    assert.equal(await app.page.evaluate(() => window.__firstCardOnTransparent), true, 'a frame of cards on the app background');
    assert.match(await card('timer-a').getAttribute('class'), /expired/);
    assert.equal(await card('timer-d').innerText(), '0:00', 'a stopped count-up at 0 shows neither mark, nor its hidden name');
    assert.equal(await card('timer-c').locator('.tov-segment').count(), 3);
    await app.page.clock.runFor(9000);
    await card('timer-b').getByText('0:11').waitFor();
    assert.doesNotMatch(await card('timer-b').getAttribute('class'), /urgent/);
    await app.page.clock.runFor(1000);
    await card('timer-b').getByText('0:10').waitFor();
    assert.match(await card('timer-b').getAttribute('class'), /running urgent/);
    assert.deepEqual(await card('timer-c').locator('.tov-segment').evaluateAll((e) => e.map((x) => x.textContent)),
      ['1days', '00hrs', '00min', '09sec']);
    assert.equal(await card('timer-b').evaluate((e) => getComputedStyle(e).left), '400px');
    assert.equal(await app.page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgba(0, 0, 0, 0)');
    await app.page.clock.runFor(10000);
    await card('timer-b').getByText("Time's Up!").waitFor();
    mkdirSync(OUTPUT_DIR, { recursive: true });
    await app.page.screenshot({ path: join(OUTPUT_DIR, 'timers-overlay.png') });
  });
});
