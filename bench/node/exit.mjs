// The exit of the real window closed the way a window manager closes it
// (WM_DELETE_WINDOW), fresh and after BENCH_EXIT_USE_SECONDS (600) of scripted
// use: the fake OBS connected, viewers' lines from the chat fake at
// BENCH_EXIT_CHAT_RATE (20) lines/s, the views of the sidebar opened in turn
// every 2 s. Each figure is from the close to the process's end; the exit steps'
// own total ("⏱️ Exit steps done in") and every step of 20 ms or more that the
// log names ("⏱️ Exit step took") are kept beside it, and the time from the
// last of those lines to the end, which no line accounts for. Two more closes:
// `busy`, during BENCH_EXIT_BUSY_RATE (200) lines/s of chat with song lookups
// running (a yt-dlp that never answers, asked from chat and from the window);
// `streamer`, after the window was used as a streamer uses it (OBS lost and
// found again, every view opened, the OBS view's outputs moved by another
// client, a Connect to a wrong port). Writes JSON.
import { execFile, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { lines } from '../../tests/e2e/harness.mjs';
import { chatConnected, privmsg, sendAtRate, signedInHome, startChatFakes, startWindow, until } from './chat_load.mjs';
import { bin, root } from './stats.mjs';

const useSeconds = Number(process.env.BENCH_EXIT_USE_SECONDS ?? 600);
const chatRate = Number(process.env.BENCH_EXIT_CHAT_RATE ?? 20);
const busyRate = Number(process.env.BENCH_EXIT_BUSY_RATE ?? 200);

function run(file, args, env) {
  return new Promise((ok, fail) => {
    execFile(file, args, { env: { ...process.env, ...env }, timeout: 10000 }, (err, stdout, stderr) => {
      if (err) fail(new Error(`${file} ${args.join(' ')} failed: ${stderr || err.message}`));
      else ok(stdout);
    });
  });
}

async function startFakeObs(password) {
  const child = spawn(bin('fake_obs'), ['--password', password], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((ok) => child.on('exit', ok));
  const port = JSON.parse(await lines(child)()).port;
  return {
    port,
    // An event as OBS sends it when another client changed something.
    event: (eventType, eventData) => child.stdin.write(`${JSON.stringify({ eventType, eventIntent: 64, eventData })}\n`),
    stop: async () => { child.stdin.end(); await exited; },
  };
}

// A yt-dlp that never answers: a song lookup runs until the exit ends it.
function silentLookup(folder) {
  const dir = join(folder, 'bin');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'yt-dlp'), '#!/bin/sh\nexec sleep 600\n');
  chmodSync(join(dir, 'yt-dlp'), 0o755);
  return dir;
}

const song = 'https://www.youtube.com/watch?v=dQw4w9WgXcQ';

// The window used as a streamer uses it, before the close.
async function streamerUse(w, obs, password) {
  const views = await w.driver.executeScript('return document.querySelectorAll("a.nav-item").length');
  for (let view = 0; view < views; view++) {
    await w.driver.executeScript('document.querySelectorAll("a.nav-item")[arguments[0]]?.click();', view);
    await sleep(300);
  }
  // OBS lost (it quit) and found again (started anew, connected).
  await obs.current.stop();
  await sleep(2000);
  obs.current = await startFakeObs(password);
  await w.invoke('connect_obs', { config: { host: '127.0.0.1', port: obs.current.port, password } });
  // The OBS view open while another client moves its outputs.
  await w.driver.executeScript('[...document.querySelectorAll("a.nav-item")].find((a) => /OBS/.test(a.textContent))?.click();');
  for (const [eventType, active] of [['ReplayBufferStateChanged', true], ['RecordStateChanged', true],
    ['ReplayBufferStateChanged', false], ['RecordStateChanged', false]]) {
    obs.current.event(eventType, { outputActive: active, outputState: active ? 'OBS_WEBSOCKET_OUTPUT_STARTED' : 'OBS_WEBSOCKET_OUTPUT_STOPPED' });
    await sleep(300);
  }
  // A Connect to a port nothing listens on: refused, said, and the exit follows.
  await w.invoke('connect_obs', { config: { host: '127.0.0.1', port: 1, password } }).catch(() => {});
  await sleep(500);
}

// The log's time of a line ("[2026-01-01T10:00:00.123Z ...") in ms.
const stamp = (line) => Date.parse(line.slice(1, 25));

