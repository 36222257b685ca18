import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { INIT, OUTPUT_DIR, deferred, startHarness } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const T0 = Date.parse('2026-03-01T20:00:00Z');
const PALETTE = ['#8b5cf6', '#06b6d4', '#10b981', '#f59e0b', '#ef4444', '#ec4899', '#3b82f6', '#6366f1', '#14b8a6', '#84cc16', '#f97316', '#a855f7'];

const section = (id, key, start, duration, extra = {}) => ({ id, key, subkey: null, start_minutes: start, duration_minutes: duration, color: '#06b6d4', ...extra });

function timeline({ sections = [], total = 120, running = false, elapsed = 0, current = null, next = null, theme = 'modern' } = {}) {
  return {
    is_running: running, elapsed_seconds: elapsed, current_section: current, next_section: next,
    progress_percent: total ? Math.min((elapsed / 60 / total) * 100, 100) : 0,
    config: { id: 'default', name: 'My Stream', total_duration_minutes: total, sections, theme, show_labels: true, show_time_markers: true, show_current_section: true },
    started_at: null,
  };
}

// A back end whose clock the test drives through the answers.
function backEnd(initial) {
  let state = initial;
  const answer = (change) => () => { if (change) state = change(state); return state; };
  return {
    get state() { return state; },
    set state(s) { state = s; },
    answers: {
      timeline_init: answer(), timeline_get_state: answer(),
      timeline_start: answer((s) => ({ ...s, is_running: true })),
      timeline_pause: answer((s) => ({ ...s, is_running: false })),
      timeline_reset: answer((s) => ({ ...s, elapsed_seconds: 0 })),
      timeline_jump_to: (args) => (state = { ...state, elapsed_seconds: args.seconds }),
      timeline_set_theme: (args) => (state = { ...state, config: { ...state.config, theme: args.theme } }),
      timeline_update_config: (args) => (state = { ...state, config: args.config }),
      timeline_update_section: (args) => (state = { ...state, config: { ...state.config, sections: state.config.sections.map((s) => (s.id === args.section.id ? args.section : s)) } }),
      timeline_remove_section: (args) => (state = { ...state, config: { ...state.config, sections: state.config.sections.filter((s) => s.id !== args.sectionId) } }),
      timeline_add_section: (args) => (state = { ...state, config: { ...state.config, sections: [...state.config.sections, section(`n${state.config.sections.length}`, args.key, args.startMinutes, args.durationMinutes, { subkey: args.subkey, color: args.color })] } }),
    },
  };
}

