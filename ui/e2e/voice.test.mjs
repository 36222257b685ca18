import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { OUTPUT_DIR, startHarness } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const T0 = Date.parse('2026-01-01T12:00:00Z');
const SETTINGS = {
  model_size: 'small', language: 'en', translate_to_english: false, dictation_hotkey: 'Backquote', subtitle_enabled: false,
  auto_load_model: false, voice_commands_enabled: false, wake_word: 'Hey corvane', subtitle_model_size: 'distil-medium.en', model_dir: null,
};
const CATALOGUE = [
  ['tiny', 'Tiny', '~75 MB', null], ['base.en', 'Base EN', '~140 MB', 'dictation'], ['small', 'Small', '~460 MB', null],
  ['distil-medium.en', 'Distil Medium EN', '~750 MB', 'subtitles'],
];
const models = (...downloaded) => CATALOGUE.map(([id, name, size_label, recommended_for]) => (
  { id, name, size_label, cache_dir: `/m/${id}`, downloaded: downloaded.includes(id), recommended_for }));
const status = (loaded) => ({ model_loaded: loaded, model_size: loaded ? 'base.en' : null, model_downloading: false, download_progress: 0, is_recording: false, is_transcribing: false });

function voice(extra = {}) {
  return {
    get_whisper_settings: SETTINGS,
    get_whisper_status: status(false),
    get_downloaded_models: models(),
    get_download_status: null,
    get_default_mic_name: 'USB Microphone',
    get_compute_backend: 'CPU',
    get_whisper_voice_commands: [],
    save_whisper_settings: null, load_whisper_model: null, register_dictation_hotkey: null, unregister_dictation_hotkey: null,
    save_whisper_voice_commands: null, start_subtitle_mode: null, stop_subtitle_mode: null, set_subtitle_style: null,
    set_subtitle_background: null, set_subtitle_model: null, download_model: null, get_download_progress: null,
    start_dictation_recording: null, stop_dictation_recording: '',
    ...extra,
  };
}
const loaded = (extra = {}) => voice({
  get_whisper_settings: { ...SETTINGS, auto_load_model: true }, get_whisper_status: status(true), get_downloaded_models: models('base.en'), ...extra,
});
const argsOf = async (app, cmd) => (await app.calls(cmd)).map((c) => c.args);
// The opening has ended once the voice commands were read.
const opened = (app) => app.waitForCall('get_whisper_voice_commands');

