import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { OUTPUT_DIR, startHarness } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

// A store that answers as the back end does: the whole list after every change.
function store(initial = []) {
  let list = structuredClone(initial);
  return {
    get list() { return list; },
    answers: {
      get_automations: () => ({ automations: list }),
      save_automation: ({ automation }) => {
        const i = list.findIndex((a) => a.id === automation.id);
        list = i === -1 ? [...list, automation] : list.map((a, k) => (k === i ? automation : a));
        return { automations: list };
      },
      toggle_automation: ({ automationId, enabled }) => {
        list = list.map((a) => (a.id === automationId ? { ...a, enabled } : a));
        return { automations: list };
      },
      delete_automation: ({ automationId }) => {
        list = list.filter((a) => a.id !== automationId);
        return { automations: list };
      },
      // As the back end: an enabled automation's typing key alone is not registered.
      get_automation_hotkeys_not_in_force: () => list.filter((a) => a.enabled && a.hotkey === 'Enter')
        .map((a) => ({ automationId: a.id, hotkey: a.hotkey, refused: 'Add Ctrl, Alt or Super to this key' })),
      register_automation_shortcut: null, unregister_automation_shortcut: null, sync_automation_shortcuts: null,
      run_automation: null,
      get_obs_status: { connected: true },
      get_scenes: [{ name: 'Scene', is_active: true }, { name: 'Scene 2', is_active: false }],
      get_inputs: ['Mic', 'Camera'],
      get_source_filters: ({ sourceName }) => (sourceName === 'Camera' ? [{ filter_name: 'Blur', filter_kind: 'blur' }] : []),
    },
  };
}

const STORED = [{
  id: 'id1', enabled: true, name: 'Intro', hotkey: 'Control+Shift+I',
  steps: [{ id: 's1', action_type: 'toggle_recording', config: {} }, { id: 's2', action_type: 'wait', config: { wait_ms: 1500 } },
    { id: 's3', action_type: 'send_chat', config: { chat_message: 'hi' } }, { id: 's4', action_type: 'toggle_stream', config: {} }],
}];

const picture = async (page, name) => {
  mkdirSync(OUTPUT_DIR, { recursive: true });
  await page.screenshot({ path: join(OUTPUT_DIR, `${name}.png`) });
};

