// The long run behind scripts/long-run (see its --help): a busy chat from the
// chat fake against the driver and the real window side by side, each on its
// own signed-in home; prints what it saw and exits non-zero when a check failed.
import { setTimeout as sleep } from 'node:timers/promises';
import {
  chatConnected, privmsg, sendAtRate, signedInHome, startChatFakes, startDriverOn, startWindow, until,
} from './chat_load.mjs';
import { rssOfTree } from './stats.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const chosen = option('--target', 'both');
if (!['driver', 'window', 'both'].includes(chosen)) {
  console.error(`long-run: --target is driver, window or both, not ${chosen}`);
  process.exit(2);
}
const targets = chosen === 'both' ? ['driver', 'window'] : [chosen];
const slowSeconds = Number(option('--slow-seconds', 60));
const busySeconds = Number(option('--busy-seconds', 300));
const lookupMs = Number(option('--lookup-ms', 2500));
const diskMs = Number(option('--disk-ms', 1000));
const commandLimitMs = 1000;
const memoryLimitMiB = 10;
// Memory is compared over the last 3 minutes of the run (or its last half, if shorter).
const plannedLines = 20 * slowSeconds + 200 * busySeconds + 1000;
const memoryWindowSeconds = Math.min(180, (slowSeconds + busySeconds) / 2);
const SONG = 'https://www.youtube.com/watch?v=dQw4w9WgXcQ';

// Line n: a custom command every 400th, a song request every 1000th, a word-game
// guess every 500th, a chess move every 300th (knights out and back, so every one
// is legal and saves the game), plain chat otherwise. At 200 lines/s the bot's replies (with
// the game's own lines) stay well inside Twitch's pace for a broadcaster (100 lines
// in 30 s), so a slow reply is the product's and not the pace's. Each command comes
// from a viewer of its own, so its reply names it.
const isCommand = (n) => n % 400 === 7;
const isSong = (n) => n % 1000 === 13;
const isGuess = (n) => n % 500 === 3;
const isMove = (n) => n % 300 === 17;
const MOVES = ['g1f3', 'g8f6', 'f3g1', 'f6g8'];
function lineFor(n) {
  if (isCommand(n)) return privmsg(`cmd${n}`, '!hello');
  if (isSong(n)) return privmsg(`song${n}`, `!sr ${SONG}`);
  if (isGuess(n)) return privmsg(`viewer${n % 97}`, `!guess ${['crane', 'slate', 'pious', 'adieu', 'stair'][n % 5]}`);
  if (isMove(n)) return privmsg(`viewer${n % 97}`, `!move ${MOVES[Math.floor(n / 300) % 4]}`);
  return privmsg(`viewer${n % 97}`, `line ${n}: a busy chat with emotes Kappa PogChamp and ünïcödé ✨`);
}
// Counts the chat lines a page (or the driver's events) received, in a store that
// does not grow per line, so the memory check measures the product and not this
// count: a plain line by its number, the few other texts (commands, guesses) by text.
// It runs in the page too, from its source: it uses nothing outside itself.
function makeCounter(size) {
  const plain = new Uint16Array(size);
  const other = new Map();
  return {
    add(text) {
      const m = /^line (\d+):/.exec(text);
      if (m && Number(m[1]) < size) plain[Number(m[1])]++;
      else other.set(text, (other.get(text) ?? 0) + 1);
    },
    counts: () => ({ plain: Array.from(plain), other: [...other] }),
  };
}
const textOf = (line) => line.slice(line.indexOf(' PRIVMSG #amy :') + 15);
const kinds = (total) => {
  const commands = [];
  const songs = [];
  for (let n = 0; n < total; n++) {
    if (isCommand(n)) commands.push(n);
    else if (isSong(n)) songs.push(n);
  }
  return { commands, songs };
};

