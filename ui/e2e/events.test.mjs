import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { OUTPUT_DIR, deferred, startHarness } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const T0 = Date.parse('2026-01-01T12:00:00Z');

function store(initial = [], extra = {}) {
  let hooks = structuredClone(initial);
  return {
    get_event_hooks: () => ({ hooks }),
    save_event_hook: ({ hook }) => {
      const i = hooks.findIndex((x) => x.id === hook.id);
      hooks = i === -1 ? [...hooks, hook] : hooks.map((x, k) => (k === i ? hook : x));
      return { hooks };
    },
    toggle_event_hook: ({ hookId, enabled }) => {
      hooks = hooks.map((x) => (x.id === hookId ? { ...x, enabled } : x));
      return { hooks };
    },
    delete_event_hook: ({ hookId }) => {
      hooks = hooks.filter((x) => x.id !== hookId);
      return { hooks };
    },
    test_event_hook: "Hook 'x' executed successfully",
    get_automations: { automations: [{ id: 'a1', name: 'Intro', enabled: false, steps: [] }] },
    get_obs_status: { connected: true },
    get_scenes: [{ name: 'Scene', is_active: true }, { name: 'BRB', is_active: false }],
    get_inputs: ['Camera', 'Horn'],
    get_source_filters: ({ sourceName }) => (sourceName === 'Camera' ? [{ filter_name: 'Blur', filter_kind: 'blur_filter' }] : []),
    sync_automation_shortcuts: null,
    ...extra,
  };
}

const STORED = [
  {
    id: 'h1', enabled: true, name: 'Airhorn', event_type: 'redemption', action_type: 'play_sound',
    event_filter: { reward_id: 'r-1', reward_name: 'Airhorn' }, action_config: { source_name: 'Horn' },
  },
  {
    id: 'h2', enabled: false, name: 'Blur on sub', event_type: 'subscribe', action_type: 'toggle_filter',
    event_filter: { reward_id: 'r-2' }, action_config: { source_name: 'Camera', filter_name: 'Blur', enabled: false, duration_seconds: 5 },
  },
];

const picture = async (page, name) => {
  mkdirSync(OUTPUT_DIR, { recursive: true });
  await page.screenshot({ path: join(OUTPUT_DIR, `${name}.png`) });
};

