import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { deferred, startHarness, OUTPUT_DIR } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const base = (extra = {}) => ({
  restore_twitch: { connected: false },
  restore_twitch_bot: { connected: false },
  get_saved_obs_config: null,
  get_hue_status: { connected: false, bridge_ip: null },
  get_youtube_settings: { api_key: '', video_id: '', channel_id: '', enabled: false },
  get_youtube_chat_status: { connected: false, connecting: false },
  get_focus_mode_hotkey: 'Control+Shift+F',
  get_spotify_state: { connected: false, userName: null },
  get_spotify_client_id: null,
  get_app_settings: null,
  save_app_settings: null,
  get_app_version: '1.0.1',
  get_downloaded_models: [],
  get_download_status: null,
  ...extra,
});

const row = (app, name) => app.page.locator(`.conn-row[data-row="${name}"]`);
const desc = (app, name) => row(app, name).locator('.conn-desc').innerText();
const dialog = (app, title) => app.page.getByRole('dialog', { name: title });

describe('settings: connections', () => {
  test('each restore step stands alone; addresses are masked until the eye is clicked twice', async () => {
    const app = await h.open({
      path: '/settings',
      answers: base({
        restore_twitch: { reject: 'No saved Twitch sign-in' },
        restore_twitch_bot: { reject: 'no bot' },
        get_saved_obs_config: { host: '192.168.1.20', port: 4456, password: null, password_saved: true },
        connect_obs: true,
        hue_restore: null,
        get_hue_status: { connected: true, bridge_ip: '192.168.100.200' },
      }),
    });
    await app.page.getByText('Loading connections...').waitFor({ state: 'detached' });
    assert.equal(await desc(app, 'Twitch'), 'Not connected');
    assert.equal(await app.page.getByText('Stream Delay').count(), 0);
    assert.equal(await desc(app, 'Philips Hue'), 'Connected to ████████████');
    assert.equal(await desc(app, 'OBS Studio'), 'Connected to ████████████');
    const eye = row(app, 'Philips Hue').locator('.conn-eye');
    assert.equal(await eye.getAttribute('title'), 'Show (click twice)');
    await eye.click();
    assert.equal(await eye.getAttribute('title'), 'Click again to reveal');
    assert.equal(await desc(app, 'Philips Hue'), 'Connected to ████████████');
    await eye.click();
    assert.equal(await desc(app, 'Philips Hue'), 'Connected to 192.168.100.200');
    assert.equal(await desc(app, 'OBS Studio'), 'Connected to 192.168.1.20:4456');
    await eye.click();
    assert.equal(await desc(app, 'Philips Hue'), 'Connected to ████████████');
    // A saved OBS password is only announced, never put in a field.
    await row(app, 'OBS Studio').getByRole('button', { name: 'Configure' }).click();
    const pw = dialog(app, 'OBS Studio').getByLabel('Password');
    assert.equal(await pw.inputValue(), '');
    assert.equal(await pw.getAttribute('type'), 'password');
    assert.equal(await pw.getAttribute('placeholder'), 'Saved password (unchanged)');
  });

  test('OBS dialog: a failure shows its text, an untouched password field leaves the saved one to the back end', async () => {
    let obsUp = false;
    const app = await h.open({
      path: '/settings',
      answers: base({
        get_saved_obs_config: { host: 'studio.lan', port: 4455, password: null, password_saved: true },
        connect_obs: () => (obsUp ? true : { reject: 'Connection refused' }),
      }),
    });
    // The start-up auto-connect fails too; the dialog's calls come after it.
    await app.waitForCall('connect_obs');
    await row(app, 'OBS Studio').getByRole('button', { name: 'Connect' }).click();
    const d = dialog(app, 'OBS Studio');
    assert.equal(await d.getByLabel('Host').inputValue(), 'studio.lan');
    await d.getByRole('button', { name: 'Connect' }).click();
    assert.equal(await d.locator('.modal-error').innerText(), 'Connection failed: Connection refused');
    assert.equal(await desc(app, 'OBS Studio'), 'Not connected');
    obsUp = true;
    await d.getByRole('button', { name: 'Connect' }).click();
    await d.waitFor({ state: 'detached' });
    const calls = (await app.calls('connect_obs')).slice(1);
    assert.deepEqual(calls.map((c) => c.args.config), [
      { host: 'studio.lan', port: 4455, password: null },
      { host: 'studio.lan', port: 4455, password: null },
    ]);
    assert.equal(await desc(app, 'OBS Studio'), 'Connected to ████████████');
    // A field emptied by hand means no password.
    await row(app, 'OBS Studio').getByRole('button', { name: 'Configure' }).click();
    await d.getByLabel('Password').fill('x');
    await d.getByLabel('Password').fill('');
    await d.getByLabel('Port').fill('70000');
    // A port OBS cannot have is refused in the field and never reaches the back end.
    assert.equal(await d.getByRole('alert').innerText(), 'Enter a whole number from 1 to 65535');
    assert.equal(await d.getByRole('button', { name: 'Connect' }).isDisabled(), true);
    await d.getByLabel('Port').press('Enter');
    await d.getByLabel('Port').fill('4456');
    await d.getByRole('button', { name: 'Connect' }).click();
    await app.waitForCall('connect_obs', 4);
    assert.equal((await app.calls('connect_obs')).length, 4);
    assert.deepEqual((await app.calls('connect_obs'))[3].args.config, { host: 'studio.lan', port: 4456, password: null });
  });

  test('a lost OBS shows as lost; Connect uses the saved password; after Disconnect none is claimed', async () => {
    let obsUp = true;
    const app = await h.open({
      path: '/settings',
      answers: base({
        get_saved_obs_config: { host: 'studio.lan', port: 4455, password: null, password_saved: true },
        connect_obs: () => { obsUp = true; return true; },
        get_obs_status: () => ({ connected: obsUp, host: 'studio.lan', port: 4455, streaming: false, recording: false }),
        disconnect_obs: true,
      }),
    });
    const obsDot = app.page.locator('.indicator[data-indicator="OBS"]');
    await app.page.locator('.indicator.connected[data-indicator="OBS"]').waitFor();
    await app.page.getByText('Loading connections...').waitFor({ state: 'detached' });
    obsUp = false; // OBS quits: the back end's reader has ended
    await app.page.locator('.indicator:not(.connected)[data-indicator="OBS"]').waitFor({ timeout: 10000 });
    assert.equal(await desc(app, 'OBS Studio'), 'Not connected');
    // Connecting again needs no Disconnect first, and sends no password: the back end has it.
    await row(app, 'OBS Studio').getByRole('button', { name: 'Connect' }).click();
    const d = dialog(app, 'OBS Studio');
    assert.equal(await d.getByLabel('Password').getAttribute('placeholder'), 'Saved password (unchanged)');
    await d.getByRole('button', { name: 'Connect' }).click();
    await d.waitFor({ state: 'detached' });
    assert.deepEqual((await app.calls('connect_obs')).at(-1).args.config, { host: 'studio.lan', port: 4455, password: null });
    assert.equal(await obsDot.getAttribute('class'), 'indicator connected');
    // Disconnect removes the saved settings: the dialog must not claim a saved password any more.
    await row(app, 'OBS Studio').getByRole('button', { name: 'Disconnect' }).click();
    await row(app, 'OBS Studio').getByRole('button', { name: 'Connect' }).click();
    assert.equal(await d.getByLabel('Password').getAttribute('placeholder'), 'Enter password');
  });

  test('a Connect to another address that fails keeps the working connection; a lost OBS is shown at the back end\'s word', async () => {
    let obsUp = true;
    const app = await h.open({
      path: '/settings',
      clock: Date.parse('2026-01-01T12:00:00Z'),
      answers: base({
        get_saved_obs_config: { host: 'studio.lan', port: 4455, password: null, password_saved: true },
        connect_obs: ({ config }) => (config.port === 4455 ? true : { reject: 'Connection refused' }),
        get_obs_status: () => ({ connected: obsUp, host: 'studio.lan', port: 4455, streaming: false, recording: false }),
      }),
    });
    const lit = app.page.locator('.indicator.connected[data-indicator="OBS"]');
    await lit.waitFor();
    await app.page.getByText('Loading connections...').waitFor({ state: 'detached' });
    await row(app, 'OBS Studio').getByRole('button', { name: 'Configure' }).click();
    const d = dialog(app, 'OBS Studio');
    await d.getByLabel('Port').fill('4999');
    await d.getByRole('button', { name: 'Connect' }).click();
    assert.equal(await d.locator('.modal-error').innerText(), 'Connection failed: Connection refused');
    await app.waitForCall('get_obs_status');
    assert.equal(await lit.count(), 1);
    await d.getByRole('button', { name: 'Cancel' }).click();
    assert.notEqual(await desc(app, 'OBS Studio'), 'Not connected');
    // The timers stand still here: only the back end's word can show the loss.
    obsUp = false;
    await app.waitForListener('obs-connection-lost');
    await app.emit('obs-connection-lost', null);
    await app.page.locator('.indicator:not(.connected)[data-indicator="OBS"]').waitFor();
    assert.equal(await desc(app, 'OBS Studio'), 'Not connected');
  });

  test('YouTube dialog: labels, Save Only shows its failure, Save & Connect order', async () => {
    const app = await h.open({
      path: '/settings',
      // Paused, so the header's status polls stay out of the calls compared below.
      clock: Date.parse('2026-01-01T12:00:00Z'),
      answers: base({
        save_youtube_settings_cmd: (_a, n) => (n === 0 ? { reject: 'disk full' } : null),
        connect_youtube_chat: null,
      }),
    });
    const button = () => row(app, 'YouTube Live').locator('.btn').last();
    assert.equal(await button().innerText(), 'Setup');
    assert.equal(await desc(app, 'YouTube Live'), 'Not configured');
    await button().click();
    const d = dialog(app, 'YouTube Live Chat');
    const saveConnect = d.getByRole('button', { name: 'Save & Connect' });
    assert.equal(await saveConnect.isDisabled(), true);
    await d.getByLabel('YouTube API Key').fill('AIzaKEY');
    await d.getByRole('button', { name: 'Save Only' }).click();
    assert.equal(await d.locator('.modal-error').innerText(), 'Error: disk full');
    await d.getByLabel('Live Stream Video ID').fill('abcdefghijk');
    assert.equal(await button().innerText(), 'Connect');
    const before = (await app.names()).length;
    await saveConnect.click();
    await d.waitFor({ state: 'detached' });
    const after = (await app.names()).slice(before);
    assert.deepEqual(after, ['save_youtube_settings_cmd', 'connect_youtube_chat']);
    assert.equal(await desc(app, 'YouTube Live'), 'Connected (abcdefgh...)');
    assert.equal(await button().innerText(), 'Change');
  });

  test('YouTube with a stored key: reconnects, and a save sends no key so the stored one stays', async () => {
    const app = await h.open({
      path: '/settings',
      answers: base({
        get_youtube_settings: { api_key: '', api_key_set: true, video_id: 'abcdefghijk', channel_id: '', enabled: true },
        connect_youtube_chat: true,
        disconnect_youtube_chat: true,
        save_youtube_settings_cmd: null,
      }),
    });
    await app.waitForCall('connect_youtube_chat');
    await row(app, 'YouTube Live').locator('.btn').last().click();
    const d = dialog(app, 'YouTube Live Chat');
    assert.equal(await d.getByLabel('YouTube API Key').inputValue(), '');
    await d.getByRole('button', { name: 'Save & Connect' }).click();
    await app.waitForCall('save_youtube_settings_cmd');
    assert.deepEqual((await app.calls('save_youtube_settings_cmd'))[0].args.settings,
      { api_key: '', video_id: 'abcdefghijk', channel_id: '', enabled: true });
  });

  test('Spotify dialog: client id step, callback without state invokes nothing', async () => {
    const app = await h.open({
      path: '/settings',
      answers: base({
        is_spotify_configured: false,
        get_spotify_auth_url: 'http://127.0.0.1:1/authorize',
        spotify_exchange_code: { connected: true, userName: 'dj' },
      }),
    });
    await app.page.evaluate(() => { window.open = (u) => { window.__opened = u; return null; }; });
    await row(app, 'Spotify').getByRole('button', { name: 'Connect' }).click();
    const d = dialog(app, 'Spotify');
    assert.equal(await d.getByRole('button', { name: 'Open Spotify Authorization' }).isDisabled(), true);
    await d.getByLabel('Spotify Client ID').fill('  cid  ');
    await d.getByRole('button', { name: 'Open Spotify Authorization' }).click();
    await d.getByLabel('Callback URL').waitFor();
    assert.deepEqual((await app.calls('get_spotify_auth_url'))[0].args, { clientId: 'cid' });
    assert.equal(await app.page.evaluate(() => window.__opened), 'http://127.0.0.1:1/authorize');
    await d.getByLabel('Callback URL').fill('http://127.0.0.1:19847/callback?code=abc');
    await d.getByRole('button', { name: 'Complete Connection' }).click();
    assert.equal(await d.locator('.modal-error').innerText(), 'Error: Invalid callback URL - missing code or state parameter');
    assert.equal((await app.calls('spotify_exchange_code')).length, 0);
    await d.getByLabel('Callback URL').fill('http://127.0.0.1:19847/callback?code=abc&state=s1');
    await d.getByRole('button', { name: 'Complete Connection' }).click();
    await d.waitFor({ state: 'detached' });
    assert.deepEqual((await app.calls('spotify_exchange_code'))[0].args, { code: 'abc', state: 's1' });
    assert.equal(await desc(app, 'Spotify'), 'Connected as dj');
  });

  test('stream delay: partner card, texts, keyboard commit saves', async () => {
    const app = await h.open({
      path: '/settings',
      answers: base({
        restore_twitch: { connected: true, user_name: 'streamer', broadcaster_type: 'partner' },
        connect_twitch_chat: null,
        get_chat_status: { connected: true },
        get_stream_delay: 135,
        set_stream_delay: null,
      }),
    });
    // The card shows before the stored delay arrives.
    await app.page.locator('.delay-text', { hasText: '2m 15s delay' }).waitFor();
    assert.equal(await app.page.locator('.delay-value').innerText(), '2:15');
    assert.equal(await desc(app, 'Twitch'), 'Connected as streamer');
    await app.page.getByLabel('Stream delay').focus();
    await app.page.keyboard.press('ArrowRight');
    await app.waitForCall('set_stream_delay');
    assert.deepEqual((await app.calls('set_stream_delay'))[0].args, { delaySeconds: 150 });
    // "Saving..." until the reply comes back.
    await app.page.locator('.delay-value', { hasText: '2:30' }).waitFor();
    assert.equal(await app.page.locator('.delay-value').innerText(), '2:30');
  });

  test('a sign-in whose browser cannot open shows its address to open by hand, until the sign-in ends', async () => {
    const bot = deferred();
    const broadcaster = deferred();
    const app = await h.open({
      path: '/settings', clock: Date.parse('2026-03-01T20:00:00Z'),
      permissions: ['clipboard-read', 'clipboard-write'],
      answers: base({
        connect_twitch_bot: () => bot.promise,
        connect_twitch: () => broadcaster.promise,
        reconnect_chat_sender_with_bot: null,
      }),
    });
    await app.page.getByText('Loading connections...').waitFor({ state: 'detached' });
    const url = 'https://id.twitch.tv/oauth2/authorize?client_id=abc&response_type=token&scope=chat:read%20chat:edit&force_verify=true&state=0123456789abcdef0123456789abcdef';
    const address = (name) => row(app, name).locator('.conn-manual-url');

    await row(app, 'Twitch Bot Account').getByRole('button', { name: 'Connect' }).click();
    await app.waitForCall('connect_twitch_bot');
    assert.equal(await desc(app, 'Twitch Bot Account'), 'Connecting...');
    await app.emit('twitch-auth-browser-failed', { account: 'bot', url, error: 'no browser could be opened (xdg-open ended with status 3)' });
    await address('Twitch Bot Account').waitFor();
    assert.equal(await desc(app, 'Twitch Bot Account'), 'Could not open the browser');
    assert.equal(await row(app, 'Twitch Bot Account').locator('.conn-manual-note').innerText(), 'Open this address in your browser to sign in:');
    assert.equal(await address('Twitch Bot Account').inputValue(), url);
    assert.equal(await address('Twitch').count(), 0);  // the other sign-in's row stays as it was
    await row(app, 'Twitch Bot Account').getByRole('button', { name: 'Copy the sign-in address' }).click();
    await app.page.waitForFunction((t) => navigator.clipboard.readText().then((got) => got === t), url);
    // Signed in by hand: the address goes with the sign-in (its room is kept until the window rests).
    bot.resolve({ connected: true, user_name: 'botty', user_id: '2' });
    await row(app, 'Twitch Bot Account').getByText('Messages sent as botty').waitFor();
    assert.equal(await address('Twitch Bot Account').isVisible(), false);
    await app.page.clock.runFor(9000);
    await address('Twitch Bot Account').waitFor({ state: 'detached' });

    await row(app, 'Twitch').getByRole('button', { name: 'Connect' }).click();
    await app.waitForCall('connect_twitch');
    await app.emit('twitch-auth-browser-failed', { account: 'broadcaster', url, error: 'no browser could be opened' });
    await address('Twitch').waitFor();
    assert.equal(await desc(app, 'Twitch'), 'Could not open the browser');
    // Timed out while the streamer works: the address's room stays, so what lies below does not
    // move under the pointer; once the window rests it goes.
    const below = () => app.page.getByText('Auto-start Replay Buffer').evaluate((e) => Math.round(e.getBoundingClientRect().top));
    const top = await below();
    broadcaster.reject('OAuth timeout - please try again');
    await row(app, 'Twitch').getByText('OAuth timeout - please try again').waitFor();
    assert.equal(await address('Twitch').isVisible(), false);
    assert.equal(await below(), top);
    await app.page.clock.runFor(9000);
    await address('Twitch').waitFor({ state: 'detached' });
    assert.ok(await below() < top, 'the room is kept for good');
  });

  test('a bot sign-in that fails says why', async () => {
    const app = await h.open({ path: '/settings', answers: base({ connect_twitch_bot: { reject: 'OAuth timeout - please try again' } }) });
    await app.page.getByText('Loading connections...').waitFor({ state: 'detached' });
    await row(app, 'Twitch Bot Account').getByRole('button', { name: 'Connect' }).click();
    await row(app, 'Twitch Bot Account').getByText('OAuth timeout - please try again').waitFor();
  });
});

