// The music page against the YouTube player stub: no poll before the player
// is ready, cue versus play, volume, one skip per ended or refused song, the
// info-only mode.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { MARKUP, drawn, recordFetches, startHarness, until } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h?.close());

const song = (id, extra = {}) => ({ id, title: 'Song ' + id, artist: 'Artist ' + id, durationSeconds: 200, thumbnailUrl: '',
  sourceUrl: 'https://www.youtube.com/watch?v=' + id, sourceType: 'youtube', requestedBy: 'bob', requestedAt: '2026-06-01T12:00:00Z', ...extra });
const music = (state) => h.feed({ source: 'music', value: { isPlaying: false, volume: 40, streamMuted: false, currentSong: null, ...state } });

const calls = (p) => p.page.evaluate(() => window.__yt.calls);
const card = (p) => p.page.evaluate(() => ({
  visible: document.getElementById('card').classList.contains('visible'),
  title: document.getElementById('title').textContent, artist: document.getElementById('artist').textContent,
  requester: document.getElementById('requester').textContent,
}));
const skips = () => h.actions.filter((a) => a === 'skip_song').length;

async function ready(p) {
  await until(() => p.page.evaluate(() => window.__yt?.created.length === 1), 'the player');
  await p.page.evaluate(() => window.__yt.ready());
}
// One more poll: the clock moved to it and its answer drawn; the calls it made.
const answered = (p) => p.page.evaluate(() => window.__answered['/music/state'] ?? 0);
async function poll(p) {
  const n = await answered(p);
  const before = (await calls(p)).length;
  await p.page.clock.runFor(2000);
  await drawn(p.page, '/music/state', n + 1);
  return (await calls(p)).slice(before);
}
const open = (path) => h.open(path, { clock: true, init: recordFetches });

test('music: player parameters, no poll before ready, cue then play, volume, the info lines', async () => {
  await music({ currentSong: song('abc123', { sourceUrl: 'https://youtu.be/abc123?t=5', requestedBy: 'Streamer' }) });
  const p = await open('/music');
  await until(() => p.page.evaluate(() => window.__yt?.created.length === 1), 'the player');
  assert.deepEqual(await p.page.evaluate(() => window.__yt.created), [{ id: 'player', playerVars: { autoplay: 0, controls: 0,
    modestbranding: 1, rel: 0, showinfo: 0, fs: 0, iv_load_policy: 3, disablekb: 1, playsinline: 1 } }]);
  await p.page.clock.runFor(6000);
  assert.equal(p.requests('/music/state'), 0);

  // Ready: polled at once; a new song while not playing is only cued, the card stays hidden.
  await p.page.evaluate(() => window.__yt.ready());
  await drawn(p.page, '/music/state', 1);
  assert.equal(p.requests('/music/state'), 1);
  assert.deepEqual(await calls(p), [['cueVideoById', 'abc123'], ['setVolume', 40]]);
  assert.deepEqual(await card(p), { visible: false, title: 'Song abc123', artist: 'Artist abc123', requester: '' });

  // An unchanged answer drives the player no more; playing starts it and shows the card.
  assert.deepEqual(await poll(p), []);
  await music({ isPlaying: true, currentSong: song('abc123', { title: MARKUP, artist: '', requestedBy: MARKUP, sourceUrl: 'https://youtu.be/abc123?t=5' }) });
  assert.deepEqual(await poll(p), [['playVideo']]);
  assert.deepEqual(await card(p), { visible: true, title: MARKUP, artist: 'Unknown', requester: 'Requested by ' + MARKUP });
  assert.equal(await p.page.evaluate(() => window.__pwned), undefined);

  // A new song while playing is loaded and started; the v parameter after another one.
  await music({ isPlaying: true, currentSong: song('s2', { sourceUrl: 'https://www.youtube.com/watch?list=x&v=def456&t=1' }) });
  assert.deepEqual(await poll(p), [['loadVideoById', 'def456']]);
  // Muted: volume 0 whatever the volume; unmuted: the volume again.
  await music({ isPlaying: true, streamMuted: true, volume: 70, currentSong: song('s2', { sourceUrl: 'https://www.youtube.com/watch?list=x&v=def456&t=1' }) });
  assert.deepEqual(await poll(p), [['setVolume', 0]]);
  await music({ isPlaying: true, volume: 70, currentSong: song('s2', { sourceUrl: 'https://www.youtube.com/watch?list=x&v=def456&t=1' }) });
  assert.deepEqual(await poll(p), [['setVolume', 70]]);
  // Paused, then a song on no YouTube host: the info changes, the video does not.
  await music({ volume: 70, currentSong: song('s2', { sourceUrl: 'https://www.youtube.com/watch?list=x&v=def456&t=1' }) });
  assert.deepEqual(await poll(p), [['pauseVideo']]);
  assert.equal((await card(p)).visible, false);
  await music({ volume: 70, currentSong: song('s3', { sourceUrl: 'https://example.com/watch?v=zzz' }) });
  assert.deepEqual(await poll(p), []);
  assert.equal((await card(p)).title, 'Song s3');
  // A failed poll draws nothing.
  await music({ isPlaying: true, volume: 70, currentSong: song('s4') });
  await p.page.context().setOffline(true);
  const n = p.requests('/music/state');
  await p.page.clock.runFor(2000);
  await until(() => p.requests('/music/state') === n + 1, 'the failed poll');
  await p.settled('/music/state');
  await p.page.context().setOffline(false);
  assert.equal((await card(p)).title, 'Song s3');
  // The next poll draws again.
  assert.deepEqual(await poll(p), [['loadVideoById', 's4']]);
  assert.equal((await card(p)).title, 'Song s4');
  // No song: hidden and stopped.
  await music({ volume: 70 });
  assert.deepEqual(await poll(p), [['stopVideo']]);
  assert.equal((await card(p)).visible, false);
});