describe('Timeline view', () => {
  test('the stored timeline is loaded once while the interface runs; the state is polled every second', async () => {
    const be = backEnd(timeline());
    const app = await h.open({ path: '/timeline', clock: T0, answers: be.answers });
    await app.page.getByRole('heading', { name: 'Stream Timeline' }).waitFor();
    await app.page.clock.runFor(3000);
    await app.waitForCall('timeline_get_state', 4);
    await app.goToDashboard();
    const polled = (await app.calls('timeline_get_state')).length;
    await app.page.clock.runFor(3000);
    assert.equal((await app.calls('timeline_get_state')).length, polled, 'no poll while the view is away');
    await app.page.getByRole('link', { name: 'Timeline' }).click();
    await app.page.getByRole('heading', { name: 'Stream Timeline' }).waitFor();
    await app.waitForCall('timeline_get_state', polled + 1);
    assert.equal((await app.calls('timeline_init')).length, 1);
    const names = (await app.names()).filter((n) => n.startsWith('timeline_'));
    assert.deepEqual(names.slice(0, 2), ['timeline_init', 'timeline_get_state']);
  });

  test('loading, then the failure text until a poll succeeds', async () => {
    const first = deferred();
    let fail = true;
    const app = await h.open({
      path: '/timeline', clock: T0,
      answers: {
        timeline_init: { reject: 'no file' },
        timeline_get_state: (a, n) => (n === 0 ? first.promise : fail ? { reject: 'busy' } : timeline()),
      },
    });
    await app.page.getByText('Loading timeline...').waitFor();
    first.resolve({ reject: 'busy' });
    await app.page.getByText('Failed to load timeline').waitFor();
    fail = false;
    await app.page.clock.runFor(1000);
    await app.page.getByRole('heading', { name: 'Stream Timeline' }).waitFor();
  });

  test('clock: Start, Pause, Resume; a single reset click lapses after 3 s, two reset', async () => {
    const be = backEnd(timeline());
    const app = await h.open({ path: '/timeline', clock: T0, answers: be.answers });
    const head = app.page.locator('.tl-head');
    await head.getByRole('button', { name: 'Start' }).click();
    await head.getByRole('button', { name: 'Pause' }).waitFor();
    be.state = { ...be.state, elapsed_seconds: 65 };
    await head.getByRole('button', { name: 'Pause' }).click();
    await head.getByRole('button', { name: 'Resume' }).waitFor();
    assert.match(await app.page.getByTestId('elapsed').innerText(), /^1:05\s*\/ 2:00:00$/);
    assert.deepEqual((await app.names()).filter((n) => /timeline_(start|pause)/.test(n)), ['timeline_start', 'timeline_pause']);

    const reset = head.getByRole('button', { name: 'Reset' });
    await reset.click();
    assert.equal(await reset.innerText(), 'Confirm?');
    await app.page.clock.runFor(3000);
    assert.equal(await reset.innerText(), 'Reset');
    await reset.click();
    await reset.click();
    await head.getByRole('button', { name: 'Start' }).waitFor();
    assert.equal((await app.calls('timeline_reset')).length, 1);
    assert.equal(await reset.innerText(), 'Reset');
  });

  test('a clock that never ran marks no section LIVE; once it runs, or has run, the current one is', async () => {
    const intro = section('a', 'Intro', 0, 30);
    const cases = [[false, 0, false], [true, 0, true], [false, 65, true]];
    for (const [running, elapsed, live] of cases) {
      const be = backEnd(timeline({ total: 60, sections: [intro], elapsed, current: intro, next: null, running }));
      const app = await h.open({ path: '/timeline', clock: T0, answers: be.answers });
      const row = app.page.locator('[data-section-row="a"]');
      await row.getByText('Intro', { exact: true }).waitFor();
      assert.equal(await row.getByText('LIVE', { exact: true }).count(), live ? 1 : 0, JSON.stringify({ running, elapsed }));
    }
  });

  test('sections: the bar, LIVE and EXCEEDS, up next, jump, edit to no subtitle, remove', async () => {
    const intro = section('a', 'Intro', 0, 30, { subkey: 'Hello chat', color: '#8b5cf6' });
    const main = section('b', 'Main', 50, 20);
    const be = backEnd(timeline({ total: 60, sections: [intro, main], elapsed: 3725 % 1800, current: intro, next: main, running: true }));
    const app = await h.open({ path: '/timeline', clock: T0, answers: be.answers });
    const rows = app.page.getByTestId('sections-card');
    await rows.getByText('Main', { exact: true }).waitFor();
    assert.match(await app.page.locator('[data-section-row="a"]').innerText(), /Intro\s*LIVE[\s\S]*Hello chat[\s\S]*0 - 30 min\s*•\s*30 min duration/);
    assert.match(await app.page.locator('[data-section-row="b"]').innerText(), /Main\s*EXCEEDS[\s\S]*50 - 70 min/);
    assert.equal(await app.page.getByTestId('current').innerText(), 'Intro');
    assert.match(await app.page.getByTestId('clock-card').innerText(), /UP NEXT\s*Main\s*in 47:55/);
    const drawn = await app.page.locator('[data-section="b"]').evaluate((e) => [e.style.left, e.style.width]);
    assert.equal(parseFloat(drawn[0]) + parseFloat(drawn[1]), 100);
    assert.deepEqual(await app.page.locator('.tl-bar-section').evaluateAll((e) => e.map((x) => x.className)), ['tl-bar-section current', 'tl-bar-section']);

    be.state = { ...be.state, elapsed_seconds: 3725, config: { ...be.state.config, total_duration_minutes: 120 } };
    await app.page.clock.runFor(1000);
    await app.page.getByTestId('elapsed').getByText('1:02:05').waitFor();

    await app.page.locator('[data-section-row="b"]').getByRole('button', { name: 'Jump to section' }).click();
    await app.waitForCall('timeline_jump_to');
    assert.deepEqual((await app.calls('timeline_jump_to'))[0].args, { seconds: 3000 });

    await app.page.locator('[data-section-row="a"]').getByRole('button', { name: 'Edit' }).click();
    const dialog = app.page.getByRole('dialog', { name: 'Edit Section' });
    assert.equal(await dialog.getByText('Auto-starts after previous').count(), 0);
    await dialog.getByLabel('Subtitle').fill('');
    await dialog.getByLabel('Section Name').fill('Opening');
    await dialog.getByRole('button', { name: 'Save Changes' }).click();
    await dialog.waitFor({ state: 'detached' });
    await app.waitForCall('timeline_update_section');
    assert.deepEqual((await app.calls('timeline_update_section'))[0].args,
      { section: { id: 'a', key: 'Opening', subkey: null, start_minutes: 0, duration_minutes: 30, color: '#8b5cf6' } });
    await app.page.locator('[data-section-row="b"]').getByRole('button', { name: 'Remove' }).click();
    await app.page.locator('[data-section-row="b"]').waitFor({ state: 'detached' });
    assert.deepEqual((await app.calls('timeline_remove_section'))[0].args, { sectionId: 'b' });
    mkdirSync(OUTPUT_DIR, { recursive: true });
    await app.page.screenshot({ path: join(OUTPUT_DIR, 'timeline-view.png'), fullPage: true });
  });

  test('add: starts after the last section listed, start and duration kept inside, colours by count', async () => {
    const be = backEnd(timeline({ total: 60, sections: [section('a', 'A', 0, 30), section('b', 'B', 60, 30)] }));
    const app = await h.open({ path: '/timeline', answers: be.answers });
    const openAdd = () => app.page.getByTestId('sections-card').getByRole('button', { name: 'Add Section' }).click();
    await openAdd();
    const dialog = app.page.getByRole('dialog', { name: 'Add Section' });
    // After the last section is past the stream's end: the last minute is offered.
    assert.equal(await dialog.getByLabel('Start Time').inputValue(), '59');
    assert.equal(await dialog.getByLabel('Duration').inputValue(), '1');
    assert.equal(await dialog.getByRole('button', { name: PALETTE[2] }).getAttribute('aria-pressed'), 'true');
    const add = dialog.getByRole('button', { name: 'Add Section' });
    assert.equal(await add.isDisabled(), true);
    // A start past the end is refused, not moved; one inside cuts the duration to what is left.
    await dialog.getByLabel('Section Name').fill('Outro');
    await dialog.getByLabel('Start Time').fill('75');
    assert.equal(await dialog.getByRole('alert').innerText(), 'Enter a whole number from 0 to 59');
    assert.equal(await add.isDisabled(), true);
    await dialog.getByLabel('Start Time').fill('59');
    await dialog.getByLabel('Start Time').blur();
    assert.equal(await dialog.getByLabel('Duration').inputValue(), '1');
    assert.equal(await dialog.getByTestId('max-line').innerText(), 'Max: 1 min available');
    await dialog.getByLabel('Section Name').fill('Outro');
    await dialog.getByRole('button', { name: PALETTE[6] }).click();
    await add.click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual((await app.calls('timeline_add_section'))[0].args, { key: 'Outro', subkey: null, startMinutes: 59, durationMinutes: 1, color: PALETTE[6] });

    // Twelve sections: the thirteenth takes the first colour again.
    be.state = timeline({ total: 600, sections: Array.from({ length: 12 }, (_, i) => section(`s${i}`, `S${i}`, i * 10, 10)) });
    await app.waitForCall('timeline_get_state', (await app.calls('timeline_get_state')).length + 1);
    await app.page.getByText('S11', { exact: true }).waitFor();
    await openAdd();
    assert.equal(await dialog.getByRole('button', { name: PALETTE[0] }).getAttribute('aria-pressed'), 'true');
    assert.equal(await dialog.getByLabel('Start Time').inputValue(), '120');
    await dialog.getByLabel('Subtitle').fill('with chat');
    await dialog.getByLabel('Section Name').fill('Q&A');
    await dialog.getByRole('button', { name: 'Add Section' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal((await app.calls('timeline_add_section'))[1].args.subkey, 'with chat');
  });

  test('a start with no room for the duration is refused, and the duration is never cut behind the streamer', async () => {
    const be = backEnd(timeline({ total: 240, sections: [section('a', 'Intro', 0, 15)] }));
    const app = await h.open({ path: '/timeline', answers: be.answers });
    await app.page.locator('[data-section-row="a"]').getByRole('button', { name: 'Edit' }).click();
    const dialog = app.page.getByRole('dialog', { name: 'Edit Section' });
    const start = dialog.getByLabel('Start Time');
    await start.fill('239');
    assert.equal(await dialog.getByRole('alert').innerText(), 'Enter a whole number from 0 to 225');
    assert.equal(await dialog.getByLabel('Duration').inputValue(), '15');
    assert.equal(await dialog.getByRole('button', { name: 'Save Changes' }).isDisabled(), true);
    await start.fill('0');
    await start.blur();
    assert.equal(await dialog.getByLabel('Duration').inputValue(), '15');
    await start.fill('225');
    await start.blur();
    assert.equal(await dialog.getByLabel('Duration').inputValue(), '15');
    await dialog.getByRole('button', { name: 'Save Changes' }).click();
    await dialog.waitFor({ state: 'detached' });
    const saved = (await app.calls('timeline_update_section'))[0].args.section;
    assert.deepEqual([saved.start_minutes, saved.duration_minutes], [225, 15]);
  });

  test('a length typed and left by leaving the view, or by a key that goes to another view, is saved once', async () => {
    for (const leave of [
      (page) => page.getByRole('link', { name: 'Dashboard' }).click(),
      // No blur: the field goes away while it has the focus.
      (page) => page.evaluate(() => { history.pushState({}, '', '/'); window.dispatchEvent(new PopStateEvent('popstate')); }),
    ]) {
      const be = backEnd(timeline());
      // The first save answers only after Enter is pressed again: the field must not hand 200 on twice
      // while the form's value has not caught up.
      const held = deferred();
      const update = be.answers.timeline_update_config;
      const answers = { ...be.answers, timeline_update_config: async (args, n) => { if (n === 0) await held.promise; return update(args); } };
      const app = await h.open({ path: '/timeline', answers });
      const field = app.page.getByTestId('clock-card').getByLabel('Stream Duration');
      await field.fill('200');
      await field.press('Enter');
      await app.waitForCall('timeline_update_config', 1);
      await field.press('Enter');
      held.resolve();
      await field.fill('240');
      await leave(app.page);
      await app.page.getByRole('heading', { name: 'Stream Timeline' }).waitFor({ state: 'detached' });
      await app.waitForCall('timeline_update_config', 2);
      await app.page.waitForTimeout(200);
      assert.deepEqual((await app.calls('timeline_update_config')).map((c) => c.args.config.total_duration_minutes), [200, 240]);
    }
  });

  test('settings, copy and preview', async () => {
    const be = backEnd(timeline({ sections: [section('a', 'A', 0, 30)] }));
    const app = await h.open({ path: '/timeline', answers: be.answers, clock: T0, permissions: ['clipboard-read', 'clipboard-write'], init: [INIT.recordWindowOpen] });
    await app.page.getByRole('button', { name: 'Copy' }).click();
    await app.page.getByRole('button', { name: 'Copied!' }).waitFor();
    assert.equal(await app.page.evaluate(() => navigator.clipboard.readText()), 'http://localhost:9876/timeline');
    await app.page.clock.runFor(1500);
    await app.page.getByRole('button', { name: 'Copy' }).waitFor();
    await app.page.getByRole('button', { name: 'Preview' }).click();
    assert.deepEqual((await app.opened()).map((o) => o.url), ['http://localhost:9876/timeline']);

    await app.page.getByRole('button', { name: 'Settings', exact: true }).click();
    const panel = app.page.getByTestId('timeline-settings');
    await panel.getByRole('button', { name: /^Neon/ }).click();
    await panel.locator('.tl-theme.active').getByText('Neon').waitFor();
    assert.deepEqual((await app.calls('timeline_set_theme'))[0].args, { theme: 'neon' });
    // No length, or a negative one, is refused beside the field instead of turning into an hour.
    await panel.getByLabel('Total Stream Duration (minutes)').fill('-5');
    assert.equal(await panel.getByRole('alert').innerText(), 'Enter a whole number from 1 to 10080');
    assert.equal((await app.calls('timeline_update_config')).length, 0);
    // Emptied to retype, it keeps the last length; nor is 9999 saved on the way to 99999.
    await panel.getByLabel('Total Stream Duration (minutes)').fill('');
    assert.equal(await panel.getByRole('alert').innerText(), 'Enter a whole number from 1 to 10080');
    await panel.getByLabel('Total Stream Duration (minutes)').pressSequentially('99999');
    assert.equal(await panel.getByRole('alert').innerText(), 'Enter a whole number from 1 to 10080');
    await panel.getByLabel('Total Stream Duration (minutes)').blur();
    assert.equal((await app.calls('timeline_update_config')).length, 0);
    await panel.getByLabel('Total Stream Duration (minutes)').fill('90');
    assert.equal((await app.calls('timeline_update_config')).length, 0);
    await panel.getByLabel('Total Stream Duration (minutes)').press('Enter');
    await app.page.getByTestId('clock-card').getByText('minutes (1h 30m)').waitFor();
    await panel.getByText('Show time markers').click();
    await app.waitForCall('timeline_update_config', 2);
    const last = (await app.calls('timeline_update_config'))[1].args.config;
    assert.deepEqual(last, { ...be.state.config, show_time_markers: false });
    assert.equal(last.total_duration_minutes, 90);
    assert.equal(last.theme, 'neon');
    await app.page.screenshot({ path: join(OUTPUT_DIR, 'timeline-settings.png'), fullPage: true });
  });
});
