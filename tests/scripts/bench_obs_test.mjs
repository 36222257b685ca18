// The OBS bench's sides (bench/node/obs_sides.mjs, obs.mjs): a side that fails
// ends the run with its reason, so the bench's cleanup (stopping its OBS) runs and
// no figure is printed from a half run. Against a small obs-websocket server of
// our own on 127.0.0.1 and stand-ins for obs_path_bench.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const root = resolve(fileURLToPath(import.meta.url), '../../..');
const { timeOurs, timePeer } = await import(join(root, 'bench/node/obs_sides.mjs'));
const { WebSocketServer } = (await import(join(root, 'bench/node/node_modules/ws/index.js'))).default;
const msgpack = await import(join(root, 'bench/node/node_modules/@msgpack/msgpack/dist/index.js'));

const dir = mkdtempSync(join(tmpdir(), 'corvane-bench-obs-test-'));
after(() => rmSync(dir, { recursive: true, force: true }));

// obs-websocket 5 without authentication, in the encoding the client asks for:
// answers `answered` requests, then drops the connection as an OBS that crashed does.
async function fakeObs(answered = Infinity) {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0, handleProtocols: (p) => [...p][0] });
  server.on('connection', (ws) => {
    const packed = ws.protocol === 'obswebsocket.msgpack';
    const send = (message) => ws.send(packed ? msgpack.encode(message) : JSON.stringify(message));
    let left = answered;
    send({ op: 0, d: { obsWebSocketVersion: '5.1.0', rpcVersion: 1 } });
    ws.on('message', (data) => {
      const { op, d } = packed ? msgpack.decode(data) : JSON.parse(data);
      if (op === 1) send({ op: 2, d: { negotiatedRpcVersion: 1 } });
      else if (op === 6 && left-- > 0)
        send({ op: 7, d: { requestType: d.requestType, requestId: d.requestId, requestStatus: { result: true, code: 100 },
          responseData: {} } });
      else if (op === 6) ws.terminate();
    });
  });
  await new Promise((ok) => server.once('listening', ok));
  return { port: server.address().port, close: () => new Promise((ok) => server.close(ok)) };
}

// Without an end of its own, the call OBS never answers would hold the test to ctest's timeout.
test('obs-websocket-js losing OBS mid-run fails the run instead of waiting for an answer forever', { timeout: 30000 }, async () => {
  const obs = await fakeObs(30);
  try {
    await assert.rejects(timePeer(obs.port, '', 50, 10), /lost OBS/);
  } finally {
    await obs.close();
  }
});

test('the peer against an OBS that answers gives every figure its count', async () => {
  const obs = await fakeObs();
  try {
    const result = await timePeer(obs.port, '', 7, 3);
    assert.deepEqual(Object.keys(result), ['GetVersion', 'GetSceneList']);
    for (const samples of Object.values(result)) assert.equal(samples.length, 7);
  } finally {
    await obs.close();
  }
});

test('an obs_path_bench that ends well without its JSON fails the round as one that ends badly does', async () => {
  const cases = [
    ['prints no JSON', 'echo "saved settings"'],
    ['prints nothing', 'true'],
    ['fails', 'echo "connect_obs failed: refused" >&2; exit 1'],
  ];
  for (const [what, body] of cases) {
    const path = join(dir, 'obs_path_bench');
    writeFileSync(path, `#!/bin/sh\n${body}\n`);
    chmodSync(path, 0o755);
    await assert.rejects(timeOurs(path, 1, 'pw', 1, 0), /obs_path_bench/, what);
  }
});

test('a count of rounds that is not a whole number above zero is refused before any OBS starts', () => {
  for (const rounds of ['0', '-2', '2.5', 'eight']) {
    const r = spawnSync(process.execPath, [join(root, 'bench/node/obs.mjs')], {
      env: { ...process.env, BENCH_OBS_ROUNDS: rounds, CORVANE_BUILD_DIR: dir, PATH: '/nonexistent' }, encoding: 'utf8',
    });
    assert.notEqual(r.status, 0, `BENCH_OBS_ROUNDS=${rounds}`);
    assert.match(r.stderr, /BENCH_OBS_ROUNDS/, `BENCH_OBS_ROUNDS=${rounds}`);
    assert.equal(r.stdout, '', `BENCH_OBS_ROUNDS=${rounds}`);
  }
});
