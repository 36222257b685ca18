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
import { interleaved, kinds, timeOurs, timePeer } from './obs_sides.mjs';
import { bin, summary, withRealObs } from './stats.mjs';

const count = Number(process.env.BENCH_COUNT ?? 1000);
const rounds = Number(process.env.BENCH_ROUNDS ?? 8);
const warmup = 200;
const builds = (process.argv.length > 2 ? process.argv.slice(2) : [`build=${bin('obs_path_bench')}`]).map((a) => {
  const at = a.indexOf('=');
  return { name: a.slice(0, at), path: a.slice(at + 1) };
});

const rows = [];
await withRealObs(async ({ port, password }) => {
  const sides = [
    { name: 'obs-websocket-js', run: () => timePeer(port, password, count, warmup) },
    ...builds.map((b) => ({ ...b, run: () => timeOurs(b.path, port, password, count, warmup) })),
  ];
  await interleaved(sides, rounds, (round, side, result) => {
    for (const kind of kinds) {
      const s = summary(result[kind]);
      rows.push({ round, side: side.name, kind, ...s });
      console.error(`round ${round} ${side.name} ${kind}: median ${s.median.toFixed(1)} p99 ${s.p99.toFixed(1)}`);
    }
  });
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
