// The OBS request round trip against one real OBS Studio (scripts/obs/start-obs.sh):
// the npm client obs-websocket-js, Corvane's path through the dispatcher
// (obs_path_bench) and through the driver; sequential, GetVersion and GetSceneList;
// and the bare pipe round trip under the driver's figures.
// Writes the samples (microseconds) as JSON to stdout.
import { spawn } from 'node:child_process';
import OBSWebSocket from 'obs-websocket-js';
import { readLines, startDriver, timeInvokes } from './driver.mjs';
import { bin, freshHome, run, withRealObs } from './stats.mjs';

const count = Number(process.env.BENCH_COUNT ?? 2000);
const warmup = 200;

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

await withRealObs(async ({ port, password }) => {
  const result = {};
  result.peer = await peer(port, password);
  // Its last line: the storage's progress lines come before it.
  const printed = await run(bin('obs_path_bench'),
    ['--port', String(port), '--password', password, '--count', String(count), '--warmup', String(warmup)], 600000);
  result.dispatcher = JSON.parse(printed.trim().split('\n').pop());
  result.driver = await throughDriver(port, password);
  result.pipeFloor = await pipeFloor();
  process.stdout.write(JSON.stringify(result));
});
