// The sides of an OBS round-trip comparison against one real OBS: the npm client
// obs-websocket-js and an obs_path_bench binary (Corvane's road through the
// dispatcher), each timing sequential GetVersion and GetSceneList; and the
// interleaved rounds that run them in a rotated order, so that a host's drift
// over the run falls on every side alike. The package's plain import under Node
// is its MessagePack build: the peer asks OBS for obswebsocket.msgpack and
// decodes binary frames, where Corvane speaks JSON (its JSON build, "./json",
// measured no faster against this OBS).
import { execFile } from 'node:child_process';
import OBSWebSocket from 'obs-websocket-js';

export const kinds = ['GetVersion', 'GetSceneList'];

// {GetVersion, GetSceneList}: the round trips in microseconds, after `warmup` each.
export async function timePeer(port, password, count, warmup) {
  const obs = new OBSWebSocket();
  await obs.connect(`ws://127.0.0.1:${port}`, password);
  // The client leaves a call unanswered when the connection ends: an OBS lost
  // mid-run fails the run (one race for it all, no cost inside the timed loop).
  let lost;
  const closed = new Promise((_, fail) => {
    lost = (e) => fail(new Error(`obs-websocket-js lost OBS mid-run (${e.code}${e.message ? `: ${e.message}` : ''})`));
  });
  obs.on('ConnectionClosed', lost);
  const timed = async () => {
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
    return result;
  };
  try {
    return await Promise.race([timed(), closed]);
  } finally {
    obs.off('ConnectionClosed', lost);
    await obs.disconnect();
  }
}

// obs_path_bench's JSON (its last line: the storage's progress lines come before it).
export function timeOurs(path, port, password, count, warmup) {
  const args = ['--port', String(port), '--password', password, '--count', String(count), '--warmup', String(warmup)];
  return new Promise((ok, fail) => {
    execFile(path, args, { timeout: 600000, maxBuffer: 1 << 28 }, (err, stdout, stderr) => {
      if (err) return fail(new Error(`${path} failed (${err.code ?? err.signal}):\n${stderr}`));
      // Thrown here it would end the process past the callers' cleanup (their OBS left running).
      try {
        ok(JSON.parse(stdout.trim().split('\n').pop()));
      } catch (e) {
        fail(new Error(`${path} printed no JSON (${e.message}):\n${stdout.slice(-2000)}${stderr}`));
      }
    });
  });
}

// Runs every side once per round, round r starting at side r (mod the sides),
// and calls `each(round, side, result)`.
export async function interleaved(sides, rounds, each) {
  for (let round = 0; round < rounds; round++) {
    const at = round % sides.length;
    for (const side of sides.slice(at).concat(sides.slice(0, at))) each(round, side, await side.run());
  }
}