describe('Voice Control view: model bootstrap', () => {
  test('the automatic load, by compute backend and downloaded models', async () => {
    for (const row of [
      { name: 'backend unreadable: nothing loads', backend: { reject: 'no backend' }, downloaded: ['small', 'base.en'], load: null },
      { name: 'backend empty: nothing loads', backend: '', downloaded: ['base.en'], load: null },
      { name: 'CPU prefers base.en over the settings\' small', backend: 'CPU', downloaded: ['small', 'base.en'], load: 'base.en' },
      { name: 'CPU with none of its list takes the first downloaded', backend: 'CPU', downloaded: ['distil-medium.en'], load: 'distil-medium.en' },
      { name: 'a GPU takes the settings\' model first', backend: 'CUDA', downloaded: ['tiny', 'small'], load: 'small' },
    ]) {
      const app = await h.open({
        path: '/voice', clock: T0,
        answers: voice({
          get_compute_backend: row.backend, get_downloaded_models: models(...row.downloaded),
          get_whisper_status: (_a, n) => status(row.load !== null && n > 0),
        }),
      });
      await opened(app);
      if (row.load === null) {
        // A status poll passes without a load.
        await app.page.clock.runFor(3000);
        await app.waitForCall('get_whisper_status', 2);
        assert.deepEqual(await argsOf(app, 'load_whisper_model'), [], row.name);
        assert.equal(await app.page.getByText('Transcribing on').count(), 0, row.name);
        continue;
      }
      await app.waitForCall('register_dictation_hotkey');
      const saved = await argsOf(app, 'save_whisper_settings');
      assert.deepEqual(saved, [{ settings: { ...SETTINGS, model_size: row.load, auto_load_model: true } }], row.name);
      assert.deepEqual(await argsOf(app, 'load_whisper_model'), [{ modelSize: row.load }], row.name);
      assert.deepEqual(await argsOf(app, 'register_dictation_hotkey'), [{ hotkey: 'Backquote' }], row.name);
      const order = (await app.names()).filter((n) => ['save_whisper_settings', 'load_whisper_model', 'register_dictation_hotkey'].includes(n));
      assert.deepEqual(order, ['save_whisper_settings', 'load_whisper_model', 'register_dictation_hotkey'], row.name);
      await app.page.getByTestId('hotkey-state').getByText('✓ Active').waitFor();
    }
  });

  test('a download started here shows its progress and loads on completion', async () => {
    let done = false;
    const app = await h.open({
      path: '/voice', clock: T0,
      answers: voice({
        get_downloaded_models: () => (done ? models('base.en') : models()),
        get_download_progress: (_a, n) => (n === 0 ? null : { model_id: 'base.en', percent: 42.6, progress_bytes: 59_400_000, total_bytes: 140_000_000, source_url: '' }),
        get_whisper_status: () => status(done),
      }),
    });
    const card = app.page.getByTestId('model-card');
    await card.getByText('We recommend Base EN (~140 MB) — fast on CPU').waitFor();
    await card.getByRole('button', { name: 'Download Recommended Model — Base EN (~140 MB)' }).click();
    await app.waitForCall('download_model');
    assert.deepEqual(await argsOf(app, 'download_model'), [{ modelSize: 'base.en' }]);
    await card.getByText('Downloading base.en…').waitFor();
    await card.getByText('Starting…').waitFor();
    await app.page.clock.runFor(1000);
    await app.waitForCall('get_download_progress');
    await app.page.clock.runFor(1000);
    await card.getByText('43%').waitFor();
    await card.getByText('59 MB / 140 MB').waitFor();
    assert.deepEqual((await argsOf(app, 'get_download_progress'))[0], { modelId: 'base.en' });
    done = true;
    await app.emit('model-download-complete', 'base.en');
    await app.waitForCall('register_dictation_hotkey');
    assert.deepEqual(await argsOf(app, 'load_whisper_model'), [{ modelSize: 'base.en' }]);
    assert.equal(await app.page.getByTestId('model-card').count(), 0);
  });

  test('a download started elsewhere: its completion reads the status; the automatic load follows only with a backend', async () => {
    for (const [backend, loads] of [[{ reject: 'unknown' }, []], ['CPU', [{ modelSize: 'small' }]]]) {
      let done = false;
      const app = await h.open({
        path: '/voice', clock: T0,
        answers: voice({
          get_compute_backend: backend, get_download_status: 'small',
          get_downloaded_models: () => (done ? models('small') : models()),
        }),
      });
      await opened(app);
      await app.page.getByTestId('model-card').getByText('Downloading small…').waitFor();
      done = true;
      await app.emit('model-download-complete', 'small');
      await app.waitForCall('get_downloaded_models', 2);
      await app.waitForCall('get_whisper_status', 2);
      if (loads.length) await app.waitForCall('load_whisper_model');
      else { await app.page.clock.runFor(3000); await app.waitForCall('get_whisper_status', 3); }
      assert.deepEqual(await argsOf(app, 'load_whisper_model'), loads);
    }
  });

  test('failures: a failed load and a refused download show their texts', async () => {
    const app = await h.open({
      path: '/voice', clock: T0,
      answers: voice({ get_downloaded_models: models('base.en'), load_whisper_model: { reject: 'not enough memory' } }),
    });
    await app.page.getByTestId('model-error').getByText('Model downloaded but failed to load: not enough memory').waitFor();
    assert.deepEqual(await argsOf(app, 'register_dictation_hotkey'), []);

    const other = await h.open({ path: '/voice', answers: voice({ download_model: { reject: 'Another model is already downloading' } }) });
    await other.page.getByRole('button', { name: /Download Recommended Model/ }).click();
    await other.page.getByText('Failed to start download: Another model is already downloading').waitFor();
    await other.emit('model-download-error', 'base.en: connection reset');
    await other.page.getByText('Download failed: base.en: connection reset').waitFor();
  });
});

