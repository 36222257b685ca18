// The fake Helix, authorize page and (with --eventsub) EventSub server of the
// build's bin/fake_twitch, as a child process driven by lines on its stdin.
import { spawn } from 'node:child_process';
import { dirname, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const buildDir = process.env.CORVANE_BUILD_DIR ?? resolve(here, '../../build');
export const bin = (name) => resolve(buildDir, 'bin', name);

// A child whose stdout lines can be awaited one by one.
export function lines(child) {
  const queue = [];
  const waiters = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    const w = waiters.findIndex((x) => x.match(line));
    if (w >= 0) waiters.splice(w, 1)[0].ok(line);
    else queue.push(line);
  });
  return (match = () => true, ms = 20000) =>
    new Promise((ok, fail) => {
      const i = queue.findIndex(match);
      if (i >= 0) return ok(queue.splice(i, 1)[0]);
      const timer = setTimeout(() => fail(new Error('no matching line within ' + ms + ' ms')), ms);
      waiters.push({ match, ok: (l) => { clearTimeout(timer); ok(l); } });
    });
}

// Resolves with its addresses ({helix, auth[, eventsub, ca_file]}), a `send` for
// stdin lines, the answer reader `next`, `requests()` and `close()`.
export async function startFakeTwitch(args = []) {
  const fake = spawn(bin('fake_twitch'), args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const next = lines(fake);
  const urls = JSON.parse(await next());
  const exited = new Promise((ok) => fake.on('exit', ok));
  return {
    ...urls,
    next,
    send: (line) => fake.stdin.write(`${line}\n`),
    async requests() {
      fake.stdin.write('requests\n');
      return JSON.parse(await next((l) => l.startsWith('[')));
    },
    async close() { fake.stdin.end(); await exited; },
  };
}
