// A busy chat against the product: the fake Twitch services (Helix, chat), a
// home signed in to them, the real window (corvane-e2e through WebKitWebDriver)
// or the driver started on that home, and viewers' lines sent at a steady rate.
// Shared by the CPU figures of make bench and scripts/long-run.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { bridge, start, startFake } from '../../tests/e2e/harness.mjs';
import { startDriver } from './driver.mjs';
import { freshHome, processTree } from './stats.mjs';

// The chat service and Helix; `oembedDelayMs` starts the song lookup's fake too, that slow.
export async function startChatFakes({ oembedDelayMs } = {}) {
  const helix = await startFake('fake_twitch');
  // The streamer is the channel's broadcaster, so the bot keeps to the moderators' pace.
  const irc = await startFake('fake_twitch_irc', ['--badges', 'amy=broadcaster/1']);
  const oembed = oembedDelayMs === undefined ? null : await startFake('fake_youtube_oembed', ['--delay-ms', String(oembedDelayMs)]);
  const endpoints = ['--endpoint', `twitch_auth=${helix.urls.auth}`, '--endpoint', `twitch_helix=${helix.urls.helix}`,
    '--endpoint', `twitch_irc=${irc.urls.irc}`];
  if (oembed) endpoints.push('--endpoint', `youtube_oembed=${oembed.urls.oembed}`);
  return {
    helix, irc, oembed, endpoints,
    env: { SSL_CERT_FILE: irc.urls.ca_file },
    stop: async () => { await irc.stop(); await helix.stop(); await oembed?.stop(); },
  };
}

// A throw-away home with the streamer "amy" signed in (the fakes' token).
export function signedInHome() {
  const home = freshHome();
  const data = join(home.home, '.local/share/corvane');
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, 'settings.json'), JSON.stringify({ twitch: { access_token: 'tok', user_id: '1', user_name: 'Amy' } }));
  return home;
}

// Writes a file of the app data folder before the app starts.
export function writeAppData(home, name, value) {
  const data = join(home.home, '.local/share/corvane');
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, name), JSON.stringify(value));
}

// The real window on `home`; its own start-up signs in and connects chat.
// `pid` is the UI process (its WebKit processes are its descendants).
// `output` receives what the app writes (then not echoed); `binary` is what
// WebKitWebDriver starts in the app's place (a wrapper that starts it).
export async function startWindow(home, fakes, { args = [], output, binary } = {}) {
  const { driver, stop, webdriverPid, display } = await start({
    app: 'corvane-e2e', env: { ...home.env, ...fakes.env }, args: [...fakes.endpoints, ...args], output, echo: !output, binary,
  });
  const app = processTree(webdriverPid).find((p) => p.name === 'corvane-e2e');
  if (!app) {
    await stop();
    throw new Error('no corvane-e2e process under WebKitWebDriver');
  }
  const invoke = async (cmd, a = {}) => {
    const r = await bridge(driver, `(api, cmd, a) => api.invoke(cmd, a)`, cmd, a);
    if ('err' in r) throw new Error(`${cmd}: ${JSON.stringify(r.err)}`);
    return r.ok;
  };
  return { driver, stop, pid: app.pid, invoke, display };
}

// The driver on `home`, signed in and connected to chat as the window's start-up does.
export async function startDriverOn(home, fakes, { onEvent, stderr, args = [] } = {}) {
  const d = startDriver({ ...home.env, ...fakes.env }, { args: [...fakes.endpoints, ...args], onEvent, stderr });
  await d.invoke('restore_twitch', {});
  await d.invoke('connect_twitch_chat', {});
  return { ...d, pid: d.child.pid };
}

// Polls `check` until it answers true, at most `ms`.
export async function until(check, ms, what) {
  const deadline = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) throw new Error(`${what}: not within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

export const chatConnected = (invoke) => invoke('get_chat_status', {}).then((s) => s?.connected === true, () => false);

// A viewer's line as the chat service sends it.
export function privmsg(nick, text, tags = '') {
  const t = `display-name=${nick};color=#1E90FF${tags ? `;${tags}` : ''}`;
  return `@${t} :${nick.toLowerCase()}!${nick.toLowerCase()}@${nick.toLowerCase()}.tmi.twitch.tv PRIVMSG #amy :${text}`;
}

// Sends `rate` lines a second for `seconds`, in 20 ms steps, each made by
// `lineFor(n)` (n counts from `from`); answers how many were sent.
export async function sendAtRate(irc, rate, seconds, lineFor, from = 0) {
  const stepMs = 20;
  const t0 = Date.now();
  let n = 0;
  const total = Math.round(rate * seconds);
  while (n < total) {
    const due = Math.min(total, Math.floor(((Date.now() - t0) * rate) / 1000) + 1);
    let chunk = '';
    for (; n < due; n++) chunk += `${lineFor(from + n)}\n`;
    if (chunk && !irc.child.stdin.write(chunk)) await new Promise((r) => irc.child.stdin.once('drain', r));
    await new Promise((r) => setTimeout(r, stepMs));
  }
  return n;
}