describe('Voice Control view: dictation and hotkey', () => {
  test('a loaded model registers the hotkey at opening; the dictation events and the microphone button', async () => {
    const app = await h.open({ path: '/voice', answers: loaded({ stop_dictation_recording: 'typed by voice' }) });
    await app.page.getByTestId('hotkey-state').getByText('✓ Active').waitFor();
    assert.deepEqual(await argsOf(app, 'register_dictation_hotkey'), [{ hotkey: 'Backquote' }]);
    assert.equal(await app.page.getByTestId('hotkey').innerText(), '`');
    assert.match(await app.page.getByTestId('microphone').innerText(), /Microphone: USB Microphone\s*DEFAULT\s*Transcribing on CPU \(slow — GPU off\)/);
    const caption = app.page.locator('.voice-mic-caption');
    const last = app.page.getByTestId('last-transcription');
    for (const [event, payload, text, want] of [
      ['dictation-started', undefined, 'Recording...', null],
      ['dictation-processing', undefined, 'Test', null],
      ['dictation-result', 'hello <b>chat</b>', 'Test', '“hello <b>chat</b>”'],
      ['dictation-started', undefined, 'Recording...', null],
      ['dictation-result', '   ', 'Test', '“(no speech detected — try holding the key while you talk)”'],
      ['dictation-error', 'microphone busy', 'Test', '“Error: microphone busy”'],
    ]) {
      await app.emit(event, payload);
      await caption.getByText(text, { exact: true }).waitFor();
      if (want === null) assert.equal(await last.count(), 0, event);
      else assert.equal(await last.locator('p').innerText(), want, event);
    }
    await app.page.getByRole('button', { name: 'Test dictation' }).click();
    await caption.getByText('Recording...').waitFor();
    await app.page.getByRole('button', { name: 'Stop recording' }).click();
    await last.getByText('“typed by voice”').waitFor();
    assert.deepEqual(await app.names().then((n) => n.filter((x) => x.endsWith('_dictation_recording'))), ['start_dictation_recording', 'stop_dictation_recording']);
  });

  test('hotkey capture from physical keys', async () => {
    const app = await h.open({ path: '/voice', answers: loaded() });
    await app.page.getByTestId('hotkey-state').getByText('✓ Active').waitFor();
    const box = app.page.getByTestId('hotkey');
    let old = 'Backquote';
    for (const [i, [keys, stored, shown]] of [
      ['Control+Shift+KeyK', 'Control+Shift+K', 'Ctrl+Shift+K'],
      ['F8', 'F8', 'F8'],
      ['Control+ArrowLeft', 'Control+Left', 'Ctrl+Left'],
      ['Alt+Shift+Digit1', 'Alt+Shift+1', 'Alt+Shift+1'],
    ].entries()) {
      await app.page.getByRole('button', { name: 'Change' }).click();
      await box.getByText('Press any key… (Esc to cancel)').waitFor();
      await app.page.keyboard.press(keys);
      await app.waitForCall('register_dictation_hotkey', i + 2);
      assert.deepEqual((await argsOf(app, 'unregister_dictation_hotkey')).at(-1), { hotkey: old }, keys);
      assert.equal((await argsOf(app, 'save_whisper_settings')).at(-1).settings.dictation_hotkey, stored, keys);
      assert.deepEqual((await argsOf(app, 'register_dictation_hotkey')).at(-1), { hotkey: stored }, keys);
      // The box shows the new key with the render after the calls.
      await app.page.waitForFunction((t) => document.querySelector('[data-testid="hotkey"]')?.innerText === t, shown, { timeout: 10000 });
      assert.equal(await box.innerText(), shown, keys);
      old = stored;
    }
    // A modifier alone keeps capturing; a typing key alone is refused and capturing goes on;
    // Escape ends it without a change (the status polls go on).
    const hotkeyCalls = async () => (await app.calls()).filter((c) => /dictation_hotkey|save_whisper_settings/.test(c.cmd)).length;
    const before = await hotkeyCalls();
    await app.page.getByRole('button', { name: 'Change' }).click();
    await app.page.keyboard.press('Shift');
    await app.page.keyboard.press('Control');
    assert.equal(await box.innerText(), 'Press any key… (Esc to cancel)');
    for (const key of ['Space', 'ArrowLeft', 'Home']) {
      await app.page.keyboard.press(key);
      assert.equal(await app.page.getByRole('alert').innerText(), 'Add Ctrl, Alt or Super to this key', key);
      assert.equal(await box.innerText(), 'Press any key… (Esc to cancel)');
    }
    // The cancelled capture takes its refusal with it.
    await app.page.keyboard.press('Escape');
    await box.getByText('Alt+Shift+1').waitFor();
    assert.equal(await app.page.getByRole('alert').count(), 0);
    assert.equal(await hotkeyCalls(), before);
  });

  test('without a loaded model a new hotkey is saved but not registered', async () => {
    const app = await h.open({ path: '/voice', answers: voice() });
    await opened(app);
    await app.page.getByRole('button', { name: 'Change' }).click();
    await app.page.keyboard.press('Alt+KeyD');
    await app.waitForCall('save_whisper_settings');
    assert.equal((await argsOf(app, 'save_whisper_settings'))[0].settings.dictation_hotkey, 'Alt+D');
    assert.deepEqual(await argsOf(app, 'register_dictation_hotkey'), []);
    assert.deepEqual(await argsOf(app, 'unregister_dictation_hotkey'), []);
    await app.page.getByTestId('hotkey').getByText('Alt+D').waitFor();
    assert.equal(await app.page.getByRole('button', { name: 'Test dictation' }).isDisabled(), true);
  });
});