describe('settings: preferences', () => {
  test('Focus Mode hotkey capture from key codes; a refusal restores the previous one', async () => {
    const app = await h.open({
      path: '/settings',
      answers: base({
        get_focus_mode_hotkey: 'Control+Option+G',
        set_focus_mode_hotkey: (a, n) => (n === 0 ? null : { reject: 'Hotkey already in use' }),
      }),
    });
    const box = app.page.getByRole('button', { name: 'Focus Mode hotkey' });
    // Stored as the shortcut parser names the keys, shown as this keyboard labels them.
    await box.getByText('Ctrl+Alt+G').waitFor();
    await box.click();
    assert.equal(await box.innerText(), 'Press keys...');
    await app.page.keyboard.down('Control');
    await app.page.keyboard.down('Shift');
    assert.equal(await box.innerText(), 'Ctrl+Shift');
    await app.page.keyboard.up('Shift');
    assert.equal(await app.calls('set_focus_mode_hotkey').then((c) => c.length), 0);
    await app.page.keyboard.down('Shift');
    await app.page.keyboard.down('Digit1');
    await app.page.keyboard.up('Digit1');
    await app.page.keyboard.up('Shift');
    await app.page.keyboard.up('Control');
    await app.waitForCall('set_focus_mode_hotkey');
    assert.deepEqual((await app.calls('set_focus_mode_hotkey'))[0].args, { hotkey: 'Control+Shift+1' });
    assert.equal(await box.innerText(), 'Ctrl+Shift+1');
    await box.click();
    await app.page.keyboard.press('Control+Space');
    await app.waitForCall('set_focus_mode_hotkey', 2);
    assert.equal((await app.calls('set_focus_mode_hotkey'))[1].args.hotkey, 'Control+Space');
    await app.page.locator('.settings-error').waitFor();
    assert.equal(await app.page.locator('.settings-error').innerText(), 'Hotkey already in use');
    assert.equal(await box.innerText(), 'Ctrl+Shift+1');
  });

  test('a Focus Mode hotkey the back end took shows at once in Focus Mode; a refused one does not', async () => {
    const app = await h.open({
      path: '/settings',
      answers: base({
        get_focus_mode_hotkey: 'Control+Option+F',
        set_focus_mode_hotkey: ({ hotkey }) => (hotkey === 'Control+Option+G' ? null : { reject: 'Hotkey already in use' }),
        hide_other_apps: null, restore_all_apps: null, notify_focus_mode_closed: null,
        get_task_data: { projects: [], quick_tasks: [] },
      }),
    });
    const box = app.page.getByRole('button', { name: 'Focus Mode hotkey' });
    const footer = app.page.locator('.focus-hint');
    await box.getByText('Ctrl+Alt+F').waitFor();
    await footer.getByText('Ctrl+Alt+F').waitFor({ state: 'attached' });
    const capture = async (keys) => {
      await box.click();
      for (const k of keys) await app.page.keyboard.down(k);
      for (const k of [...keys].reverse()) await app.page.keyboard.up(k);
    };
    await capture(['Control', 'Alt', 'KeyG']);
    await app.waitForCall('set_focus_mode_hotkey');
    await footer.getByText('Ctrl+Alt+G').waitFor({ state: 'attached' });
    await capture(['Control', 'Alt', 'KeyH']);
    await app.waitForCall('set_focus_mode_hotkey', 2);
    await app.page.locator('.settings-error').waitFor();
    assert.equal(await box.innerText(), 'Ctrl+Alt+G');
    await app.waitForListener('focus-mode-toggle');
    await app.emit('focus-mode-toggle');
    await app.page.locator('.focus-layer.open').waitFor();
    assert.equal(await footer.innerText(), 'Press Ctrl+Alt+G to toggle');
  });

  test('resolution fields refuse what the settings record cannot hold; a failed save is shown', async () => {
    let full = false;
    const app = await h.open({
      path: '/settings',
      answers: base({ save_app_settings: () => (full ? { reject: 'Failed to write settings: No space left on device' } : null) }),
      storage: { 'corvane-settings': JSON.stringify({ streamResolution: 'custom', customResolutionWidth: 2560 }) },
    });
    const width = app.page.getByPlaceholder('Width');
    const message = app.page.locator('#customResolutionWidth-error');
    const saved = async (key) => (await app.calls('save_app_settings')).map((c) => c.args.settings[key]);
    assert.equal(await width.inputValue(), '2560');
    for (const typed of ['-5', '0', '4097', '99999999999', 'abc']) {
      await width.fill('');
      // A number field takes no letters from fill(); typed, they leave it unreadable.
      if (typed === 'abc') await width.pressSequentially(typed);
      else await width.fill(typed);
      await message.waitFor();
      assert.equal(await message.innerText(), 'Enter a whole number from 1 to 4096', typed);
      assert.equal(await width.getAttribute('aria-invalid'), 'true');
      assert.equal(await width.getAttribute('aria-describedby'), 'customResolutionWidth-error');
    }
    assert.deepEqual(await saved('customResolutionWidth'), []);  // nothing the back end would refuse was sent
    await width.fill('3840');
    await message.waitFor({ state: 'detached' });
    assert.deepEqual(await saved('customResolutionWidth'), []);  // stored once whole: on Enter or leaving
    await width.press('Enter');
    await app.waitForCall('save_app_settings');
    assert.deepEqual(await saved('customResolutionWidth'), [3840]);

    const banner = app.page.locator('.settings-save-error');
    full = true;
    await app.page.getByPlaceholder('Height').fill('1600');
    await app.page.getByPlaceholder('Height').press('Enter');
    await banner.waitFor();
    assert.equal(await banner.innerText(), 'Settings could not be saved: Failed to write settings: No space left on device');
    full = false;
    await app.page.getByPlaceholder('Height').fill('1440');
    await app.page.getByPlaceholder('Height').press('Enter');
    await banner.waitFor({ state: 'detached' });
    assert.deepEqual(await saved('customResolutionHeight'), [1080, 1600, 1440]);
  });

  test('shortcut fields: a key that types or moves needs Ctrl, Alt or Super; F-keys and media keys go alone', async () => {
    const app = await h.open({
      path: '/settings',
      answers: base({ get_focus_mode_hotkey: 'Control+Alt+F', set_focus_mode_hotkey: null, register_ptt_shortcut: null, unregister_ptt_shortcut: null }),
      storage: { 'corvane-settings': JSON.stringify({ globalPttEnabled: true, globalPttHotkey: 'Control+Shift+Space' }) },
    });
    const refused = 'Add Ctrl, Alt or Super to this key';
    const fields = [
      { name: 'Focus Mode', box: app.page.getByRole('button', { name: 'Focus Mode hotkey' }), start: (b) => b.click(),
        shown: (b) => b.innerText(), cmd: 'set_focus_mode_hotkey', taken: async () => (await app.calls('set_focus_mode_hotkey')).map((c) => c.args.hotkey) },
      // Escape leaves the focus in the field: a click starts the next capture.
      { name: 'PTT', box: app.page.getByLabel('PTT hotkey'), start: (b) => b.click(), shown: (b) => b.inputValue(),
        cmd: 'save_app_settings', taken: async () => (await app.calls('save_app_settings')).map((c) => c.args.settings.globalPttHotkey) },
    ];
    for (const f of fields) {
      await f.box.waitFor();
      const before = await f.shown(f.box);
      // (Tab leaves the field, so it is never taken.)
      for (const key of ['Enter', 'KeyA', 'Digit1', 'Shift+Slash', 'Space', 'Backspace', 'Backquote', 'Shift+Enter',
        'ArrowLeft', 'ArrowUp', 'Home', 'Delete', 'Shift+PageDown']) {
        const taken = (await f.taken()).length;
        await f.start(f.box);
        await app.page.keyboard.press(key);
        assert.equal(await app.page.getByRole('alert').innerText(), refused, `${f.name} ${key}`);
        // Escape ends the capture, its refusal with it, and leaves the field as it was.
        await app.page.keyboard.press('Escape');
        assert.equal(await app.page.getByRole('alert').count(), 0, `${f.name} ${key}`);
        assert.equal(await f.shown(f.box), before, `${f.name} ${key}`);
        assert.equal((await f.taken()).length, taken, `${f.name} ${key}`);
      }
      for (const [key, stored] of [['F5', 'F5'], ['MediaPlayPause', 'MediaPlayPause'], ['Control+KeyA', 'Control+A'],
        ['Control+ArrowLeft', 'Control+Left'], ['Alt+PageDown', 'Option+PageDown'], ['Control+Delete', 'Control+Delete']]) {
        const taken = (await f.taken()).length;
        await f.start(f.box);
        await app.page.keyboard.press(key);
        await app.waitForCall(f.cmd, taken + 1);
        assert.equal((await f.taken()).at(-1), stored, `${f.name} ${key}`);
        assert.equal(await app.page.getByRole('alert').count(), 0, `${f.name} ${key}`);
        await app.page.locator('body').click({ position: { x: 5, y: 5 } });
      }
    }
  });

  test('a saved Focus Mode hotkey the back end refused is shown as not in force, with the one that is', async () => {
    const app = await h.open({
      path: '/settings',
      answers: base({
        get_focus_mode_hotkey: 'A',
        get_focus_mode_hotkey_in_force: { hotkey: 'A', inForce: 'Super+Shift+T', refused: 'Add Ctrl, Alt or Super to this key' },
        set_focus_mode_hotkey: null,
      }),
    });
    const box = app.page.getByRole('button', { name: 'Focus Mode hotkey' });
    const note = app.page.getByTestId('focus-hotkey-not-in-force');
    await note.waitFor();
    assert.equal(await box.innerText(), 'A');
    assert.equal(await note.innerText(), 'A is not in force: Add Ctrl, Alt or Super to this key. Win+Shift+T opens Focus Mode instead.');
    // A new one the back end takes is in force: the word goes.
    await box.click();
    await app.page.keyboard.press('Control+Alt+KeyG');
    await app.waitForCall('set_focus_mode_hotkey');
    await note.waitFor({ state: 'detached' });
    assert.equal(await box.innerText(), 'Ctrl+Alt+G');
  });

  test('the Focus Mode shortcut with the keyboard only: Enter starts, Escape ends, Tab leaves', async () => {
    const app = await h.open({ path: '/settings', answers: base({ get_focus_mode_hotkey: 'Control+Alt+F', set_focus_mode_hotkey: null }) });
    const box = app.page.getByRole('button', { name: 'Focus Mode hotkey' });
    await box.waitFor();
    await box.focus();
    await app.page.keyboard.press('Enter');
    assert.equal(await box.innerText(), 'Press keys...');
    await app.page.keyboard.press('Escape');
    assert.equal(await box.innerText(), 'Ctrl+Alt+F');
    await app.page.keyboard.press('Space');
    await app.page.keyboard.press('Tab');
    assert.equal(await box.evaluate((e) => e === document.activeElement), false);
    assert.equal(await box.innerText(), 'Ctrl+Alt+F');
    await app.page.keyboard.press('Shift+Tab');
    await app.page.keyboard.press('Enter');
    await app.page.keyboard.press('Control+Shift+KeyK');
    await app.waitForCall('set_focus_mode_hotkey', 1);
    assert.deepEqual((await app.calls('set_focus_mode_hotkey'))[0].args, { hotkey: 'Control+Shift+K' });
  });

  test('push-to-talk: the back mouse button is Mouse4', async () => {
    const app = await h.open({
      path: '/settings',
      answers: base({ register_ptt_shortcut: null, unregister_ptt_shortcut: null }),
      storage: { 'corvane-settings': JSON.stringify({ globalPttEnabled: true, globalPttHotkey: 'Control+Option+Space' }) },
    });
    const box = app.page.getByLabel('PTT hotkey');
    assert.equal(await box.inputValue(), 'Ctrl+Alt+Space');
    await box.focus();
    assert.equal(await box.inputValue(), 'Press key or mouse button...');
    assert.equal(await box.evaluate((e) => e.scrollWidth <= e.clientWidth), true, 'the prompt is cut');
    await app.page.mouse.move(10, 400);
    await app.page.evaluate(() => window.dispatchEvent(new MouseEvent('mousedown', { button: 3, bubbles: true })));
    await app.page.waitForFunction(() => document.querySelector('[aria-label="PTT hotkey"]').value === 'Mouse4');
    const saved = (await app.calls('save_app_settings')).at(-1).args.settings;
    assert.equal(saved.globalPttHotkey, 'Mouse4');
    assert.deepEqual((await app.calls('register_ptt_shortcut')).at(-1).args, { hotkey: 'Mouse4' });
  });

  test('update check: failure reason, none found, texts of the General card', async () => {
    const app = await h.open({
      path: '/settings',
      answers: base({ 'plugin:updater|check': (_a, n) => (n === 0 ? { reject: 'network unreachable' } : null) }),
    });
    const row = app.page.locator('[data-setting="Check for Updates"]');
    await row.getByText('Version 1.0.1').waitFor();
    assert.ok(await app.page.getByText('Start when you log in').isVisible());
    await row.getByRole('button', { name: 'Check' }).click();
    await row.getByText('Could not check for updates: network unreachable').waitFor();
    await row.getByRole('button', { name: 'Check' }).click();
    await row.getByText('Version 1.0.1 — up to date').waitFor();
  });
});

