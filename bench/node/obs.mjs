// The OBS request round trip against one real OBS Studio (scripts/obs/start-obs.sh):
// the npm client obs-websocket-js, Corvane's path through the dispatcher
// (obs_path_bench) and through the driver; sequential, GetVersion and GetSceneList;
// and the bare pipe round trip under the driver's figures.
// Writes the samples (microseconds) as JSON to stdout.
import { execFile, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import OBSWebSocket from 'obs-websocket-js';
import { readLines, startDriver, timeInvokes } from './driver.mjs';
import { bin, freePort, freshHome, root } from './stats.mjs';

const count = Number(process.env.BENCH_COUNT ?? 2000);
const warmup = 200;

function run(file, args, timeout) {
  return new Promise((ok, fail) => {
    execFile(file, args, { timeout, maxBuffer: 64 << 20 }, (err, stdout, stderr) => {
      if (err) fail(new Error(`${file} failed (${err.code ?? err.signal}):\n${stdout}${stderr}`));
      else ok(stdout);
    });
  });
}

async function peer(port, password) {
  const obs = new OBSWebSocket();
  await obs.connect(`ws://127.0.0.1:${port}`, password);
  const timed = async (type) => {
    const out = [];
    for (let i = 0; i < warmup + count; i++) {
      const t0 = process.hrtime.bigint();
      await obs.call(type);
      const t1 = process.hrtime.bigint();
      if (i >= warmup) out.push(Number(t1 - t0) / 1000);
    }
    return out;
  };
  const result = { GetVersion: await timed('GetVersion'), GetSceneList: await timed('GetSceneList') };
  await obs.disconnect();
  return result;
}

async function throughDriver(port, password) {
  const home = freshHome();
  const driver = startDriver(home.env);
  try {
    await driver.invoke('connect_obs', { config: { host: '127.0.0.1', port, password } });
    return {
      GetSceneList: await timeInvokes(driver.invoke, 'get_scenes', {}, warmup, count),
      get_obs_status: await timeInvokes(driver.invoke, 'get_obs_status', {}, warmup, count),
    };
  } finally {
    await driver.stop();
    home.remove();
  }
}

// The floor under the driver's figures: the same invoke line through a process
// that only echoes it (cat), with the same line splitting as the driver's client.
async function pipeFloor() {
  const child = spawn('cat', [], { stdio: ['pipe', 'pipe', 'inherit'] });
  let waiting = null;
  readLines(child.stdout, (line) => {
    JSON.parse(line);
    const w = waiting;
    waiting = null;
    w();
  });
  let next = 1;
  const echo = (cmd, args) => new Promise((ok) => {
    waiting = ok;
    child.stdin.write(`${JSON.stringify({ id: next++, cmd, args })}\n`);
  });
  try {
    return await timeInvokes(echo, 'get_obs_status', {}, warmup, count);
  } finally {
    child.stdin.end();
  }
}

const dir = mkdtempSync(join(tmpdir(), 'corvane-bench-obs-'));
const obsHome = join(dir, 'obs');
const password = randomBytes(12).toString('hex');
const port = await freePort();
try {
  await run(join(root, 'scripts/obs/start-obs.sh'), ['--port', String(port), '--password', password, '--home', obsHome], 120000);
  const result = {};
  result.peer = await peer(port, password);
  // Its last line: the storage's progress lines come before it.
  const printed = await run(bin('obs_path_bench'),
    ['--port', String(port), '--password', password, '--count', String(count), '--warmup', String(warmup)], 600000);
  result.dispatcher = JSON.parse(printed.trim().split('\n').pop());
  result.driver = await throughDriver(port, password);
  result.pipeFloor = await pipeFloor();
  process.stdout.write(JSON.stringify(result));
} finally {
  await run(join(root, 'scripts/obs/stop-obs.sh'), [obsHome], 20000).catch((e) => console.error(e.message));
  rmSync(dir, { recursive: true, force: true });
}