describe('Voice Control view: subtitles and commands', () => {
  test('subtitle switch, preview, style, background and model', async () => {
    const app = await h.open({ path: '/voice', answers: loaded({ get_downloaded_models: models('base.en', 'distil-medium.en') }) });
    const card = app.page.getByTestId('subtitles');
    await app.page.getByTestId('hotkey-state').getByText('✓ Active').waitFor();
    await card.getByText('Preview text here').waitFor();
    await card.getByRole('switch').click();
    await app.waitForCall('start_subtitle_mode');
    assert.equal((await argsOf(app, 'save_whisper_settings')).at(-1).settings.subtitle_enabled, true);
    await card.getByText('🎤 Listening...').waitFor();
    await app.emit('subtitle-text', 'good <i>evening</i>');
    await card.getByTestId('subtitle-preview').getByText('good <i>evening</i>').waitFor();
    await app.emit('subtitle-text', '');
    assert.equal(await card.getByTestId('subtitle-preview').innerText(), 'good <i>evening</i>');

    await card.getByRole('button', { name: 'Rainbow' }).click();
    await app.waitForCall('set_subtitle_style');
    assert.deepEqual(await argsOf(app, 'set_subtitle_style'), [{ style: 'rainbow' }]);
    assert.equal(await card.getByTestId('subtitle-url').innerText(), 'http://localhost:9876/subtitles?style=rainbow');

    const opacity = card.locator('input[type=range]');
    await opacity.fill('40');
    await card.locator('input[type=color]').fill('#ff8800');
    await card.getByLabel('Background', { exact: true }).uncheck();
    await app.waitForCall('set_subtitle_background', 3);
    assert.deepEqual(await argsOf(app, 'set_subtitle_background'), [
      { enabled: true, opacity: 0.4, color: '#000000' },
      { enabled: true, opacity: 0.4, color: '#ff8800' },
      { enabled: false, opacity: 0.4, color: '#ff8800' },
    ]);
    assert.equal(await opacity.isDisabled(), true);
    assert.equal(await card.locator('input[type=color]').isDisabled(), true);

    const select = card.getByLabel('Subtitle model');
    assert.deepEqual(await select.locator('option').allTextContents(), ['Base EN (~140 MB)', 'Distil Medium EN (~750 MB) ★ Recommended']);
    await select.selectOption('base.en');
    await app.waitForCall('set_subtitle_model');
    assert.deepEqual(await argsOf(app, 'set_subtitle_model'), [{ modelSize: 'base.en' }]);
    await card.getByText('✓ Using base.en model').waitFor();
    await card.getByRole('switch').click();
    await app.waitForCall('stop_subtitle_mode');
    await card.getByText('○ Will use base.en model').waitFor();
    mkdirSync(OUTPUT_DIR, { recursive: true });
    await app.page.screenshot({ path: join(OUTPUT_DIR, 'voice-view.png'), fullPage: true });
  });

  test('voice commands: add with the fallback scene, edit, switch, delete down to an empty list', async () => {
    const stored = [{ id: '1', trigger: '<img src=x>', actionType: 'obs_control', actionValue: 'mute_mic', enabled: true }];
    const app = await h.open({ path: '/voice', answers: loaded({ get_whisper_voice_commands: stored }) });
    const card = app.page.getByTestId('voice-commands');
    await card.getByText('“<img src=x>”').waitFor();
    assert.equal(await card.locator('img').count(), 0);
    await card.getByText('→ Mute microphone').waitFor();

    await card.getByRole('button', { name: 'Add', exact: true }).click();
    const dialog = app.page.getByRole('dialog', { name: 'Add Voice Command' });
    const submit = dialog.getByRole('button', { name: 'Add Command' });
    assert.equal(await submit.isDisabled(), true);
    await dialog.getByPlaceholder('e.g., switch to main').fill('   ');
    assert.equal(await submit.isDisabled(), true);
    // Past the back end's bound for a phrase: said beside the field, the command not taken.
    await dialog.getByPlaceholder('e.g., switch to main').fill('b'.repeat(101));
    await dialog.getByText('Up to 100 characters, this has 101').waitFor();
    assert.equal(await submit.isDisabled(), true);
    await dialog.getByPlaceholder('e.g., switch to main').fill('be right back');
    await dialog.getByText('⚠️ Connect to OBS to see your actual scenes').waitFor();
    assert.equal(await dialog.locator('#voice-action-value').inputValue(), 'Main');
    await dialog.locator('#voice-action-value').selectOption('BRB');
    await submit.click();
    await app.waitForCall('save_whisper_voice_commands');
    const added = (await argsOf(app, 'save_whisper_voice_commands'))[0].commands;
    assert.equal(added.length, 2);
    assert.match(added[1].id, /^\d{13}$/);
    assert.deepEqual({ ...added[1], id: 'x' }, { id: 'x', trigger: 'be right back', actionType: 'switch_scene', actionValue: 'BRB', enabled: true });
    await card.getByText('→ Switch to BRB scene').waitFor();

    await card.getByRole('button', { name: 'Edit be right back' }).click();
    const edit = app.page.getByRole('dialog', { name: 'Edit Command' });
    await edit.locator('#voice-action-type').selectOption('hue_control');
    const brightness = edit.getByLabel('Brightness %');
    assert.equal(await brightness.inputValue(), '50');
    await brightness.fill('101');
    assert.equal(await edit.getByRole('alert').innerText(), 'Enter a whole number from 0 to 100');
    assert.equal(await edit.getByRole('button', { name: 'Save Changes' }).isDisabled(), true);
    await brightness.fill('0');
    await edit.getByRole('button', { name: 'Save Changes' }).click();
    await card.getByText('→ Set lights to 0%').waitFor();

    await card.locator('[data-command="1"]').getByRole('switch').click();
    await card.getByRole('button', { name: 'Delete <img src=x>' }).click();
    await card.getByRole('button', { name: 'Delete be right back' }).click();
    await card.getByText('No voice commands yet.').waitFor();
    const saves = await argsOf(app, 'save_whisper_voice_commands');
    assert.equal(saves.length, 5);
    assert.deepEqual(saves[2].commands.map((c) => [c.id, c.enabled]), [['1', false], [added[1].id, true]]);
    assert.deepEqual(saves[2].commands[1], { ...added[1], actionType: 'hue_control', actionValue: '0' });
    assert.deepEqual(saves[4], { commands: [] });
  });

  test('voice activation needs a loaded model; the wake word is saved on leaving its field', async () => {
    const off = await h.open({ path: '/voice', answers: voice() });
    await opened(off);
    const sw = off.page.getByTestId('voice-commands').getByRole('switch');
    assert.equal(await sw.isDisabled(), true);

    const app = await h.open({ path: '/voice', answers: loaded() });
    await app.page.getByTestId('hotkey-state').getByText('✓ Active').waitFor();
    await app.page.getByTestId('voice-commands').getByRole('switch').click();
    await app.waitForCall('save_whisper_settings');
    const wake = app.page.getByLabel('Wake word');
    await wake.fill('Okay stream');
    assert.equal((await app.calls('save_whisper_settings')).length, 1);
    await wake.blur();
    await app.waitForCall('save_whisper_settings', 2);
    assert.deepEqual((await argsOf(app, 'save_whisper_settings')).map((a) => [a.settings.voice_commands_enabled, a.settings.wake_word]),
      [[true, 'Hey corvane'], [true, 'Okay stream']]);

    // Past the back end's bound: refused beside the field, and nothing is saved.
    await wake.fill('w'.repeat(61));
    await app.page.getByText('Up to 60 characters, this has 61').waitFor();
    await wake.blur();
    assert.equal((await app.calls('save_whisper_settings')).length, 2);
  });
});