const fakes = await startChatFakes({ oembedDelayMs: lookupMs });
const runs = {};
const failures = [];
try {
  for (const target of targets) {
    const home = signedInHome();
    const r = { target, home, lagged: [], counter: makeCounter(plannedLines) };
    const onOutput = (text) => {
      for (const line of text.split('\n')) if (/lagged/i.test(line)) r.lagged.push(line.trim());
    };
    if (target === 'driver') {
      const d = await startDriverOn(home, fakes, {
        stderr: 'pipe',
        args: ['--slow-disk', String(diskMs)],
        onEvent: (e) => {
          if (e.event === 'chat-message') r.counter.add(e.payload.message);
        },
      });
      d.child.stderr.setEncoding('utf8');
      d.child.stderr.on('data', onOutput);
      Object.assign(r, { invoke: d.invoke, pid: d.pid, stop: d.stop });
    } else {
      const w = await startWindow(home, fakes, { output: onOutput });
      Object.assign(r, { invoke: w.invoke, pid: w.pid, stop: w.stop, driver: w.driver });
    }
    await until(() => chatConnected(r.invoke), 30000, `${target}: chat connected`);
    await r.invoke('add_chat_command', { trigger: '!hello', response: `Hello {user} from ${target}!`, description: 'greets', cooldownSeconds: 0, userCooldownSeconds: 0 });
    await r.invoke('start_wordle_game', {});
    const chess = await r.invoke('get_chess_settings', {});
    await r.invoke('save_chess_settings', { settings: { ...chess, enabled: true, trigger_command: '!move', streamer_color: 'random' } });
    await r.invoke('start_chess_game', {});
    // Every request of the same song is taken, so each reply names its viewer.
    const music = await r.invoke('get_music_settings', {});
    await r.invoke('save_music_settings', { settings: { ...music, allowDuplicates: true, maxQueueSize: 1000 } });
    if (r.driver) {
      await r.driver.executeScript(`window.__longRun = (${makeCounter})(${plannedLines});
        window.__CORVANE__.listen('chat-message', (e) => window.__longRun.add(e.payload.message));`);
    }
    runs[target] = r;
  }
  // The fake's clock against ours: "said" answers at once.
  const said = async () => {
    fakes.irc.send('said');
    return JSON.parse(await fakes.irc.next((l) => l.includes('"now_ms":')));
  };
  const t0 = performance.now();
  const offset = t0 - (await said()).now_ms;
  const sentAt = [];
  const stamp = (n) => {
    sentAt[n] = performance.now();
    return lineFor(n);
  };
  const memory = {};
  const readMemory = (label) => {
    for (const r of Object.values(runs)) (memory[r.target] ??= {})[label] = rssOfTree(r.pid);
  };
  console.log(`long-run: ${slowSeconds} s at 20 lines/s, then ${busySeconds} s at 200 lines/s; ${targets.join(' and ')}`);
  let sent = await sendAtRate(fakes.irc, 20, slowSeconds, stamp, 0);
  const memoryAt = slowSeconds + busySeconds - memoryWindowSeconds;
  const firstPart = Math.max(0, memoryAt - slowSeconds);
  sent += await sendAtRate(fakes.irc, 200, firstPart, stamp, sent);
  readMemory('before');
  sent += await sendAtRate(fakes.irc, 200, busySeconds - firstPart, stamp, sent);
  readMemory('after');
  // Replies and the last lines arrive: song requests wait on the slow lookup in turn.
  const { commands, songs } = kinds(sent);
  await sleep(Math.max(5000, lookupMs * 2));
  const lines = (await said()).lines;

  const report = {};
  for (const r of Object.values(runs)) {
    const out = (report[r.target] = {});
    const fail = (what) => failures.push(`${r.target}: ${what}`);
    const counts = r.driver ? await r.driver.executeScript('return window.__longRun.counts()') : r.counter.counts();
    const other = new Map(counts.other);
    // Every line reached the pages once (a text repeats when lines repeat it: the guesses).
    let missing = 0;
    let doubled = 0;
    const expected = new Map();
    for (let n = 0; n < sent; n++) {
      const text = textOf(lineFor(n));
      if (text.startsWith('line ')) {
        const got = counts.plain[n] ?? 0;
        missing += Math.max(0, 1 - got);
        doubled += Math.max(0, got - 1);
      } else expected.set(text, (expected.get(text) ?? 0) + 1);
    }
    for (const [text, k] of expected) {
      const got = other.get(text) ?? 0;
      missing += Math.max(0, k - got);
      doubled += Math.max(0, got - k);
    }
    out.lines = { sent, missing, doubled };
    if (missing) fail(`${missing} of ${sent} lines never reached the pages`);
    if (doubled) fail(`${doubled} lines reached the pages more than once`);
    out.lagged = r.lagged.length;
    if (r.lagged.length) fail(`the listener skipped lines: ${r.lagged.slice(0, 3).join(' | ')}`);
    // The bot's replies: PRIVMSG lines on the target's own connections (those that
    // carried its greeting), each naming the viewer it answers.
    const mine = new Set(lines.filter((l) => l.text.includes(`from ${r.target}!`)).map((l) => l.connection));
    const latency = (n, text) => {
      const hit = lines.find((l) => mine.has(l.connection) && l.text.includes(text));
      return hit ? hit.at_ms + offset - sentAt[n] : null;
    };
    const commandMs = commands.map((n) => latency(n, `Hello cmd${n} from ${r.target}!`));
    const unanswered = commandMs.filter((v) => v === null).length;
    const slow = commandMs.filter((v) => v !== null && v > commandLimitMs);
    out.commands = { sent: commands.length, unanswered, slowest_ms: Math.max(0, ...commandMs.filter((v) => v !== null)) };
    if (unanswered) fail(`${unanswered} of ${commands.length} custom commands got no reply`);
    if (slow.length) fail(`${slow.length} custom commands took over ${commandLimitMs} ms (slowest ${Math.round(Math.max(...slow))} ms)`);
    const songMs = songs.map((n) => latency(n, `song${n}`));
    out.songs_slowest_ms = Math.max(0, ...songMs.filter((v) => v !== null));
    out.songs = { sent: songs.length, unanswered: songMs.filter((v) => v === null).length };
    if (out.songs.unanswered) fail(`${out.songs.unanswered} of ${songs.length} song requests got no reply`);
    // Their replies come in the order they were asked.
    const order = songs.map((n) => lines.findIndex((l) => mine.has(l.connection) && l.text.includes(`requested by song${n})`))).filter((i) => i >= 0);
    if (order.some((v, i) => i > 0 && v < order[i - 1])) fail('song request replies came out of order');
    const m = memory[r.target];
    out.memory_mib = { before: m.before, after: m.after, growth: m.after - m.before, over_seconds: memoryWindowSeconds };
    if (m.after - m.before >= memoryLimitMiB)
      fail(`resident memory grew ${(m.after - m.before).toFixed(1)} MiB over the last ${memoryWindowSeconds} s`);
  }
  console.log(JSON.stringify(report, null, 1));
} finally {
  for (const r of Object.values(runs)) {
    await r.stop().catch(() => {});
    r.home.remove();
  }
  await fakes.stop();
}
if (failures.length) {
  console.log(`long-run: FAILED\n  ${failures.join('\n  ')}`);
  process.exit(1);
}
console.log('long-run: passed');
