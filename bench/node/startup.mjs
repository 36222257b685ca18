// Start-up of build/bin/corvane under a private Xvfb: from exec to the page's
// "dashboard-painted" signal (the shell logs it), split where the shell logs the
// main window shown; then the PSS of the UI process and every WebKit child
// (smaps_rollup) once settled. Anchors: for start-up, a bare WebKitGTK window's
// exec to its first painted frame (window_floor_bench --startup); for memory, the
// framework's test app (a small WebKitGTK program showing one page). Also the
// driver's idle RSS. Writes JSON.
import { spawn } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { startDriver } from './driver.mjs';
import { bin, freshHome, kib, processTree, pssOfTree, startXvfb, waitForLine } from './stats.mjs';

const runs = Number(process.env.BENCH_STARTUP_RUNS ?? 3);
const settleMs = 3000;

function exited(child) {
  return new Promise((ok) => (child.exitCode !== null ? ok() : child.on('exit', ok)));
}

// `ready` resolves at the app's signal (with any phases it timed); with
// `memory` the tree's PSS is read then and once settled.
async function withWindowApp(name, args, ready, { memory = true } = {}) {
  const x = startXvfb();
  const home = freshHome();
  const env = { ...process.env, ...home.env, DISPLAY: await x.display, CORVANE_LOG: 'info' };
  delete env.WAYLAND_DISPLAY;
  const t0 = process.hrtime.bigint();
  const child = spawn(bin(name), args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  child.stdout.on('data', () => {});
  const sinceExec = () => Number(process.hrtime.bigint() - t0) / 1e6;
  try {
    const phases = (await ready(child, sinceExec)) ?? {};
    const startupMs = sinceExec();
    if (!memory) return { startupMs, ...phases };
    child.stderr.on('data', () => {});
    const atSignal = pssOfTree(child.pid);
    await sleep(settleMs);
    return { startupMs, ...phases, pssAtSignal: atSignal, pss: pssOfTree(child.pid) };
  } finally {
    child.kill('SIGTERM');
    await Promise.race([exited(child), sleep(10000)]);
    if (child.exitCode === null) child.kill('SIGKILL');
    x.stop();
    home.remove();
  }
}

const product = [];
for (let i = 0; i < runs; i++)
  product.push(await withWindowApp('corvane', [], async (child, sinceExec) => {
    let shownMs;
    await waitForLine(child.stderr, /Dashboard painted/, 120000, 'corvane', (line) => {
      if (shownMs === undefined && line.includes('Main window shown')) shownMs = sinceExec();
    });
    return { shownMs };
  }));

// The floor: WebKitGTK alone, the same settings, a page of one heading; it exits
// once painted, so it has no memory to read.
const floor = [];
for (let i = 0; i < runs; i++)
  floor.push(await withWindowApp('window_floor_bench', ['--startup'], async (child) => {
    child.stderr.on('data', () => {});
    await waitForLine(child.stdout, /^painted$/, 120000, 'window_floor_bench --startup');
  }, { memory: false }));

// The test app sends no signal: its web process is waited for.
const anchor = await withWindowApp('fw-test-app', [], async (child) => {
  child.stderr.on('data', () => {});
  for (let i = 0; i < 600; i++) {
    if (processTree(child.pid).some((p) => p.name.startsWith('WebKitWebProces'))) return;
    await sleep(100);
  }
  throw new Error('fw-test-app showed no web process');
});

const home = freshHome();
const driver = startDriver(home.env);
await driver.invoke('greet', { name: 'Ada' });
await sleep(1000);
const driverRssMiB = kib(driver.child.pid, 'status', 'VmRSS') / 1024;
await driver.stop();
home.remove();

process.stdout.write(JSON.stringify({ product, floor, anchor, driverRssMiB }));
