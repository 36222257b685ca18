// The driver's anonymous memory under song requests: `!sr` from the chat fake at
// 1 a second for BENCH_SONG_QUEUE_MINUTES (15), the song lookup's fake answering at
// once, into two drivers side by side on the same chat: one whose queue takes every
// request (its cap above the run's requests: the queue fills all along) and one whose
// cap is the requests of the run's first third (the queue is full for the last two).
// The figure is the slope of anonymous memory (RssAnon) over the last third (the last
// 5 of 15 minutes), least squares over a sample every 5 s, in MiB/h; beside it what the
// queue held then and how much its file grew, the queue's own size. Writes JSON.
import { statSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { chatConnected, privmsg, sendAtRate, signedInHome, startChatFakes, startDriverOn, until } from './chat_load.mjs';
import { kib } from './stats.mjs';

const minutes = Number(process.env.BENCH_SONG_QUEUE_MINUTES ?? 15);
const seconds = Math.round(minutes * 60);
const tailSeconds = Math.round(seconds / 3);
const sampleMs = 5000;
const SONG = 'https://www.youtube.com/watch?v=dQw4w9WgXcQ';

// Slope of y over x (seconds), per hour.
function slopePerHour(samples) {
  const n = samples.length;
  const mx = samples.reduce((a, s) => a + s.t, 0) / n;
  const my = samples.reduce((a, s) => a + s.mib, 0) / n;
  let num = 0;
  let den = 0;
  for (const s of samples) {
    num += (s.t - mx) * (s.mib - my);
    den += (s.t - mx) ** 2;
  }
  return den ? (num / den) * 3600 : 0;
}

const anonMiB = (pid) => kib(pid, 'status', 'RssAnon') / 1024;
const stateFile = (home) => join(home.home, '.local/share/corvane/music_state.json');
const fileKiB = (home) => {
  try {
    return statSync(stateFile(home)).size / 1024;
  } catch {
    return 0;
  }
};

const fakes = await startChatFakes({ oembedDelayMs: 0 });
const cases = [
  { name: 'filling', cap: Math.min(1000, seconds + 60) },
  { name: 'full', cap: Math.max(1, Math.round(seconds / 3)) },
];
try {
  for (const c of cases) {
    c.home = signedInHome();
    c.driver = await startDriverOn(c.home, fakes, { stderr: 'ignore' });
    await until(() => chatConnected(c.driver.invoke), 30000, `${c.name}: chat connected`);
    const music = await c.driver.invoke('get_music_settings', {});
    await c.driver.invoke('save_music_settings', { settings: { ...music, allowDuplicates: true, maxQueueSize: c.cap } });
    c.samples = [];
  }
  const t0 = Date.now();
  let done = false;
  const sampling = (async () => {
    while (!done) {
      const t = (Date.now() - t0) / 1000;
      for (const c of cases) c.samples.push({ t, mib: anonMiB(c.driver.pid) });
      await sleep(sampleMs);
    }
  })();
  let at = 0;
  const send = (n) => privmsg(`viewer${n}`, `!sr ${SONG}`);
  at += await sendAtRate(fakes.irc, 1, seconds - tailSeconds, send, at);
  const queued = async () => Promise.all(cases.map(async (c) => (await c.driver.invoke('get_music_state', {})).queue.length));
  const before = await queued();
  const fileBefore = cases.map((c) => fileKiB(c.home));
  at += await sendAtRate(fakes.irc, 1, tailSeconds, send, at);
  done = true;
  await sampling;
  const after = await queued();
  const out = { minutes, requests: at, sample_seconds: sampleMs / 1000, over_seconds: tailSeconds, cases: {} };
  cases.forEach((c, i) => {
    const tail = c.samples.filter((s) => s.t >= seconds - tailSeconds);
    out.cases[c.name] = {
      cap: c.cap,
      slope_mib_per_hour: slopePerHour(tail),
      anon_mib: { start: c.samples[0].mib, tail_start: tail[0]?.mib, end: tail.at(-1)?.mib },
      queue: { tail_start: before[i], end: after[i] },
      // The queue's own size over the same span, as its file says it.
      file_mib_per_hour: ((fileKiB(c.home) - fileBefore[i]) / 1024) * (3600 / tailSeconds),
    };
  });
  console.log(JSON.stringify(out));
} finally {
  for (const c of cases) {
    await c.driver?.stop().catch(() => {});
    c.home?.remove();
  }
  await fakes.stop();
}
