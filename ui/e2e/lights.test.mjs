import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { OUTPUT_DIR, startHarness } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const T0 = Date.parse('2026-01-01T12:00:00Z');
const SCENES = Array.from({ length: 10 }, (_, i) => ({ id: `sc${i}`, name: `Scene ${i + 1}`, group: i === 1 ? null : 'g1' }));
function paired(extra = {}) {
  return {
    hue_restore: { connected: true },
    get_smart_home_chaos_mode_setting: false,
    hue_get_lights: [{ id: '1', name: 'Desk', on: true, brightness: 40 }, { id: '2', name: 'Shelf', on: false, brightness: 10 }],
    hue_get_rooms: [{ id: 'r1', name: 'Studio', light_ids: ['1', '2'], on: true, brightness: 60 }, { id: 'r2', name: 'Hall', light_ids: ['9'], on: false, brightness: 0 }],
    hue_get_scenes: SCENES,
    hue_activate_scene: null, hue_set_brightness: null, hue_set_room_brightness: null, hue_toggle_room: null, hue_toggle_light: null,
    set_smart_home_chaos_mode_setting: null,
    ...extra,
  };
}
const unpaired = (extra = {}) => ({ hue_restore: { connected: false }, get_hue_status: { connected: false }, get_smart_home_chaos_mode_setting: false, ...extra });