// One run: `seconds` of use at `rate` lines/s (`lookups`: song requests among
// them, the lookups never answering), then `more` (the streamer's use), then
// the close. Answers what it took and what the log says.
async function exitAfter(seconds, { rate = chatRate, lookups = false, more } = {}) {
  const folder = mkdtempSync(join(tmpdir(), 'corvane-bench-exit-'));
  const record = join(folder, 'exit');
  const fakes = await startChatFakes();
  const obs = { current: await startFakeObs('secret') };
  const home = signedInHome();
  const path = lookups ? { PATH: `${silentLookup(folder)}:${process.env.PATH}` } : {};
  let w;
  try {
    w = await startWindow(home, {
      ...fakes,
      env: { ...fakes.env, ...path, CORVANE_E2E_APP: bin('corvane-e2e'), CORVANE_E2E_EXIT: record, CORVANE_LOG: 'info' },
    }, { binary: join(root, 'tests/e2e/tools/record-exit.sh') });
    await until(() => chatConnected(w.invoke), 30000, 'chat connected');
    await w.invoke('connect_obs', { config: { host: '127.0.0.1', port: obs.current.port, password: 'secret' } });
    // The sidebar drawn before the use begins, or the use would open no view.
    const navItems = () => w.driver.executeScript('return document.querySelectorAll("a.nav-item").length');
    await until(async () => (await navItems()) > 0, 30000, 'the sidebar');
    const views = await navItems();
    let lineCount = 0;
    let view = 0;
    const end = Date.now() + seconds * 1000;
    while (Date.now() < end) {
      await w.driver.executeScript('const a = document.querySelectorAll("a.nav-item"); a[arguments[0] % a.length]?.click();', view++);
      lineCount += await sendAtRate(fakes.irc, rate, Math.min(2, Math.max(0.1, (end - Date.now()) / 1000)),
        (i) => privmsg(`viewer${i % 97}`, lookups && i % 50 === 0 ? `!sr ${song}` : `line ${i} of a busy chat, Kappa PogChamp ✨`),
        lineCount);
    }
    // The window's own lookup, its reply still to come at the close.
    if (lookups) w.invoke('add_song_to_queue', { url: song, requestedBy: 'Amy' }).catch(() => {});
    if (more) await more(w, obs, 'secret');
    const closing = Date.now();
    await run(bin('wm-close'), ['Corvane'], { DISPLAY: w.display });
    const deadline = Date.now() + 30000;
    while (!existsSync(record)) {
      if (Date.now() > deadline) throw new Error('the app did not end within 30 s of the close');
      await sleep(10);
    }
    const [status, ended] = readFileSync(record, 'utf8').trim().split(' ').map(Number);
    const log = readFileSync(`${record}.log`, 'utf8').split('\n');
    const timed = log.filter((l) => l.includes('⏱️ Exit step'));
    const last = log.filter((l) => l.startsWith('[')).at(-1);
    const done = log.findIndex((l) => l.includes('⏱️ Exit steps done in '));
    const ms = (re) => Number(re.exec(log.join('\n'))?.[1]);
    const teardownMs = ms(/Teardown after the exit steps done in (\d+) ms/);
    const namedIn = (part) => part.reduce((sum, l) => sum + Number(/⏱️ Exit step took (\d+) ms/.exec(l)?.[1] ?? 0), 0);
    const namedMs = namedIn(log.slice(done + 1));
    return {
      usedSeconds: seconds, rate, views, chatLines: lineCount, status,
      closeToEndMs: ended - closing,
      unnamedMs: ended - closing - namedIn(log),
      exitStepsMs: ms(/Exit steps done in (\d+) ms/),
      teardownMs,
      teardownUnnamedMs: done >= 0 ? teardownMs - namedMs : undefined,
      afterLastLineMs: last ? ended - stamp(last) : undefined,
      steps: timed.map((l) => l.replace(/^\[[^\]]*\] /, '')),
      // What the exit ended and dropped, as the streamer reads it.
      said: log.filter((l) => /Ended at exit|Dropped at exit/.test(l)).map((l) => l.replace(/^\[[^\]]*\] /, '')),
    };
  } finally {
    await w?.stop();
    await obs.current.stop();
    await fakes.stop();
    home.remove();
    rmSync(folder, { recursive: true, force: true });
  }
}

const fresh = await exitAfter(5);
const used = await exitAfter(useSeconds);
const busy = await exitAfter(Math.min(useSeconds, 60), { rate: busyRate, lookups: true });
const streamer = await exitAfter(Math.min(useSeconds, 60), { more: streamerUse });
console.log(JSON.stringify({ fresh, used, busy, streamer }));
