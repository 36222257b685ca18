// The OBS request round trip against one real OBS Studio (scripts/obs/start-obs.sh):
// the npm client obs-websocket-js and Corvane's path through the dispatcher
// (obs_path_bench) in interleaved rounds, each round in a rotated order, so that a
// host's drift over the run falls on both alike; then through the driver;
// sequential, GetVersion and GetSceneList; and the bare pipe round trip under the
// driver's figures. Writes the samples (microseconds) as JSON to stdout.
import { spawn } from 'node:child_process';
import { readLines, startDriver, timeInvokes } from './driver.mjs';
import { interleaved, timeOurs, timePeer } from './obs_sides.mjs';
import { bin, freshHome, withRealObs } from './stats.mjs';

const count = Number(process.env.BENCH_COUNT ?? 2000);
const rounds = Number(process.env.BENCH_OBS_ROUNDS || 8);
// No rounds would leave the peer's figures empty and the table without its rows.
if (!Number.isInteger(rounds) || rounds < 1) {
  console.error(`obs.mjs: BENCH_OBS_ROUNDS must be a whole number above 0, not "${process.env.BENCH_OBS_ROUNDS}"`);
  process.exit(2);
}
const warmup = 200;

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
  const perRound = Math.ceil(count / rounds);
  const result = { rounds, peer: {}, dispatcher: {} };
  const sides = [
    { name: 'peer', run: () => timePeer(port, password, perRound, warmup) },
    { name: 'dispatcher', run: () => timeOurs(bin('obs_path_bench'), port, password, perRound, warmup) },
  ];
  await interleaved(sides, rounds, (round, side, samples) => {
    const into = result[side.name];
    for (const [figure, values] of Object.entries(samples)) {
      // The hop trace of the last round.
      if (figure === 'hops') into.hops = values;
      else into[figure] = (into[figure] ?? []).concat(values);
    }
  });
  result.driver = await throughDriver(port, password);
  result.pipeFloor = await pipeFloor();
  process.stdout.write(JSON.stringify(result));
});