describe('settings: model manager', () => {
  const catalogue = (downloaded) => [
    { id: 'tiny', name: 'Tiny', size_label: '75 MB', downloaded: downloaded.includes('tiny'), recommended_for: null },
    { id: 'small', name: 'Small', size_label: '466 MB', downloaded: downloaded.includes('small'), recommended_for: null },
    { id: 'distil-medium.en', name: 'Distil Medium EN', size_label: '750 MB', downloaded: downloaded.includes('distil-medium.en'), recommended_for: 'dictation' },
  ];

  test('download with progress, failure with Retry, completion reloads', async () => {
    let installed = ['tiny'];
    const app = await h.open({
      path: '/settings',
      clock: Date.parse('2026-01-01T12:00:00Z'),
      answers: base({
        get_downloaded_models: () => catalogue(installed),
        get_whisper_model_dir: { path: '/home/u/.local/share/corvane/models', is_custom: false, free_bytes: 2_500_000_000, total_bytes: 9_000_000_000 },
        get_model_cache_base_path: '/somewhere/else',
        download_model: null,
        get_download_progress: { source_url: 'https://huggingface.co/x/small.bin', percent: 42.25, progress_bytes: 1_500_000, total_bytes: 466_000_000 },
      }),
    });
    await app.page.getByText('1 of 3 downloaded').waitFor();
    await app.page.getByRole('button', { name: 'Manage' }).click();
    const d = dialog(app, 'Model Manager');
    await d.getByText('Installed (1)').waitFor();
    assert.equal(await d.locator('.model-path').innerText(), '/home/u/.local/share/corvane/models');
    assert.ok(await d.getByText('2.5 GB free').isVisible());
    assert.ok(await d.getByText('★ Recommended').isVisible());
    await d.locator('[data-model="small"]').getByRole('button', { name: 'Install' }).click();
    assert.deepEqual((await app.calls('download_model'))[0].args, { modelSize: 'small' });
    assert.ok(await d.getByText('Starting download...').isVisible());
    assert.equal(await d.locator('[data-model="distil-medium.en"] .btn').isDisabled(), true);
    await app.page.clock.runFor(1000);
    await d.getByText('Downloading from huggingface.co/x/small.bin').waitFor();
    assert.equal(await d.locator('.model-bytes').innerText(), '2 MB / 466 MB 42.3%');
    assert.deepEqual((await app.calls('get_download_progress'))[0].args, { modelId: 'small' });
    await app.emit('model-download-error', 'small: connection reset');
    await d.getByText('Download failed: small: connection reset').waitFor();
    await d.getByRole('button', { name: 'Retry' }).click();
    await app.waitForCall('download_model', 2);
    assert.equal((await app.calls('download_model'))[1].args.modelSize, 'small');
    installed = ['tiny', 'small'];
    await app.emit('model-download-complete', 'small');
    await d.getByText('Installed (2)').waitFor();
    assert.equal(await d.locator('.model-error').count(), 0);
    assert.equal((await app.calls('get_model_cache_base_path')).length, 0);
  });

  test('a download that cannot start shows why, so does a Reveal without a file manager; uninstall notice hides after 6 s', async () => {
    let installed = ['tiny'];
    const app = await h.open({
      path: '/settings',
      clock: Date.parse('2026-01-01T12:00:00Z'),
      answers: base({
        get_downloaded_models: () => catalogue(installed),
        get_whisper_model_dir: { path: '/m', is_custom: true, free_bytes: 0, total_bytes: 0 },
        download_model: { reject: 'already downloading' },
        delete_model: () => { installed = []; return '/m/tiny'; },
        reveal_model_cache_in_explorer: { reject: 'Failed to open Explorer: no file manager could show /m' },
      }),
    });
    await app.page.getByRole('button', { name: 'Manage' }).click();
    const d = dialog(app, 'Model Manager');
    await d.getByText('CUSTOM').waitFor();
    await d.getByRole('button', { name: 'Reveal' }).click();
    await d.getByText('Failed to open Explorer: no file manager could show /m').waitFor();
    await d.locator('[data-model="small"]').getByRole('button', { name: 'Install' }).click();
    await d.getByText('Failed to start download: already downloading').waitFor();
    assert.equal(await d.locator('[data-model="small"] .btn').isDisabled(), false);
    await d.getByRole('button', { name: 'Uninstall Tiny' }).click();
    await d.getByText('Tiny has been removed').waitFor();
    assert.ok(await d.getByText('Deleted: /m/tiny').isVisible());
    await d.getByText('Installed (0)').waitFor();
    await app.page.clock.runFor(6000);
    await d.getByText('Tiny has been removed').waitFor({ state: 'detached' });
  });

  test('changing the folder offers the move; move events drive progress and completion', async () => {
    let dir = '/old';
    const app = await h.open({
      path: '/settings',
      answers: base({
        get_downloaded_models: catalogue(['tiny']),
        get_whisper_model_dir: () => ({ path: dir, is_custom: dir !== '/old', free_bytes: 0, total_bytes: 0 }),
        'plugin:dialog|open': '/new',
        set_whisper_model_dir: ({ path }) => { dir = path; return { previous_dir: '/old', models_in_previous: 1 }; },
        move_whisper_models: null,
      }),
    });
    await app.page.getByRole('button', { name: 'Manage' }).click();
    const d = dialog(app, 'Model Manager');
    await d.getByRole('button', { name: 'Change…' }).click();
    await d.getByText('1 model in your previous folder. Move it to the new location?').waitFor();
    assert.deepEqual((await app.calls('plugin:dialog|open'))[0].args, { directory: true, multiple: false, title: 'Choose where to store Whisper models' });
    assert.equal(await d.locator('.model-path').innerText(), '/new');
    await d.getByRole('button', { name: 'Move' }).click();
    assert.deepEqual((await app.calls('move_whisper_models'))[0].args, { from: '/old', to: '/new' });
    await d.getByText('Moving models… 0/1').waitFor();
    await app.emit('model-move-progress', { current: 1, total: 1 });
    await d.getByText('Moving models… 1/1').waitFor();
    await app.emit('model-move-error', 'disk full');
    await d.getByText('Move failed: disk full').waitFor();
    await d.getByRole('button', { name: 'Move' }).click();
    await app.emit('model-move-complete');
    await d.locator('.model-move').waitFor({ state: 'detached' });
  });

  test('screenshot of the Settings view', async () => {
    const app = await h.open({
      path: '/settings',
      answers: base({
        get_hue_status: { connected: true, bridge_ip: '192.168.100.200' },
        get_downloaded_models: catalogue(['tiny']),
        restore_twitch: { connected: true, user_name: 'streamer', broadcaster_type: 'partner' },
        get_chat_status: { connected: true },
        get_stream_delay: 135,
      }),
      viewport: { width: 1280, height: 1400 },
    });
    await app.page.getByText('1 of 3 downloaded').waitFor();
    await app.page.locator('.settings-delay').waitFor();
    await app.page.screenshot({ path: `${OUTPUT_DIR}/settings.png`, fullPage: true });
  });
});