describe('Event Hooks view', () => {
  test('a new hook without a name or a source is refused beside them; both number filters are kept; duration 0 is none', async () => {
    const app = await h.open({ path: '/events', answers: store() });
    const { page } = app;
    await page.getByText('No event hooks configured').waitFor();
    await page.getByRole('button', { name: 'Add Hook' }).click();
    const dialog = page.getByRole('dialog', { name: 'Create Hook' });
    await dialog.getByRole('button', { name: 'Create Hook' }).click();
    const reasons = dialog.getByRole('alert');
    await reasons.first().waitFor();
    assert.deepEqual(await reasons.allInnerTexts(), ['Enter a name for the hook', 'Choose a source', 'Choose a filter']);
    assert.equal(await dialog.getByLabel('Hook Name').getAttribute('aria-invalid'), 'true');
    // Enter in the name field tries the same save.
    await dialog.getByLabel('Hook Name').fill('  ');
    await dialog.getByLabel('Hook Name').press('Enter');
    await dialog.getByLabel('Source Name').selectOption('Camera');
    assert.deepEqual(await reasons.allInnerTexts(), ['Enter a name for the hook', 'Choose a filter']);
    // Switching the action asks for what that action needs.
    await dialog.getByLabel('Do this action').selectOption('switch_scene');
    assert.deepEqual(await reasons.allInnerTexts(), ['Enter a name for the hook', 'Choose a scene']);
    assert.equal((await app.calls('save_event_hook')).length, 0);
    await dialog.getByLabel('Hook Name').fill('Sub scene');
    await dialog.getByLabel('Target Scene').selectOption('BRB');
    await dialog.getByLabel('Hook Name').press('Enter');
    await dialog.waitFor({ state: 'detached' });
    const [first] = (await app.calls('save_event_hook')).map((c) => c.args.hook);
    assert.deepEqual(first, {
      id: first.id, enabled: true, name: 'Sub scene', event_type: 'subscribe', action_type: 'switch_scene',
      event_filter: {}, action_config: { source_name: 'Camera', scene_name: 'BRB', enabled: true, duration_seconds: 5 },
    });
    assert.match(first.id, /^[0-9a-f-]{36}$/);

    await page.getByRole('button', { name: 'Add Hook' }).click();
    await dialog.getByRole('button', { name: 'Bits/Cheers' }).click();
    await dialog.getByLabel('Minimum Bits').fill('100');
    await dialog.getByRole('button', { name: 'Incoming Raid' }).click();
    await dialog.getByLabel('Minimum Viewers').fill('-10');
    assert.equal(await dialog.getByRole('alert').innerText(), 'Enter a whole number from 0 to 1000000');
    await dialog.getByLabel('Minimum Viewers').fill('10');
    await dialog.getByRole('button', { name: 'Bits/Cheers' }).click();
    assert.equal(await dialog.getByLabel('Minimum Bits').inputValue(), '100');
    await dialog.getByRole('button', { name: 'Incoming Raid' }).click();
    await dialog.getByLabel('Hook Name').fill('Raid blur');
    await dialog.getByLabel('Duration (seconds)').fill('0');
    await dialog.getByLabel('Source Name').selectOption('Camera');
    await dialog.getByLabel('Filter Name').selectOption('Blur');
    assert.deepEqual(await dialog.getByLabel('Filter Name').locator('option').allTextContents(), ['Select a filter...', 'Blur (blur_filter)']);
    await picture(page, 'hook-editor');
    await dialog.getByRole('button', { name: 'Create Hook' }).click();
    await dialog.waitFor({ state: 'detached' });
    const second = (await app.calls('save_event_hook'))[1].args.hook;
    assert.equal(second.event_type, 'raid');
    assert.deepEqual(second.event_filter, { min_bits: 100, min_viewers: 10 });
    assert.deepEqual(second.action_config, { source_name: 'Camera', filter_name: 'Blur', enabled: true });
    assert.deepEqual((await app.calls('get_source_filters')).map((c) => c.args), [{ sourceName: 'Camera' }, { sourceName: 'Camera' }]);
    assert.equal(await page.getByTestId('hooks').locator('.card-header-row').textContent(), 'Configured Hooks2 hooks');
  });

  test('a name an older file kept past its bound blocks no change of the hook', async () => {
    const long = 'x'.repeat(300);
    const app = await h.open({ path: '/events', answers: store([{ ...STORED[1], name: long }]) });
    const { page } = app;
    await page.locator('[data-hook="h2"]').getByRole('button', { name: 'Edit' }).click();
    const dialog = page.getByRole('dialog', { name: 'Edit Hook' });
    await dialog.getByLabel('Duration (seconds)').fill('7');
    assert.equal(await dialog.getByRole('alert').count(), 0);
    await dialog.getByRole('button', { name: 'Save Changes' }).click();
    await dialog.waitFor({ state: 'detached' });
    const [saved] = (await app.calls('save_event_hook')).map((c) => c.args.hook);
    assert.equal(saved.name, long);
    assert.equal(saved.action_config.duration_seconds, 7);
  });

  test('edited hooks keep their reward filter and play_sound; rows list both', async () => {
    const app = await h.open({ path: '/events', answers: store(STORED) });
    const { page } = app;
    const horn = page.locator('[data-hook="h1"]');
    await horn.waitFor();
    assert.match(await horn.innerText(), /Channel Points[\s\S]*Play Sound[\s\S]*\(Horn\)/);
    assert.match(await page.locator('[data-hook="h2"]').innerText(), /Toggle Filter[\s\S]*\(Blur\) for 5s/);
    await picture(page, 'hooks-view');
    await horn.getByRole('button', { name: 'Edit' }).click();
    const dialog = page.getByRole('dialog', { name: 'Edit Hook' });
    assert.equal(await dialog.getByLabel('Do this action').inputValue(), 'play_sound');
    assert.equal(await dialog.getByLabel('Media Source Name').inputValue(), 'Horn');
    await dialog.getByLabel('Hook Name').fill('Horn!');
    await dialog.getByRole('button', { name: 'Save Changes' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.locator('[data-hook="h2"]').getByRole('button', { name: 'Edit' }).click();
    assert.equal(await dialog.getByLabel('Set Filter To').inputValue(), 'off');
    // Nonsense is refused beside the field with the range it takes, and nothing is saved.
    const duration = dialog.getByLabel('Duration (seconds)');
    for (const bad of ['-5', '7.9', '86401']) {
      await duration.fill(bad);
      assert.equal(await dialog.getByRole('alert').innerText(), 'Enter a whole number from 0 to 86400', bad);
      assert.equal(await duration.getAttribute('aria-invalid'), 'true', bad);
      assert.equal(await dialog.getByRole('button', { name: 'Save Changes' }).isDisabled(), true, bad);
    }
    // Letters leave the field with no value to hand over: refused, not "Permanent".
    await duration.fill('');
    await duration.pressSequentially('e');
    assert.equal(await dialog.getByRole('alert').innerText(), 'Enter a whole number from 0 to 86400');
    await duration.fill('7');
    assert.equal(await dialog.getByRole('alert').count(), 0);
    await dialog.getByRole('button', { name: 'Save Changes' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual((await app.calls('save_event_hook')).map((c) => c.args.hook), [
      { ...STORED[0], name: 'Horn!', event_filter: { reward_id: 'r-1', reward_name: 'Airhorn' }, action_config: { source_name: 'Horn', enabled: true } },
      { ...STORED[1], action_config: { ...STORED[1].action_config, duration_seconds: 7 } },
    ]);
    // Run Automation lists disabled automations as such.
    await page.getByRole('button', { name: 'Add Hook' }).click();
    await page.getByRole('dialog').getByLabel('Do this action').selectOption('run_automation');
    assert.deepEqual(await page.getByRole('dialog').getByLabel('Automation to Run').locator('option').allTextContents(),
      ['Select an automation...', 'Intro (Disabled)']);
    assert.deepEqual(await page.getByRole('dialog').getByLabel('Do this action').locator('option').allTextContents(),
      ['Toggle Filter', 'Toggle Source', 'Switch Scene', 'Send Chat', 'Run Automation']);
  });

  test('Test reads "Tested!" for a second; a failure shows its text; toggle and delete replace the list', async () => {
    let n = 0;
    const app = await h.open({
      path: '/events', clock: T0,
      answers: store(STORED, { test_event_hook: () => (n++ === 0 ? 'ok' : { reject: 'OBS is not connected' }) }),
    });
    const { page } = app;
    const row = page.locator('[data-hook="h1"]');
    await row.waitFor();
    await row.getByRole('button', { name: 'Test' }).click();
    await row.getByRole('button', { name: 'Tested!' }).waitFor();
    assert.equal(await row.getByRole('button', { name: 'Tested!' }).isDisabled(), true);
    await page.clock.runFor(900);
    assert.equal(await row.getByRole('button', { name: 'Tested!' }).count(), 1);
    await page.clock.runFor(200);
    await row.getByRole('button', { name: 'Test', exact: true }).waitFor();
    await row.getByRole('button', { name: 'Test', exact: true }).click();
    await page.getByTestId('view-error').getByText('⚠️ Test failed: OBS is not connected').waitFor();
    await row.getByRole('button', { name: 'Test', exact: true }).waitFor();
    await page.locator('[data-hook="h2"]').getByRole('switch').click();
    await page.locator('[data-hook="h2"]:not(.disabled)').waitFor();
    await row.getByRole('button', { name: 'Delete' }).click();
    await row.waitFor({ state: 'detached' });
    assert.deepEqual((await app.calls()).filter((c) => /event_hook/.test(c.cmd)).map((c) => [c.cmd, c.args]), [
      ['get_event_hooks', {}], ['test_event_hook', { hookId: 'h1' }], ['test_event_hook', { hookId: 'h1' }],
      ['toggle_event_hook', { hookId: 'h2', enabled: true }], ['delete_event_hook', { hookId: 'h1' }],
    ]);
  });

  test('without OBS: the warning and free-text fields', async () => {
    const app = await h.open({ path: '/events', answers: store([], { get_obs_status: { connected: false } }) });
    const { page } = app;
    await page.getByTestId('obs-warning').getByText('Connect to OBS to configure filter and scene actions').waitFor();
    await page.getByRole('button', { name: 'Create Your First Hook' }).click();
    const dialog = page.getByRole('dialog');
    assert.equal(await dialog.getByLabel('Source Name').getAttribute('placeholder'), 'Connect OBS to see sources');
    await dialog.getByLabel('Source Name').fill('Cam');
    assert.equal(await dialog.getByLabel('Filter Name').getAttribute('placeholder'), 'No filters on this source');
    assert.equal((await app.calls('get_source_filters')).length, 0);
    // A click outside closes without saving.
    await page.mouse.click(5, 5);
    await dialog.waitFor({ state: 'detached' });
    assert.equal((await app.calls('save_event_hook')).length, 0);
  });

  test('with OBS: the filters offered are those of the chosen source, whichever answer comes last', async () => {
    const replies = [];
    const app = await h.open({
      path: '/events',
      answers: store([], { get_source_filters: ({ sourceName }) => { const d = deferred(); replies.push({ sourceName, d }); return d.promise; } }),
    });
    const { page } = app;
    await page.getByRole('button', { name: 'Create Your First Hook' }).click();
    const dialog = page.getByRole('dialog');
    const source = dialog.getByLabel('Source Name', { exact: true });
    const filter = dialog.getByLabel('Filter Name');
    const placeholder = (text) => page.waitForFunction((t) => document.querySelector('input[aria-label="Filter Name"]')?.placeholder === t, text);
    const offered = (texts) => page.waitForFunction((t) => JSON.stringify([...document.querySelectorAll('select[aria-label="Filter Name"] option')].map((o) => o.textContent)) === t, JSON.stringify(texts));
    await placeholder('Select a source first');

    await source.selectOption('Camera');
    await placeholder('Loading filters...');
    replies[0].d.resolve([{ filter_name: 'Blur', filter_kind: 'blur_filter' }]);
    await offered(['Select a filter...', 'Blur (blur_filter)']);

    // Another source: Camera's filters are not offered for it while its own load.
    await source.selectOption('Horn');
    await placeholder('Loading filters...');
    await source.selectOption('Camera');
    await app.waitForCall('get_source_filters', 3);
    // Horn's answer comes after the switch back; Camera's own list is what is offered.
    replies[1].d.resolve([{ filter_name: 'Echo', filter_kind: 'echo_filter' }]);
    replies[2].d.resolve([{ filter_name: 'Blur', filter_kind: 'blur_filter' }, { filter_name: 'Mask', filter_kind: 'mask_filter' }]);
    await offered(['Select a filter...', 'Blur (blur_filter)', 'Mask (mask_filter)']);

    // A source without filters says so once its answer is in.
    await source.selectOption('Horn');
    await app.waitForCall('get_source_filters', 4);
    replies[3].d.resolve([]);
    await placeholder('No filters on this source');

    // The source cleared while its filters load: nothing is loading any more.
    await source.selectOption('Camera');
    await app.waitForCall('get_source_filters', 5);
    await placeholder('Loading filters...');
    await source.selectOption('');
    await placeholder('Select a source first');
    replies[4].d.resolve([{ filter_name: 'Blur', filter_kind: 'blur_filter' }]);
    await dialog.getByLabel('Hook Name').fill('still here');
    assert.equal(await filter.evaluate((e) => e.tagName), 'INPUT');
    assert.equal(await filter.getAttribute('placeholder'), 'Select a source first');
  });

  // On a busy machine the window hands over keys ahead of the page's other work: each key's
  // change must be whole on its own, leaving no further render waiting behind it.
  for (const [obs, extra] of [
    ['without OBS', { get_obs_status: { connected: false } }],
    // Connected, a typed name asks for its filters at each key.
    ['with OBS and no sources', { get_inputs: [] }],
  ]) test(`${obs}: a Source Name typed with no pause between the keys keeps every key`, async () => {
    const app = await h.open({ path: '/events', answers: store([], extra) });
    const { page } = app;
    await page.getByRole('button', { name: 'Create Your First Hook' }).click();
    const field = page.getByRole('dialog').getByLabel('Source Name', { exact: true });
    await field.evaluate((input, n) => new Promise((done) => {
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      const type = async () => {
        for (let i = 0; i < n; i++) {
          setValue.call(input, `${input.value}x`);
          input.dispatchEvent(new Event('input', { bubbles: true }));
          // React commits a key's change in a microtask; the next key comes before any task.
          for (let k = 0; k < 10; k++) await null;
        }
      };
      // From an idle page, so that only the keys' own work is left waiting behind them.
      requestIdleCallback(() => { void type().then(done); });
    }), 101);
    assert.equal((await field.inputValue()).length, 101);
    await page.getByRole('dialog').getByRole('alert').filter({ hasText: 'Up to 100 characters, this has 101' }).waitFor();
    assert.deepEqual(app.logs.filter((l) => l.startsWith('pageerror')), []);
  });
});
