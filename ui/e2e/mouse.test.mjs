import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { OUTPUT_DIR, startHarness } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const STORED = {
  zoom_level: 2, smooth_follow: true, follow_speed: 0.15, show_cursor: true, cursor_size: 24,
  cursor_color: '#8b5cf6', border_radius: 8, screen_width: 1920, screen_height: 1080,
};

function tracker(extra = {}) {
  return {
    get_saved_obs_config: { host: 'localhost', port: 4455, password: null },
    connect_obs: true,
    get_mouse_tracker_url: 'http://localhost:9878/mouse-tracker',
    get_mouse_tracker_settings: STORED,
    save_mouse_tracker_settings: null,
    get_scenes: [{ name: 'Gaming' }, { name: 'Chatting' }],
    get_scene_items: ({ sceneName }) => (sceneName === 'Gaming' ? ['Display', 'Webcam'] : ['Camera']),
    get_scene_item_id: ({ sourceName }) => ({ Display: 7, Webcam: 9, Camera: 3 })[sourceName],
    get_scene_item_transform: { sourceWidth: 0, sourceHeight: 0, positionX: 0 },
    start_mouse_tracking: null,
    stop_mouse_tracking: null,
    ...extra,
  };
}

const lastSaved = async (app) => (await app.calls('save_mouse_tracker_settings')).at(-1)?.args.settings;

