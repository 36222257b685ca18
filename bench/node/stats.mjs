// Shared helpers of the end-to-end benchmarks: percentiles, a private Xvfb,
// free ports, throw-away homes, memory of a process tree.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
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

export function freePort() {
  return new Promise((ok, fail) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
    s.on('error', fail);
  });
}

export function freshHome() {
  const home = mkdtempSync(join(tmpdir(), 'corvane-bench-home-'));
  const env = { HOME: home };
  for (const [name, sub] of [['XDG_CONFIG_HOME', '.config'], ['XDG_DATA_HOME', '.local/share'],
    ['XDG_CACHE_HOME', '.cache'], ['XDG_STATE_HOME', '.local/state']]) env[name] = join(home, sub);
  return { home, env, remove: () => rmSync(home, { recursive: true, force: true }) };
}

export function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const display = new Promise((ok, fail) => {
    let text = '';
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) ok(`:${text.trim()}`);
    });
    xvfb.on('exit', (code) => fail(new Error(`Xvfb ended with ${code}`)));
  });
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
  return { total, parts };
}

// Resolves with the first line of `stream` that matches, or fails after `ms`.
export function waitForLine(stream, pattern, ms, what) {
  return new Promise((ok, fail) => {
    let text = '';
    const timer = setTimeout(() => fail(new Error(`${what}: nothing after ${ms} ms`)), ms);
    const onData = (chunk) => {
      text += chunk;
      let nl;
      while ((nl = text.indexOf('\n')) >= 0) {
        const line = text.slice(0, nl);
        text = text.slice(nl + 1);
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