describe('Smart Lights view', () => {
  test('discovery: empty, failure, then bridges; Connect, Back, link failure and success', async () => {
    let found = 0;
    let linked = 0;
    const app = await h.open({
      path: '/lights',
      answers: unpaired({
        hue_discover_bridges: () => [[], { reject: 'timed out' }, [{ id: 'b1', ip: '192.168.1.20', name: 'Hue Bridge' }, { id: 'b2', ip: '192.168.1.21', name: 'Hue Upstairs' }]][found++],
        hue_link_bridge: () => (linked++ === 0 ? { reject: 'Link button not pressed. Press the button on your Hue Bridge and try again.' } : 'user-name'),
        ...paired({ hue_restore: { connected: false } }),
      }),
    });
    const pairing = app.page.getByTestId('pairing');
    const discover = pairing.getByRole('button', { name: 'Discover Hue Bridge' });
    await discover.click();
    assert.equal(await pairing.getByTestId('lights-error').innerText(), 'No Hue bridges found. Make sure your bridge is on and connected to the network.');
    await discover.click();
    await pairing.getByTestId('lights-error').getByText('Failed to discover bridges: timed out').waitFor();
    await discover.click();
    await pairing.getByText('Found 2 bridges:').waitFor();
    assert.deepEqual(await pairing.getByTestId('pair-step').evaluateAll((e) => e.map((x) => x.className)), ['done', '', '']);
    await pairing.getByRole('button', { name: 'Connect' }).nth(1).click();
    await pairing.getByText('Press the Link Button').waitFor();
    await pairing.getByRole('button', { name: 'Back' }).click();
    await pairing.getByText('Found 2 bridges:').waitFor();
    await pairing.getByRole('button', { name: 'Connect' }).nth(1).click();
    await pairing.getByRole('button', { name: 'I Pressed the Button' }).click();
    await pairing.getByText('Link button not pressed. Press the button on your Hue Bridge and try again.').waitFor();
    await pairing.getByRole('button', { name: 'I Pressed the Button' }).click();
    await app.page.getByText('Control your Philips Hue lighting').waitFor();
    assert.deepEqual((await app.calls('hue_link_bridge')).map((c) => c.args), [{ bridgeIp: '192.168.1.21' }, { bridgeIp: '192.168.1.21' }]);
    await app.waitForCall('hue_get_scenes');
  });

  test('opening falls back to get_hue_status; the scene list stops at 8; room light counts', async () => {
    const app = await h.open({ path: '/lights', answers: paired({ hue_restore: { connected: false }, get_hue_status: { connected: true } }) });
    const quick = app.page.getByTestId('quick-scenes');
    await quick.getByText('Scene 1', { exact: true }).waitFor();
    assert.equal(await quick.locator('h2').textContent(), 'Quick Scenes (10)');
    assert.deepEqual(await quick.locator('button').allTextContents(), SCENES.slice(0, 8).map((s) => s.name));
    assert.deepEqual(await app.page.getByTestId('rooms').locator('.lights-muted').allTextContents(), ['2 lights', '0 lights']);
    // A scene without a group does nothing; one with a group activates and reloads.
    await quick.getByRole('button', { name: 'Scene 2', exact: true }).click();
    await quick.getByRole('button', { name: 'Scene 3', exact: true }).click();
    await app.waitForCall('hue_get_lights', 2);
    assert.deepEqual((await app.calls('hue_activate_scene')).map((c) => c.args), [{ sceneId: 'sc2', groupId: 'g1' }]);
    mkdirSync(OUTPUT_DIR, { recursive: true });
    await app.page.screenshot({ path: join(OUTPUT_DIR, 'lights-view.png') });
  });

  test('sliders: a burst sends one request 200 ms after the last move, per light and room', async () => {
    const app = await h.open({ path: '/lights', clock: T0, answers: paired() });
    const desk = app.page.locator('[data-light="1"] input[type=range]');
    const studio = app.page.locator('[data-room="r1"] input[type=range]');
    await desk.waitFor();
    for (const v of ['41', '55', '70']) await desk.fill(v);
    await studio.fill('20');
    assert.match(await app.page.locator('[data-light="1"]').innerText(), /70%/);
    await app.page.clock.runFor(150);
    assert.equal((await app.calls('hue_set_brightness')).length, 0);
    await app.page.clock.runFor(100);
    await app.waitForCall('hue_set_room_brightness');
    assert.deepEqual((await app.calls('hue_set_brightness')).map((c) => c.args), [{ lightId: '1', brightness: 70 }]);
    assert.deepEqual((await app.calls('hue_set_room_brightness')).map((c) => c.args), [{ roomId: 'r1', brightness: 20 }]);
    assert.equal(await app.page.locator('[data-light="2"] input[type=range]').isDisabled(), true);
    await app.page.getByRole('button', { name: 'Power Shelf' }).click();
    await app.page.locator('[data-light="2"]:not(.off)').waitFor();
    assert.deepEqual((await app.calls('hue_toggle_light')).map((c) => c.args), [{ lightId: '2', on: true }]);
  });

  test('chaos switch saves; Disconnect asks first and returns to discovery even when it fails', async () => {
    const app = await h.open({ path: '/lights', answers: paired({ hue_disconnect: { reject: 'bridge gone' } }) });
    const chaos = app.page.getByTestId('channel-points').getByRole('switch').first();
    await chaos.click();
    await app.page.waitForFunction(() => document.querySelector('[data-testid=channel-points] [role=switch]')?.getAttribute('aria-checked') === 'true');
    assert.deepEqual((await app.calls('set_smart_home_chaos_mode_setting')).map((c) => c.args), [{ enabled: true }]);
    assert.equal(await app.page.getByTestId('channel-points').getByRole('switch').nth(1).getAttribute('aria-checked'), 'false');
    assert.equal(await app.page.getByRole('button', { name: 'Settings', exact: true }).count(), 0);
    await app.page.getByRole('button', { name: 'Disconnect' }).click();
    await app.page.getByTestId('disconnect-confirm').getByRole('button', { name: 'Cancel' }).click();
    assert.equal((await app.calls('hue_disconnect')).length, 0);
    await app.page.getByRole('button', { name: 'Disconnect' }).click();
    await app.page.getByTestId('disconnect-confirm').getByRole('button', { name: 'Disconnect' }).click();
    await app.page.getByRole('button', { name: 'Discover Hue Bridge' }).waitFor();
    assert.equal((await app.calls('hue_disconnect')).length, 1);
  });

  test('the disconnect confirm covers the whole window from the body; a click outside keeps it, Cancel closes it', async () => {
    const app = await h.open({ path: '/lights', answers: paired({ hue_disconnect: null }) });
    await app.page.getByRole('button', { name: 'Disconnect' }).click();
    const confirm = app.page.getByTestId('disconnect-confirm');
    await confirm.getByRole('dialog', { name: 'Disconnect Hue Bridge?' }).waitFor();
    // Inside the view, the view's animation transform would make the fixed layer the view's size and place.
    const layer = await confirm.evaluate((e) => ({
      onBody: e.parentElement === document.body,
      box: JSON.stringify(e.getBoundingClientRect()),
      window: JSON.stringify(new DOMRect(0, 0, innerWidth, innerHeight)),
    }));
    assert.equal(layer.onBody, true);
    assert.equal(layer.box, layer.window);
    await app.page.mouse.click(5, 5);
    assert.equal(await confirm.count(), 1);
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    await confirm.waitFor({ state: 'detached' });
    assert.equal((await app.calls('hue_disconnect')).length, 0);
    await app.page.getByRole('button', { name: 'Disconnect' }).waitFor();
  });
});
