// The headless driver as a child process: one invoke at a time, answered by id.
import { spawn } from 'node:child_process';
import { bin } from './stats.mjs';

// Lines split by hand: readline's interface costs a few microseconds a line.
export function readLines(stream, onLine) {
  let rest = '';
  stream.setEncoding('utf8');
  stream.on('data', (chunk) => {
    let text = rest + chunk;
    for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n')) {
      onLine(text.slice(0, at));
      text = text.slice(at + 1);
    }
    rest = text;
  });
}

// `onEvent` sees every emitted event ({event, payload}); `stderr` 'pipe' hands the
// driver's log to the caller (child.stderr) instead of this process's.
export function startDriver(env, { args = [], onEvent, stderr = 'inherit' } = {}) {
  const child = spawn(bin('corvane-driver'), args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', stderr] });
  const waiting = new Map();
  let next = 1;
  const onLine = (line) => {
    const msg = JSON.parse(line);
    if (msg.id === undefined) {  // an event
      onEvent?.(msg);
      return;
    }
    const w = waiting.get(msg.id);
    if (!w) return;
    waiting.delete(msg.id);
    if ('ok' in msg) w.ok(msg.ok);
    else w.fail(new Error(`${w.cmd}: ${JSON.stringify(msg.err)}`));
  };
  readLines(child.stdout, onLine);
  const invoke = (cmd, args = {}) => new Promise((ok, fail) => {
    const id = next++;
    waiting.set(id, { ok, fail, cmd });
    child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
  });
  const stop = () => new Promise((ok) => {
    child.on('exit', ok);
    child.stdin.end();
  });
  return { child, invoke, stop };
}

// Sequential round trips of one invoke, in microseconds.
export async function timeInvokes(invoke, cmd, args, warmup, count) {
  const out = [];
  for (let i = 0; i < warmup + count; i++) {
    const t0 = process.hrtime.bigint();
    await invoke(cmd, args);
    const t1 = process.hrtime.bigint();
    if (i >= warmup) out.push(Number(t1 - t0) / 1000);
  }
  return out;
}
