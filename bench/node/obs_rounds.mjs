// Interleaved rounds against one real OBS: obs-websocket-js beside one or more
// obs_path_bench binaries (a build before and after a change), each round in a
// rotated order, so a figure's drift over the run falls on every side alike.
//
//   scripts/obs/private-net.sh node bench/node/obs_rounds.mjs [name=path/to/obs_path_bench ...]
//
// BENCH_ROUNDS (default 8) rounds, BENCH_COUNT (default 1000) round trips per
// figure and round. Prints per round and side the median and p99 (microseconds)
// on stderr, and at the end, per side, the median of the rounds' medians with
// their spread, and the median ratio to obs-websocket-js of the same round.
import { execFileSync } from 'node:child_process';
import OBSWebSocket from 'obs-websocket-js';
import { bin, summary, withRealObs } from './stats.mjs';

const count = Number(process.env.BENCH_COUNT ?? 1000);
const rounds = Number(process.env.BENCH_ROUNDS ?? 8);
const warmup = 200;
const kinds = ['GetVersion', 'GetSceneList'];
const builds = (process.argv.length > 2 ? process.argv.slice(2) : [`build=${bin('obs_path_bench')}`]).map((a) => {
  const at = a.indexOf('=');
  return { name: a.slice(0, at), path: a.slice(at + 1) };
});

async function peer(port, password) {
  const obs = new OBSWebSocket();
  await obs.connect(`ws://127.0.0.1:${port}`, password);
  const result = {};
  for (const kind of kinds) {
    result[kind] = [];
    for (let i = 0; i < warmup + count; i++) {
      const t0 = process.hrtime.bigint();
      await obs.call(kind);
      const t1 = process.hrtime.bigint();
      if (i >= warmup) result[kind].push(Number(t1 - t0) / 1000);
    }
  }
  await obs.disconnect();
  return result;
}

function ours(path, port, password) {
  const printed = execFileSync(path, ['--port', String(port), '--password', password, '--count', String(count),
    '--warmup', String(warmup)], { maxBuffer: 1 << 28, stdio: ['ignore', 'pipe', 'ignore'] }).toString();
  return JSON.parse(printed.trim().split('\n').pop());
}

const rows = [];
await withRealObs(async ({ port, password }) => {
  const sides = [{ name: 'obs-websocket-js' }, ...builds];
  for (let round = 0; round < rounds; round++) {
    const order = sides.slice(round % sides.length).concat(sides.slice(0, round % sides.length));
    for (const side of order) {
      const result = side.path ? ours(side.path, port, password) : await peer(port, password);
      for (const kind of kinds) {
        const s = summary(result[kind]);
        rows.push({ round, side: side.name, kind, ...s });
        console.error(`round ${round} ${side.name} ${kind}: median ${s.median.toFixed(1)} p99 ${s.p99.toFixed(1)}`);
      }
    }
  }
  const middle = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
  const span = (a) => `${Math.min(...a).toFixed(2)}-${Math.max(...a).toFixed(2)}`;
  for (const kind of kinds)
    for (const side of sides) {
      const mine = rows.filter((r) => r.kind === kind && r.side === side.name);
      const medians = mine.map((r) => r.median);
      const ratios = mine.map((r) => r.median / rows.find((p) => p.kind === kind && p.round === r.round && !builds.some((b) => b.name === p.side)).median);
      console.log(`${kind} ${side.name}: median ${middle(medians).toFixed(1)} (${span(medians)}), p99 ${middle(mine.map((r) => r.p99)).toFixed(1)}, ` +
        `to obs-websocket-js ${middle(ratios).toFixed(2)} (${span(ratios)})`);
    }
});
