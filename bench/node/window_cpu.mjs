// CPU of the real window (the UI process and its WebKit children) under a
// private Xvfb:
//   idle: the Dashboard shown with OBS connected (a real OBS, scripts/obs),
//         "Reduce animations" off and on, BENCH_IDLE_SECONDS (60) each, beside
//         a bare WebKitGTK window showing one heading (window_floor_bench --idle);
//         and with Global PTT on after OBS was lost and connected again from
//         Settings three times, which must cost no more than a fresh start;
//   in use: the same with the pointer moved over the window every 0.5 s
//         (xdotool on the private Xvfb), BENCH_IN_USE_SECONDS (60) each, beside
//         the bare window under the same pointer;
//   chat: viewers' lines from the chat fake at 20 and 200 lines/s,
//         BENCH_CHAT_SECONDS (30) each, the Dashboard shown, beside the driver
//         doing the same back-end work.
// Percent of one core. Writes JSON.
import { execFile, spawn } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { startDriver } from './driver.mjs';
import { chatConnected, privmsg, sendAtRate, signedInHome, startChatFakes, startDriverOn, startWindow, until, writeAppData } from './chat_load.mjs';
import { bin, cpuPercentOver, cpuSecondsOfTree, freshHome, startXvfb, waitForLine, withRealObs } from './stats.mjs';
import { windowSteps } from '../../tests/e2e/real_obs.mjs';

const idleMs = Number(process.env.BENCH_IDLE_SECONDS ?? 60) * 1000;
const inUseMs = Number(process.env.BENCH_IN_USE_SECONDS ?? 60) * 1000;
const chatSeconds = Number(process.env.BENCH_CHAT_SECONDS ?? 30);
const settleMs = 5000;
const rates = [20, 200];

// A hand on the mouse: every 0.5 s the pointer goes to the other of two points
// over the window's content (the Dashboard's, below its header), through XTest.
// Answers the function that stops it.
function movePointer(display) {
  const points = [[520, 320], [600, 380]];
  let n = 0;
  const timer = setInterval(() => {
    const [x, y] = points[n++ % 2];
    execFile('xdotool', ['mousemove', String(x), String(y)], { env: { ...process.env, DISPLAY: display } }, () => {});
  }, 500);
  return () => clearInterval(timer);
}

// The share of a core `pid`'s tree took over `ms`, the pointer moving over
// `display` meanwhile when `pointer` is set.
async function measure(pid, display, ms, pointer) {
  const stop = pointer ? movePointer(display) : () => {};
  try {
    return await cpuPercentOver(pid, ms);
  } finally {
    stop();
  }
}

// The bare window: shown, painted once, then measured as it idles.
async function floorCpu(ms, pointer) {
  const x = startXvfb();
  const display = await x.display;
  const child = spawn(bin('window_floor_bench'), ['--idle'], {
    env: { ...process.env, DISPLAY: display, WAYLAND_DISPLAY: '' }, stdio: ['ignore', 'pipe', 'inherit'],
  });
  try {
    await waitForLine(child.stdout, /^painted$/, 60000, 'window_floor_bench --idle');
    await sleep(settleMs);
    return await measure(child.pid, display, ms, pointer);
  } finally {
    child.kill('SIGTERM');
    x.stop();
  }
}

// The window on a home whose saved OBS connection its start-up restores; with
// `ptt`, Global PTT is on; with `losses`, OBS is lost that many times (ended
// and started again), each time connected again from Settings, before the measure.
async function windowCpu(obsPort, password, reduceAnimations, ms, pointer, { ptt = false, losses = 0, restart } = {}) {
  const home = freshHome();
  // The driver saves the connection as the OBS view's Connect does.
  const d = startDriver(home.env);
  await d.invoke('connect_obs', { config: { host: '127.0.0.1', port: obsPort, password } });
  await d.stop();
  writeAppData(home, 'app_settings.json', ptt
    ? { reduceAnimations, globalPttEnabled: true, globalPttHotkey: 'Control+Shift+Space' } : { reduceAnimations });
  const w = await startWindow(home, { env: {}, endpoints: [] });
  try {
    await until(async () => (await w.invoke('get_obs_status'))?.connected === true, 30000, 'OBS connected');
    const { connectObs, goTo } = windowSteps(w);
    for (let i = 0; i < losses; i++) {
      await restart();
      await until(async () => (await w.invoke('get_obs_status'))?.connected === false, 30000, 'OBS lost');
      await connectObs(obsPort, password);
      await until(async () => (await w.invoke('get_obs_status'))?.connected === true, 30000, 'OBS connected again');
      await goTo('Dashboard', 'Dashboard');
    }
    await w.driver.wait(async () => (await w.driver.executeScript(
      "return !!document.querySelector('.brand-ring') && location.pathname === '/'")), 30000, 'the Dashboard');
    await sleep(settleMs);
    return await measure(w.pid, w.display, ms, pointer);
  } finally {
    await w.stop();
    home.remove();
  }
}

function idle() {
  return withRealObs(async ({ port, password, restart }) => ({
    seconds: idleMs / 1000,
    animations: await windowCpu(port, password, false, idleMs, false),
    reduced: await windowCpu(port, password, true, idleMs, false),
    ptt: await windowCpu(port, password, true, idleMs, false, { ptt: true }),
    lost3: await windowCpu(port, password, true, idleMs, false, { ptt: true, losses: 3, restart }),
    floor: await floorCpu(idleMs, false),
  }));
}

function inUse() {
  return withRealObs(async ({ port, password }) => ({
    seconds: inUseMs / 1000,
    animations: await windowCpu(port, password, false, inUseMs, true),
    reduced: await windowCpu(port, password, true, inUseMs, true),
    floor: await floorCpu(inUseMs, true),
  }));
}

// The share of a core `pid`'s tree took while the fake sent each rate.
async function underChat(fakes, pid) {
  const out = {};
  let n = 0;
  for (const rate of rates) {
    const before = cpuSecondsOfTree(pid);
    const t0 = process.hrtime.bigint();
    n += await sendAtRate(fakes.irc, rate, chatSeconds, (i) => privmsg(`viewer${i % 50}`, `line ${i} of a busy chat, Kappa`), n);
    const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
    out[rate] = (100 * (cpuSecondsOfTree(pid) - before)) / seconds;
  }
  return out;
}

// The window, then the driver, each on fresh fakes and a fresh signed-in home.
async function chat() {
  const result = { seconds: chatSeconds };
  const targets = {
    window: (home, fakes) => startWindow(home, fakes),
    driver: (home, fakes) => startDriverOn(home, fakes, { stderr: 'ignore' }),
  };
  for (const [name, startTarget] of Object.entries(targets)) {
    const fakes = await startChatFakes();
    const home = signedInHome();
    const t = await startTarget(home, fakes);
    try {
      await until(() => chatConnected(t.invoke), 30000, `${name}: chat connected`);
      await sleep(settleMs);
      result[name] = await underChat(fakes, t.pid);
    } finally {
      await t.stop();
      await fakes.stop();
      home.remove();
    }
  }
  return result;
}

// One part alone: idle, in-use or chat.
const only = process.argv[2];
const out = {};
if (!only || only === 'idle') out.idle = await idle();
if (!only || only === 'in-use') out.inUse = await inUse();
if (!only || only === 'chat') out.chat = await chat();
process.stdout.write(JSON.stringify(out));