describe('Automations view', () => {
  test('a saved hotkey the back end did not register is shown as not in force, with why', async () => {
    const s = store([{ ...STORED[0], id: 'e', name: 'Enter one', hotkey: 'Enter' }, { ...STORED[0], id: 'k', name: 'Keyed', hotkey: 'Control+F7' }]);
    const app = await h.open({ path: '/automations', answers: s.answers });
    const { page } = app;
    const row = (id) => page.locator(`[data-automation="${id}"]`);
    await row('e').getByTestId('hotkey-not-in-force').waitFor();
    assert.equal(await row('e').getByTestId('hotkey-not-in-force').innerText(), 'Enter is not in force: Add Ctrl, Alt or Super to this key');
    assert.match(await row('e').getByTestId('hotkey-badge').innerText(), /Enter · not in force/);
    assert.equal(await row('k').getByTestId('hotkey-not-in-force').count(), 0);
    assert.equal(await row('k').getByTestId('hotkey-badge').innerText(), 'Ctrl+F7');
    // Switched off, its hotkey is not meant to be in force: no word.
    await row('e').getByRole('switch').click();
    await row('e').getByTestId('hotkey-not-in-force').waitFor({ state: 'detached' });
  });

  test('a new automation: touched keys only, shortcut from the physical keys, then its registration', async () => {
    const s = store();
    const app = await h.open({ path: '/automations', answers: s.answers });
    const { page } = app;
    await page.getByText('No automations configured').waitFor();
    assert.equal(await page.getByTestId('obs-warning').count(), 0);
    await page.getByRole('button', { name: 'Create Automation' }).first().click();
    const dialog = page.getByRole('dialog');
    assert.equal(await dialog.getByRole('button', { name: 'Next: Name & Trigger' }).isDisabled(), true);
    await dialog.getByText('Choose your first action').waitFor();
    await dialog.getByRole('button', { name: 'Switch Scene' }).click();
    await dialog.getByLabel('Scene', { exact: true }).selectOption('Scene 2');
    await dialog.getByLabel('Revert after (seconds)').fill('10');
    await dialog.getByText('Switches to scene, then reverts back after 10s').waitFor();
    await dialog.getByRole('button', { name: 'Wait', exact: true }).click();
    // Under a tenth of a second is refused beside the field, and the editor goes no further.
    await dialog.getByLabel('Duration (seconds)').fill('0.05');
    assert.equal(await dialog.getByRole('alert').innerText(), 'Enter a number from 0.1 to 86400');
    assert.equal(await dialog.getByRole('button', { name: 'Next: Name & Trigger' }).isDisabled(), true);
    await dialog.getByLabel('Duration (seconds)').fill('0.1');
    await picture(page, 'automation-editor-steps');
    await dialog.getByRole('button', { name: 'Next: Name & Trigger' }).click();
    const shortcut = dialog.getByLabel('Keyboard Shortcut (optional)');
    await shortcut.focus();
    // A key that moves the caret is taken with a holding modifier and refused alone, as Shift+1
    // would take "!" from every program.
    await page.keyboard.press('Control+ArrowUp');
    assert.equal(await shortcut.inputValue(), 'Ctrl+Up');
    assert.equal(await dialog.getByRole('alert').count(), 0);
    await page.keyboard.press('ArrowLeft');
    assert.equal(await dialog.getByRole('alert').innerText(), 'Add Ctrl, Alt or Super to this key');
    await page.keyboard.press('Shift+Digit1');
    assert.equal(await shortcut.inputValue(), 'Ctrl+Up');
    assert.equal(await dialog.getByRole('alert').innerText(), 'Add Ctrl, Alt or Super to this key');
    // Keys meant to be pressed alone are taken alone; typing keys are not, and keep what was there.
    for (const [key, shown] of [['F5', 'F5'], ['MediaPlayPause', 'MediaPlayPause'], ['Enter', 'MediaPlayPause'], ['KeyA', 'MediaPlayPause'], ['Space', 'MediaPlayPause']]) {
      await page.keyboard.press(key);
      assert.equal(await shortcut.inputValue(), shown, key);
      assert.equal(await dialog.getByRole('alert').count(), shown === 'MediaPlayPause' && key !== 'MediaPlayPause' ? 1 : 0, key);
    }
    // Escape ends the capture as it was, its refusal with it (the dialog stays); a second Escape would close it.
    await page.keyboard.press('Escape');
    assert.equal(await dialog.getByRole('alert').count(), 0);
    assert.equal(await shortcut.evaluate((e) => e === document.activeElement), false);
    assert.equal(await shortcut.inputValue(), 'MediaPlayPause');
    assert.equal(await dialog.isVisible(), true);
    await shortcut.focus();
    await page.keyboard.press('Control+Shift+KeyK');
    assert.equal(await shortcut.inputValue(), 'Ctrl+Shift+K');
    assert.equal(await dialog.getByRole('alert').count(), 0);
    await dialog.getByText('Sequence (2 steps)').waitFor();
    // No name is refused beside the field; nothing is saved.
    await dialog.getByRole('button', { name: 'Create Automation' }).click();
    assert.equal(await dialog.getByRole('alert').innerText(), 'Enter a name for the automation');
    assert.equal((await app.calls('save_automation')).length, 0);
    await dialog.getByLabel('Automation Name').fill('Scene then wait');
    await picture(page, 'automation-editor-name');
    await dialog.getByRole('button', { name: 'Create Automation' }).click();
    await dialog.waitFor({ state: 'detached' });

    const [saved] = (await app.calls('save_automation')).map((c) => c.args.automation);
    assert.match(saved.id, UUID);
    assert.match(saved.steps[0].id, UUID);
    assert.deepEqual(saved, {
      id: saved.id, enabled: true, name: 'Scene then wait', hotkey: 'Control+Shift+K',
      steps: [
        { id: saved.steps[0].id, action_type: 'switch_scene', config: { scene_name: 'Scene 2', duration_seconds: 10 } },
        { id: saved.steps[1].id, action_type: 'wait', config: { wait_ms: 100 } },
      ],
    });
    // The shell polls on its own; only this view's calls count here.
    const names = (await app.names()).filter((n) => n.includes('automation') && !n.includes('not_in_force'));
    assert.deepEqual(names.slice(names.indexOf('save_automation')), ['save_automation', 'register_automation_shortcut']);
    assert.deepEqual((await app.calls('register_automation_shortcut'))[0].args, { automationId: saved.id, hotkey: 'Control+Shift+K' });
    const row = page.locator(`[data-automation="${saved.id}"]`);
    assert.equal(await row.getByTestId('hotkey-badge').innerText(), 'Ctrl+Shift+K');
    assert.match(await row.innerText(), /Switch Scene → Wait/);
    // The root, not the view, syncs the shortcuts and answers their presses.
    assert.equal((await app.calls('sync_automation_shortcuts')).length, 1);
  });

  test('step numbers out of range are refused beside the field; untouched fields; no shortcut unregisters; a failed save keeps the editor open', async () => {
    const s = store();
    let fails = 1;
    const app = await h.open({
      path: '/automations',
      answers: { ...s.answers, save_automation: (a) => (fails-- > 0 ? { reject: 'disk full' } : s.answers.save_automation(a)) },
    });
    const { page } = app;
    await page.getByRole('button', { name: 'Create Automation' }).first().click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('button', { name: 'Set Brightness' }).click();
    await dialog.getByLabel('Light ID').fill('3');
    await dialog.getByRole('button', { name: 'Set Light Color' }).click();
    await dialog.getByLabel('Light ID').fill('4');
    const next = dialog.getByRole('button', { name: 'Next: Name & Trigger' });
    for (const [label, bad, good, reason] of [
      ['Hue (0–360)', '400', '360', 'Enter a whole number from 0 to 360'],
      ['Saturation (0–100)', '55.5', '56', 'Enter a whole number from 0 to 100'],
      ['Revert after (seconds)', '-5', '2', 'Enter a whole number from 0 to 86400'],
    ]) {
      await dialog.getByLabel(label).fill(bad);
      assert.equal(await dialog.getByRole('alert').innerText(), reason, label);
      assert.equal(await next.isDisabled(), true, label);
      await dialog.getByLabel(label).fill(good);
      assert.equal(await dialog.getByRole('alert').count(), 0, label);
    }
    await dialog.getByRole('button', { name: 'Wait', exact: true }).click();
    await dialog.getByLabel('Duration (seconds)').fill('2.01');
    await dialog.getByRole('button', { name: 'Next: Name & Trigger' }).click();
    await dialog.getByLabel('Automation Name').fill('Lights');
    await dialog.getByRole('button', { name: 'Create Automation' }).click();
    await dialog.getByTestId('editor-error').getByText('⚠️ disk full').waitFor();
    await dialog.getByRole('button', { name: 'Create Automation' }).click();
    await dialog.waitFor({ state: 'detached' });
    const saved = (await app.calls('save_automation')).at(-1).args.automation;
    assert.deepEqual(saved.steps.map((x) => x.config), [
      { light_id: '3' }, { light_id: '4', hue: 360, saturation: 56, duration_seconds: 2 }, { wait_ms: 2010 },
    ]);
    assert.equal('hotkey' in saved, false);
    assert.deepEqual((await app.calls('unregister_automation_shortcut')).map((c) => c.args), [{ automationId: saved.id }]);
    assert.equal((await app.calls('register_automation_shortcut')).length, 0);
    // The error line stays after a later success.
    assert.equal(await page.getByTestId('view-error').innerText(), '⚠️ disk full');
  });

  test("a Toggle Source step offers the chosen scene's own sources", async () => {
    const s = store();
    const items = { Scene: ['Webcam', 'Overlay'], 'Scene 2': ['Game Capture'] };
    const app = await h.open({
      path: '/automations',
      answers: { ...s.answers, get_scene_items: ({ sceneName }) => items[sceneName] ?? { reject: 'No source was found' } },
    });
    const { page } = app;
    await page.getByRole('button', { name: 'Create Automation' }).first().click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('button', { name: 'Toggle Source' }).click();
    const source = dialog.getByLabel('Source', { exact: true });
    const offered = async () => (await source.locator('option').allInnerTexts()).slice(1);
    assert.deepEqual(await offered(), []);
    await dialog.getByLabel('Scene', { exact: true }).selectOption('Scene');
    await source.locator('option', { hasText: 'Overlay' }).waitFor({ state: 'attached' });
    assert.deepEqual(await offered(), ['Webcam', 'Overlay']);
    await source.selectOption('Overlay');
    // Another scene: its sources, and the choice of the first one is gone.
    await dialog.getByLabel('Scene', { exact: true }).selectOption('Scene 2');
    await source.locator('option', { hasText: 'Game Capture' }).waitFor({ state: 'attached' });
    assert.deepEqual(await offered(), ['Game Capture']);
    assert.equal(await source.inputValue(), '');
    assert.deepEqual((await app.calls('get_scene_items')).map((c) => c.args), [{ sceneName: 'Scene' }, { sceneName: 'Scene 2' }]);
  });

  test('dragging a step by its handle reorders; a drop on its own slot changes nothing', async () => {
    const s = store([{ id: 'a', enabled: true, name: 'Three', steps: ['toggle_recording', 'toggle_stream', 'save_replay_buffer'].map((k, i) => ({ id: `s${i}`, action_type: k, config: {} })) }]);
    const app = await h.open({ path: '/automations', answers: s.answers });
    const { page } = app;
    await page.locator('[data-automation="a"]').getByRole('button', { name: 'Edit' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Edit Automation').waitFor();
    const labels = () => dialog.locator('.auto-step .auto-step-label').allTextContents();
    const drag = async (from, toY) => {
      const handle = dialog.locator(`[data-step="${from}"] .auto-handle`);
      const b = await handle.boundingBox();
      await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
      await page.mouse.down();
      await page.mouse.move(b.x + b.width / 2, toY(), { steps: 4 });
      const marked = await dialog.getByTestId('drop-marker').count();
      await page.mouse.up();
      return marked;
    };
    const box = async (i) => dialog.locator(`[data-step="${i}"]`).boundingBox();
    const last = await box(2);
    assert.equal(await drag(0, () => last.y + last.height + 5), 1);
    assert.deepEqual(await labels(), ['Toggle Stream', 'Save Replay', 'Toggle Recording']);
    // Just under the top of step 1 lies above its middle: slot 1, the step's own slot.
    const second = await box(1);
    await drag(1, () => second.y + 2);
    assert.deepEqual(await labels(), ['Toggle Stream', 'Save Replay', 'Toggle Recording']);
    await drag(2, () => second.y + 2);
    assert.deepEqual(await labels(), ['Toggle Stream', 'Toggle Recording', 'Save Replay']);
    await dialog.getByRole('button', { name: 'Next: Name & Trigger' }).click();
    await dialog.getByRole('button', { name: 'Save Changes' }).click();
    await dialog.waitFor({ state: 'detached' });
    const saved = (await app.calls('save_automation'))[0].args.automation;
    assert.deepEqual(saved.steps.map((x) => x.id), ['s1', 's0', 's2']);
    assert.equal(saved.name, 'Three');
  });

  test('switching off and on, deleting, running; failures stay shown', async () => {
    const s = store(STORED);
    const app = await h.open({ path: '/automations', answers: { ...s.answers, run_automation: { reject: "Automation 'id1' not found or disabled" } } });
    const { page } = app;
    const row = page.locator('[data-automation="id1"]');
    await row.waitFor();
    assert.match(await row.innerText(), /4 steps/);
    assert.match(await row.innerText(), /Toggle Recording → Wait → Send Chat \+1 more/);
    await picture(page, 'automations-view');
    await row.getByRole('switch').click();
    await page.locator('[data-automation="id1"].disabled').waitFor();
    await app.waitForCall('unregister_automation_shortcut');
    await row.getByRole('switch').click();
    await app.waitForCall('register_automation_shortcut');
    assert.deepEqual((await app.calls()).filter((c) => c.cmd.includes('automation') && !c.cmd.includes('not_in_force')).map((c) => [c.cmd, c.args]).slice(-4), [
      ['toggle_automation', { automationId: 'id1', enabled: false }], ['unregister_automation_shortcut', { automationId: 'id1' }],
      ['toggle_automation', { automationId: 'id1', enabled: true }], ['register_automation_shortcut', { automationId: 'id1', hotkey: 'Control+Shift+I' }],
    ]);
    await row.getByRole('button', { name: 'Run' }).click();
    await page.getByTestId('view-error').getByText("⚠️ Automation 'id1' not found or disabled").waitFor();
    await row.getByRole('button', { name: 'Delete' }).click();
    await page.getByText('No automations configured').waitFor();
    assert.deepEqual((await app.calls('unregister_automation_shortcut')).map((c) => c.args), [{ automationId: 'id1' }, { automationId: 'id1' }]);
    assert.equal(await page.getByTestId('view-error').innerText(), "⚠️ Automation 'id1' not found or disabled");
  });

  test('a hotkey press runs its automation once, on the Dashboard and with this view open', async () => {
    const s = store(STORED);
    const app = await h.open({ path: '/', answers: s.answers });
    await app.waitForCall('sync_automation_shortcuts');
    await app.waitForListener('automation-hotkey-triggered');
    await app.emit('automation-hotkey-triggered', 'id1');
    await app.waitForCall('run_automation');
    await app.page.locator("a.nav-item[href='/automations']").click();
    await app.page.locator('[data-automation="id1"]').waitFor();
    await app.emit('automation-hotkey-triggered', 'id1');
    await app.waitForCall('run_automation', 2);
    await app.page.getByRole('button', { name: 'Create Automation' }).first().click();
    await app.page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
    assert.deepEqual((await app.calls('run_automation')).map((c) => c.args), [{ automationId: 'id1' }, { automationId: 'id1' }]);
    assert.equal((await app.calls('sync_automation_shortcuts')).length, 1);
    const listeners = await app.page.evaluate(() => [...window.__fakeBridge.listeners.values()].filter((l) => l.event === 'automation-hotkey-triggered').length);
    assert.equal(listeners, 1);
  });
});
