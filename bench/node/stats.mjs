// Shared helpers of the end-to-end benchmarks: percentiles and memory of a process
// tree; a private Xvfb, free ports and throw-away homes come from the e2e harness.
import { execFile } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { freePort, freshHome, startXvfb as harnessXvfb } from '../../tests/e2e/harness.mjs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const buildDir = process.env.CORVANE_BUILD_DIR ?? join(root, 'build');
export const bin = (name) => join(buildDir, 'bin', name);

// {median, p99, n} of samples in microseconds.
export function summary(samples) {
  const s = [...samples].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
  return { median: at(0.5), p99: at(0.99), n: s.length };
}

export { freePort, freshHome };

export function startXvfb() {
  const { xvfb, display } = harnessXvfb();
  return { display, stop: () => xvfb.kill() };
}

// The process and every descendant, from /proc.
export function processTree(pid) {
  const children = new Map();
  const names = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      names.set(Number(entry), stat.slice(stat.indexOf('(') + 1, close));
      const ppid = Number(stat.slice(close + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {}
  }
  const out = [];
  const walk = (p) => {
    out.push({ pid: p, name: names.get(p) ?? '?' });
    for (const c of children.get(p) ?? []) walk(c);
  };
  walk(pid);
  return out;
}

// One field of /proc/PID/smaps_rollup or /proc/PID/status, in KiB.
export function kib(pid, file, field) {
  const text = readFileSync(`/proc/${pid}/${file}`, 'utf8');
  const m = text.match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'));
  return m ? Number(m[1]) : 0;
}

// PSS of every process of the tree, by name, in MiB.
export function pssOfTree(pid) {
  const parts = {};
  let total = 0;
  for (const p of processTree(pid)) {
    let v;
    try {
      v = kib(p.pid, 'smaps_rollup', 'Pss') / 1024;
    } catch {
      continue;
    }
    parts[p.name] = (parts[p.name] ?? 0) + v;
    total += v;
  }
  return { total, parts, executable: pssOfExecutable(pid) };
}

// PSS of the mappings of a process's own executable file (its code, constants and
// relocated data), in MiB: what the process adds on top of the libraries it shares.
export function pssOfExecutable(pid) {
  let exe;
  let sum = 0;
  let ours = false;
  try {
    exe = readlinkSync(`/proc/${pid}/exe`);
    for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
      const head = line.match(/^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/);
      if (head) ours = head[1] === exe;
      else if (ours && line.startsWith('Pss:')) sum += Number(line.split(/\s+/)[1]);
    }
  } catch {
    return undefined;
  }
  return sum / 1024;
}

// Resolves with the first line of `stream` that matches, or fails after `ms`;
// `onLine`, if given, sees every line read before it.
export function waitForLine(stream, pattern, ms, what, onLine) {
  return new Promise((ok, fail) => {
    let text = '';
    const timer = setTimeout(() => fail(new Error(`${what}: nothing after ${ms} ms`)), ms);
    const onData = (chunk) => {
      text += chunk;
      let nl;
      while ((nl = text.indexOf('\n')) >= 0) {
        const line = text.slice(0, nl);
        text = text.slice(nl + 1);
        onLine?.(line);
        if (pattern.test(line)) {
          clearTimeout(timer);
          stream.off('data', onData);
          ok(line);
          return;
        }
      }
    };
    stream.on('data', onData);
  });
}

const CLOCK_TICKS = 100;  // USER_HZ: what /proc/PID/stat counts in on Linux

// CPU seconds (user + system) the process and every living descendant have used.
export function cpuSecondsOfTree(pid) {
  let ticks = 0;
  for (const p of processTree(pid)) {
    try {
      const stat = readFileSync(`/proc/${p.pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);  // utime, stime
    } catch {}
  }
  return ticks / CLOCK_TICKS;
}

// Resident memory of the process and every descendant, in MiB.
export function rssOfTree(pid) {
  let sum = 0;
  for (const p of processTree(pid)) {
    try {
      sum += kib(p.pid, 'status', 'VmRSS');
    } catch {}
  }
  return sum / 1024;
}

// The share of one core the tree took over `ms`, in percent.
export async function cpuPercentOver(pid, ms) {
  const before = cpuSecondsOfTree(pid);
  const t0 = process.hrtime.bigint();
  await new Promise((r) => setTimeout(r, ms));
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  return (100 * (cpuSecondsOfTree(pid) - before)) / seconds;
}

// Runs a program to its end; resolves with what it printed.
export function run(file, args, timeout) {
  return new Promise((ok, fail) => {
    execFile(file, args, { timeout, maxBuffer: 64 << 20 }, (err, stdout, stderr) => {
      if (err) fail(new Error(`${file} failed (${err.code ?? err.signal}):\n${stdout}${stderr}`));
      else ok(stdout);
    });
  });
}

// One real OBS Studio (scripts/obs/start-obs.sh) on a free port with a random
// password for the length of `fn({port, password, restart})`; `restart()` ends
// it and starts it again on the same port, as a streamer's OBS that crashed.
export async function withRealObs(fn) {
  const dir = mkdtempSync(join(tmpdir(), 'corvane-bench-obs-'));
  const obsHome = join(dir, 'obs');
  const password = randomBytes(12).toString('hex');
  const port = await freePort();
  const startObs = () => run(join(root, 'scripts/obs/start-obs.sh'), ['--port', String(port), '--password', password, '--home', obsHome], 120000);
  const restart = async () => {
    await run(join(root, 'scripts/obs/stop-obs.sh'), [obsHome], 20000);
    await startObs();
  };
  try {
    await startObs();
    return await fn({ port, password, restart });
  } finally {
    await run(join(root, 'scripts/obs/stop-obs.sh'), [obsHome], 20000).catch((e) => console.error(e.message));
    rmSync(dir, { recursive: true, force: true });
  }
}