test('music: an ended video or a refused one skips once per song; other errors do not', async () => {
  await music({});
  const p = await open('/music');
  await ready(p);
  await drawn(p.page, '/music/state', 1);
  assert.deepEqual(await calls(p), [['setVolume', 40]]);
  const fire = (what, code) => p.page.evaluate(([what, code]) => window.__yt[what](code), [what, code]);
  const cases = [['state', 0, true], ['error', 2, true], ['error', 5, true], ['error', 100, true], ['error', 101, true],
    ['error', 150, true], ['error', 1, false], ['state', 2, false]];
  const base = skips();
  for (const [i, [what, code]] of cases.entries()) {
    await music({ isPlaying: true, currentSong: song('v' + i) });
    assert.deepEqual(await poll(p), [['loadVideoById', 'v' + i]]);
    await fire(what, code);
    await fire(what, code);  // the player may report it twice
    const sent = await p.page.evaluate(() => window.__fetches.filter((f) => f === 'POST /music/skip').length);
    assert.equal(sent, cases.slice(0, i + 1).filter((c) => c[2]).length, `${what} ${code}`);
  }
  await until(() => skips() === base + 6, 'six skips at the server');
  assert.equal(p.requests('/music/skip'), 6);
  // Every report is logged with its code, the skipped ones too.
  const logged = await until(() => { const l = p.logs.filter((l) => l.startsWith('[Music Overlay] Player error:')); return l.length >= 12 && l; }, 'the logged errors');
  assert.deepEqual(logged, [2, 5, 100, 101, 150, 1].flatMap((c) => Array(2).fill('[Music Overlay] Player error: ' + c)));
});

test('music: ?mode=info hides the video and shows the album art', async () => {
  await music({ isPlaying: true, currentSong: song('abc', { thumbnailUrl: 'https://i.ytimg.com/vi/abc/hq.jpg' }) });
  for (const [query, info] of [['?mode=info', true], ['?mode=video', false]]) {
    const p = await h.open('/music' + query);
    await ready(p);
    await until(async () => (await card(p)).visible, 'playing');
    const look = await p.page.evaluate(() => {
      const video = document.getElementById('video').getBoundingClientRect();
      const style = (id) => getComputedStyle(document.getElementById(id));
      return { video: [video.width, video.height, style('video').opacity], art: style('art').display,
        src: document.getElementById('art').getAttribute('src'), note: getComputedStyle(document.querySelector('.note')).display };
    });
    assert.equal(look.src, 'https://i.ytimg.com/vi/abc/hq.jpg');
    if (info) assert.deepEqual([look.video, look.art, look.note], [[1, 1, '0'], 'block', 'none'], query);
    else assert.deepEqual([look.video[0], look.art, look.note], [400, 'none', 'block'], query);
    await p.page.context().close();
  }
});