describe('Mouse Tracker view', () => {
  test('scene and source choices, Start with twice the canvas, another scene disables Start, leaving stops', async () => {
    const app = await h.open({ path: '/mouse-tracker', answers: tracker() });
    const p = app.page;
    const start = p.getByRole('button', { name: 'Start' });
    await p.locator('select[aria-label="Scene"] option', { hasText: 'Gaming' }).waitFor({ state: 'attached' });
    assert.equal(await p.getByLabel('Display Capture Source').isDisabled(), true);
    await p.getByLabel('Scene').selectOption('Gaming');
    await p.locator('select[aria-label="Display Capture Source"] option', { hasText: 'Display' }).waitFor({ state: 'attached' });
    assert.deepEqual((await app.calls('get_scene_items')).map((c) => c.args), [{ sceneName: 'Gaming' }]);
    assert.equal(await start.isDisabled(), true);
    await p.getByLabel('Display Capture Source').selectOption('Display');
    await p.waitForFunction(() => !document.querySelector('.mouse-controls .btn-primary').disabled);
    assert.deepEqual((await app.calls('get_scene_item_id')).map((c) => c.args), [{ sceneName: 'Gaming', sourceName: 'Display' }]);

    // Another scene empties the source and disables Start until a source is chosen again.
    await p.getByLabel('Scene').selectOption('Chatting');
    assert.equal(await p.getByLabel('Display Capture Source').inputValue(), '');
    assert.equal(await start.isDisabled(), true);
    await p.locator('select[aria-label="Display Capture Source"] option', { hasText: 'Camera' }).waitFor({ state: 'attached' });
    await p.getByLabel('Display Capture Source').selectOption('Camera');
    await p.waitForFunction(() => !document.querySelector('.mouse-controls .btn-primary').disabled);
    await start.click();
    await p.getByTestId('tracking-badge').waitFor();
    assert.deepEqual((await app.calls('get_scene_item_transform')).map((c) => c.args), [{ sceneName: 'Chatting', sceneItemId: 3 }]);
    assert.deepEqual((await app.calls('start_mouse_tracking')).map((c) => c.args),
      [{ sceneName: 'Chatting', sceneItemId: 3, sourceWidth: 3840, sourceHeight: 2160 }]);
    assert.equal(await p.getByText('Tracking Active | Zoom: 2x').count(), 1);
    mkdirSync(OUTPUT_DIR, { recursive: true });
    await p.screenshot({ path: join(OUTPUT_DIR, 'mouse-tracker-view.png') });

    await p.getByRole('link', { name: 'Dashboard' }).click();
    await app.waitForCall('stop_mouse_tracking');
  });

  test('a failed start stays on Start; a failed stop still shows stopped', async () => {
    let starts = 0;
    const app = await h.open({
      path: '/mouse-tracker',
      answers: tracker({
        get_scene_item_transform: { sourceWidth: 2560.4, sourceHeight: 1439.6 },
        start_mouse_tracking: () => (starts++ === 0 ? { reject: 'OBS is not connected' } : null),
        stop_mouse_tracking: { reject: 'not tracking' },
      }),
    });
    const p = app.page;
    await p.locator('select[aria-label="Scene"] option', { hasText: 'Gaming' }).waitFor({ state: 'attached' });
    await p.getByLabel('Scene').selectOption('Gaming');
    await p.locator('select[aria-label="Display Capture Source"] option', { hasText: 'Display' }).waitFor({ state: 'attached' });
    await p.getByLabel('Display Capture Source').selectOption('Display');
    await p.waitForFunction(() => !document.querySelector('.mouse-controls .btn-primary').disabled);
    await p.getByRole('button', { name: 'Start' }).click();
    await app.waitForLog('Failed to start tracking:');
    assert.equal(await p.getByTestId('tracking-badge').count(), 0);
    await p.getByRole('button', { name: 'Start' }).click();
    await p.getByRole('button', { name: 'Stop' }).click();
    await p.getByRole('button', { name: 'Start' }).waitFor();
    await app.waitForLog('Failed to stop tracking:');
    assert.equal(await p.getByTestId('tracking-badge').count(), 0);
    assert.deepEqual((await app.calls('start_mouse_tracking')).at(-1).args,
      { sceneName: 'Gaming', sceneItemId: 7, sourceWidth: 2560, sourceHeight: 1440 });
  });

  test('settings: presets, follow speed in percent, canvas sizes that are not a positive number', async () => {
    const app = await h.open({ path: '/mouse-tracker', answers: tracker() });
    const p = app.page;
    await app.waitForCall('get_mouse_tracker_settings');
    await p.getByRole('button', { name: '3x' }).click();
    assert.equal((await lastSaved(app)).zoom_level, 3);
    assert.deepEqual(Object.keys(await lastSaved(app)).sort(), Object.keys(STORED).sort());
    const speed = p.getByLabel('Follow Speed');
    for (const [value, stored] of [['5', 0.05], ['50', 0.5]]) {
      await speed.fill(value);
      assert.equal((await lastSaved(app)).follow_speed, stored);
    }
    assert.equal(await p.getByTestId('follow-speed').innerText(), 'Follow Speed: 50%');

    await p.getByRole('button', { name: 'Advanced' }).click();
    const dialog = p.getByRole('dialog', { name: 'Advanced Settings' });
    // What OBS cannot take stays in the field with the range beside it, and is not saved.
    const saves = async () => (await app.calls('save_mouse_tracker_settings')).length;
    const before = await saves();
    // A refusal neither widens the field nor moves the dialog.
    const layout = () => dialog.evaluate((box) => [box, ...box.querySelectorAll('input, button')]
      .map((e) => { const r = e.getBoundingClientRect(); return [r.x, r.y, r.width, r.height].map(Math.round).join(','); }));
    const fits = await layout();
    for (const text of ['', '0', '-5', '16385', '1.5']) {
      await dialog.getByPlaceholder('Width').fill(text);
      assert.equal(await dialog.getByRole('alert').innerText(), 'Enter a whole number from 1 to 16384', JSON.stringify(text));
      assert.deepEqual(await layout(), fits, JSON.stringify(text));
    }
    await dialog.getByPlaceholder('Height').fill('0');
    assert.equal(await dialog.getByRole('alert').count(), 2);
    assert.deepEqual(await layout(), fits);
    assert.equal(await saves(), before);
    // A click outside still closes it: the refused size is dropped, and the view says which one stays.
    await p.mouse.click(5, 5);
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await p.getByTestId('canvas-kept').innerText(), `Kept the last accepted size: ${STORED.screen_width}x${STORED.screen_height}`);
    assert.equal(await saves(), before);
    await p.getByRole('button', { name: 'Advanced' }).click();
    assert.equal(await p.getByTestId('canvas-kept').count(), 0);
    assert.equal(await dialog.getByPlaceholder('Width').inputValue(), String(STORED.screen_width));
    // A size is stored once it is whole: on leaving its field, or Enter.
    await dialog.getByPlaceholder('Width').fill('1280');
    await dialog.getByPlaceholder('Width').press('Enter');
    assert.equal((await lastSaved(app)).screen_width, 1280);
    await dialog.getByPlaceholder('Height').fill('1080');
    await dialog.getByPlaceholder('Height').blur();
    assert.equal((await lastSaved(app)).screen_height, 1080);
    // Escape from inside a refused field drops the edit: the stored size stays, unsaid.
    const stored = await saves();
    await dialog.getByPlaceholder('Height').fill('99999');
    await dialog.getByPlaceholder('Height').press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await p.getByTestId('canvas-kept').count(), 0);
    assert.equal(await saves(), stored);
    await p.getByRole('button', { name: 'Advanced' }).click();
    assert.equal(await dialog.getByPlaceholder('Height').inputValue(), '1080');
    await dialog.getByRole('button', { name: 'Done' }).click();
    await dialog.waitFor({ state: 'detached' });
    // Done with sizes that hold closes it without a note.
    await p.getByRole('button', { name: 'Advanced' }).click();
    await dialog.getByRole('button', { name: 'Done' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await p.getByTestId('canvas-kept').count(), 0);
    assert.equal(await p.getByTestId('connection-notice').count(), 0);
  });

  test('without OBS the controls are replaced by the notice and no scene is read', async () => {
    const app = await h.open({ path: '/mouse-tracker', answers: tracker({ get_saved_obs_config: { reject: 'none' } }) });
    const notice = app.page.getByTestId('connection-notice');
    await notice.getByText('Connect to OBS WebSocket in Settings to enable mouse tracking.').waitFor();
    assert.equal(await app.page.getByTestId('source-control').locator('.badge').innerText(), 'Not Connected');
    assert.equal((await app.calls('get_scenes')).length, 0);
  });
});
