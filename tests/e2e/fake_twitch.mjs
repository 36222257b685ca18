// The fake Helix, authorize page and (with --eventsub) EventSub server of the
// build's bin/fake_twitch, as a child process driven by lines on its stdin.
import { spawn } from 'node:child_process';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { lines } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const buildDir = process.env.CORVANE_BUILD_DIR ?? resolve(here, '../../build');
export const bin = (name) => resolve(buildDir, 'bin', name);

export { lines };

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
