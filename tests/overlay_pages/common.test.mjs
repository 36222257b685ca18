// Every page against the real server: its title, a transparent page (the
// chat pop-out's dark mode aside), nothing fetched from outside but the
// player script and the web font.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startHarness, until } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h?.close());

const PAGES = [
  ['/overlay', 'Ruru Vudo Overlay'], ['/chess', 'Chess Overlay'], ['/chat', 'Stream Chat'],
  ['/notifications', 'Chat Notifications'], ['/music', 'Music Player Overlay'], ['/tts', 'TTS Overlay'],
  ['/timers', 'Timers Overlay'], ['/timeline', 'Stream Timeline Overlay'], ['/subtitles', 'Subtitles Overlay'],
  ['/dictation', 'Dictation'], ['/tasks', 'Task List Overlay'],
];

const background = (page) => page.evaluate(() =>
  [getComputedStyle(document.documentElement).backgroundColor, getComputedStyle(document.body).backgroundColor]);

test('each page has its title, a transparent background and no script error', async () => {
  for (const [path, title] of PAGES) {
    const p = await h.open(path);
    assert.equal(await p.page.title(), title, path);
    assert.deepEqual(await background(p.page), ['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)'], path);
    const expectedOutside = path === '/music' ? ['https://www.youtube.com/iframe_api'] : [];
    const outside = p.outside().filter((u) => !u.startsWith('https://fonts.g'));
    assert.deepEqual(outside, expectedOutside, path);
    assert.deepEqual(p.logs.filter((l) => l.startsWith('pageerror')), [], path);
    await p.page.context().close();
  }
});

test('the chat page is dark only for dark=1', async () => {
  for (const [query, dark] of [['?dark=1', true], ['?dark=true', false], ['', false]]) {
    const p = await h.open('/chat' + query);
    const [, body] = await background(p.page);
    assert.equal(body, dark ? 'rgb(10, 10, 10)' : 'rgba(0, 0, 0, 0)', query);
    await p.page.context().close();
  }
});

test('the dictation page asks for nothing and runs no script', async () => {
  const p = await h.open('/dictation');
  assert.equal(await p.page.locator('script').count(), 0);
  assert.equal((await p.text('.text')).trim(), 'Listening...');
  assert.equal(p.requests('/dictation'), 1);
  await p.page.context().close();
});

test('pages work from 127.0.0.1 as from localhost', async () => {
  await h.feed({ subtitle_text: 'from the other host' });
  const p = await h.open('/subtitles', { host: '127.0.0.1' });
  // Asked from here, not by the page's animation frames (which a starved
  // headless page may not draw).
  await until(async () => (await p.text('#box')) === 'from the other host', 'the text from the other host', 30000);
  await p.page.context().close();
});
