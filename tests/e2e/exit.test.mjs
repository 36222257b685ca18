// The exit of the real window against a real OBS Studio: connected to OBS, mouse
// push-to-talk armed on Mouse4, live subtitles running on a small programmed model
// (from the fake model hub) over a microphone that hears a tone (the ALSA file
// device, fed in real time through a FIFO), the chat pop-out open, every window
// closed the way a window manager closes it (WM_DELETE_WINDOW) while XTest presses
// the armed button in a loop, from once a press has reached the app. The app must
// end with 0 and without cutting its clean-up short; with OBS
// stopped (SIGSTOP) before the close it must still end within 2 s, since nothing on
// the exit road waits on OBS. That run has no subtitles: the exit waits for a
// transcription in progress to hand the model back, and how long that takes is the
// machine's, not the exit's. WebKitWebDriver starts the app through
// tools/record-exit.sh, which writes down how and when it ended.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { binaryPath, bridge, lines, runFile as run, waitFor } from './harness.mjs';
import { obsSession } from './real_obs.mjs';

const here = dirname(fileURLToPath(import.meta.url));


// "default" as an ALSA file device in `home`: the microphone reads a loud tone from a
// FIFO fed in real time (tools/paced-microphone.mjs), playback goes nowhere. The
// feed's stop is returned.
function toneMicrophone(home) {
  const capture = join(home, 'capture.fifo');
  execFileSync('mkfifo', [capture]);
  writeFileSync(join(home, '.asoundrc'), `pcm.!default {
  type asym
  playback.pcm { type file slave.pcm "null" file "/dev/null" format "raw" }
  capture.pcm { type file slave.pcm "null" file "/dev/null" infile "${capture}" format "raw" }
}
`);
  const feed = spawn(process.execPath, [join(here, 'tools/paced-microphone.mjs'), capture],
    { stdio: ['ignore', 'ignore', 'inherit'] });
  const ended = new Promise((ok) => {
    feed.on('exit', ok);
    feed.on('error', (err) => { console.log(`the microphone feed failed: ${err.message}`); ok(); });
  });
  return async () => {
    feed.kill('SIGTERM');
    await ended;
  };
}

function exitScenario(title, { stallObs, subtitles }) {
  describe(title, () => {
    const folder = mkdtempSync(join(tmpdir(), 'corvane-e2e-exit-'));
    const record = join(folder, 'exit');
    let hub;
    let obs;
    let stalled = false;
    let stopMicrophone;

    before(async () => {
      const child = spawn(binaryPath('fake_model_hub'), [], { stdio: ['pipe', 'pipe', 'inherit'] });
      const exited = new Promise((ok) => child.on('exit', ok));
      hub = { base: JSON.parse(await lines(child)()).base, stop: async () => { child.stdin.end(); await exited; } };
      obs = obsSession({
        binary: join(here, 'tools/record-exit.sh'),
        env: { CORVANE_E2E_APP: binaryPath('corvane-e2e'), CORVANE_E2E_EXIT: record, CORVANE_LOG: 'info' },
        args: ['--endpoint', `model_hub=${hub.base}`],
      });
      stopMicrophone = toneMicrophone(obs.home);
      await obs.open();
    }, { timeout: 120000 });
    after(async () => {
      if (stalled) process.kill(obs.obsPid, 'SIGCONT');
      await obs?.close();
      await stopMicrophone?.();
      await hub?.stop();
      rmSync(folder, { recursive: true, force: true });
    }, { timeout: 60000 });

    test('the app ends with 0, on time, with nothing cut short', { timeout: 90000 }, async () => {
      const { driver, display } = obs;
      const invoke = (cmd, args = {}) =>
        bridge(driver, `(api, c, a) => api.invoke(c, a)`, cmd, args);
      const logged = (pattern) => pattern.test(readFileSync(`${record}.log`, 'utf8'));
      const startSubtitles = async () => {
        assert.deepEqual(await invoke('download_model', { modelSize: 'tiny' }), { ok: null });
        await driver.wait(async () => (await invoke('get_download_progress', { modelId: 'tiny' })).ok?.percent === 100,
          30000, 'the model did not download');
        assert.deepEqual(await invoke('set_subtitle_model', { modelSize: 'tiny' }), { ok: null });
        const started = Date.now();
        assert.deepEqual(await invoke('start_subtitle_mode'), { ok: null });
        // Chunks heard and transcribed: one may be in progress at the close.
        await waitFor(() => logged(/\[Whisper\] Subtitle: "/), 30000, 'no subtitle chunk was transcribed');
        console.log(`first subtitle after ${Date.now() - started} ms`);
      };
      // The page connects once at start-up, to the saved address: in this fresh home the default
      // (localhost:4455), which refuses it. Begun after ours (a loaded machine), it read our
      // address, connected, and disarmed the button, since the page's push-to-talk is off.
      await waitFor(() => logged(/Connecting to OBS at /), 30000, 'the page did not try OBS at start-up');
      assert.deepEqual(await invoke('connect_obs', { config: { host: '127.0.0.1', port: obs.port, password: obs.password } }),
        { ok: true });
      assert.deepEqual(await invoke('register_ptt_shortcut', { hotkey: 'Mouse4' }), { ok: null });
      if (subtitles) await startSubtitles();
      assert.deepEqual(await invoke('open_chat_popout'), { ok: null });
      await driver.wait(async () => (await driver.getAllWindowHandles()).length === 2, 10000, 'no pop-out window');

      if (stallObs) {
        process.kill(obs.obsPid, 'SIGSTOP');
        stalled = true;
      }
      // Mouse4 is X button 8: 500 presses, 20 ms apart (10 s at the least), across the exit,
      // which begins once one has reached the app (a loaded machine starts xdotool late).
      const presses = spawn('xdotool', ['click', '--repeat', '500', '--delay', '20', '8'],
        { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
      const pressed = new Promise((ok) => presses.on('exit', ok));
      let closing;
      try {
        await waitFor(() => logged(/🖱️ Mouse4 pressed/), 8000, 'no press reached the armed button');
        closing = Date.now();
        await run(binaryPath('wm-close'), ['Corvane'], { DISPLAY: display });
        await run(binaryPath('wm-close'), ['Stream Chat'], { DISPLAY: display });
        await waitFor(() => existsSync(record), 30000, 'the app did not end');
      } finally {
        presses.kill();
        await pressed;
      }

      const [status, ended] = readFileSync(record, 'utf8').trim().split(' ').map(Number);
      const log = readFileSync(`${record}.log`, 'utf8');
      const took = ended - closing;
      console.log(`exit took ${took} ms${stallObs ? ' with OBS stopped' : ''}`);
      assert.equal(status, 0, log.slice(-4000));
      assert.match(log, /\[OBS\] ✅ WebSocket connection closed on shutdown/);
      assert.match(log, /✅ Resource cleanup complete, app exiting cleanly/);
      assert.doesNotMatch(log, /did not (stop|finish) within/);
      // A sanitized build (make test-asan) reports here.
      assert.doesNotMatch(log, /ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:/);
      if (subtitles) {
        assert.match(log, /\[Whisper\] ✅ Subtitle model dropped/);
        assert.match(log, /\[Whisper\] Subtitle capture loop ended/);  // stopped before the app went
      }
      if (stallObs) assert.ok(took < 2000, `the exit took ${took} ms with OBS stopped`);
    });
  });
}

exitScenario('closing the real window while connected to OBS, with live subtitles', { stallObs: false, subtitles: true });
exitScenario('closing the real window while OBS is stopped', { stallObs: true, subtitles: false });
