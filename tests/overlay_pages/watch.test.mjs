// The watch-together player page against the real watch server, its IFrame
// API script served by the fake YouTube host: waiting screen, player options,
// the pill as text, volume, one video-ended report per video, pausing, and a
// script that does not load.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { MARKUP, WATCH_FIXTURE, drawn, recordFetches, startHarness, until } from './harness.mjs';

let h;
before(async () => { h = await startHarness({ fixture: WATCH_FIXTURE, args: ['--server', 'watch'] }); });
after(() => h?.close());

const players = (p) => p.page.evaluate(() => (window.__yt?.players ?? []).map((x) => ({ videoId: x.options.videoId,
  playerVars: x.options.playerVars, calls: x.calls })));
const answered = (p) => p.page.evaluate(() => window.__answered['/api/watch-state'] ?? 0);
async function poll(p, ms = 1000) {
  const n = await answered(p);
  await p.page.clock.runFor(ms);
  await drawn(p.page, '/api/watch-state', n + 1);
}
const waiting = (p) => p.page.evaluate(() => ({
  heading: document.querySelector('.waiting h1')?.textContent ?? null,
  hint: document.querySelector('.waiting p')?.textContent ?? null,
  frame: !!document.getElementById('frame'),
}));
const open = () => h.open('/watch', { clock: true, init: recordFetches });

test('watch: waiting screen, then the player, the pill, volume, one end report, pause', async () => {
  await h.feed({ web: 'stub' });
  const p = await open();
  await until(() => p.page.evaluate(() => !!window.YT), 'the player script');
  await poll(p, 100);
  assert.deepEqual(await waiting(p), { heading: '📺 Watch Together', hint: 'Submit a video with !watch [YouTube URL]', frame: false });
  assert.deepEqual(await players(p), []);

  // A current entry that is not playing keeps the waiting screen.
  await h.feed({ add: { url: 'https://youtu.be/aaa', by: MARKUP } });
  await h.feed({ add: { url: 'https://youtu.be/bbb', by: 'bob' } });
  await h.feed({ add: { url: 'https://youtu.be/ccc', by: 'cy' } });
  await poll(p);
  assert.equal((await waiting(p)).frame, false);

  await h.feed({ toggle: true });
  await poll(p);
  let list = await players(p);
  assert.equal(list.length, 1);
  assert.equal(list[0].videoId, 'aaa');
  assert.deepEqual(list[0].playerVars, { autoplay: 1, controls: 0, modestbranding: 1, rel: 0, fs: 0, iv_load_policy: 3, disablekb: 1 });
  await p.page.clock.runFor(1);  // the stub reports ready
  assert.deepEqual((await players(p))[0].calls, [['setVolume', 50], ['playVideo']]);
  assert.equal(await p.text('.info'), 'Submitted by @' + MARKUP + '2 more in queue');
  assert.equal(await p.page.evaluate(() => window.__pwned), undefined);

  await h.feed({ volume: 80 });
  await poll(p);
  assert.deepEqual((await players(p))[0].calls.at(-1), ['setVolume', 80]);

  // ENDED, even twice, is one report; the next poll brings the next video.
  await p.page.evaluate(() => { window.__yt.players[0].fire('onStateChange', 0); window.__yt.players[0].fire('onStateChange', 0); });
  await until(() => p.requests('/api/video-ended') === 1, 'the end report');
  await p.settled('/api/video-ended');
  await poll(p);
  list = await players(p);
  assert.equal(list.length, 2);
  assert.equal(list[1].videoId, 'bbb');
  assert.equal(await p.text('.info'), 'Submitted by @bob1 more in queue');
  assert.equal(p.requests('/api/video-ended'), 1);

  // Pausing removes the player.
  await h.feed({ toggle: true });
  await poll(p);
  assert.deepEqual(await waiting(p), { heading: '📺 Watch Together', hint: 'Submit a video with !watch [YouTube URL]', frame: false });
  assert.deepEqual(p.logs.filter((l) => l.startsWith('pageerror')), []);
});

for (const web of ['missing', 'outside']) {
  test(`watch: a player script that does not load (${web}) leaves the waiting screen and polls nothing`, async () => {
    await h.feed({ web });
    const p = await open();  // the load event waits for the script to load or fail
    await p.page.clock.runFor(10000);
    assert.equal(p.requests('/api/watch-state'), 0);
    assert.equal((await waiting(p)).heading, '📺 Watch Together');
    assert.deepEqual(p.logs.filter((l) => l.startsWith('pageerror')), []);
  });
}

test('watch: the same video queued twice plays twice, each end reported once', async () => {
  // A server of its own: a queue that holds only the two entries.
  const own = await startHarness({ fixture: WATCH_FIXTURE, args: ['--server', 'watch'] });
  try {
    await own.feed({ web: 'stub' });
    await own.feed({ add: { url: 'https://youtu.be/same', by: 'amy' } });
    await own.feed({ add: { url: 'https://youtu.be/same', by: 'bob' } });
    await own.feed({ toggle: true });
    const p = await own.open('/watch', { clock: true, init: recordFetches });
    await until(() => p.page.evaluate(() => !!window.YT), 'the player script');
    await poll(p, 100);
    assert.deepEqual((await players(p)).map((x) => x.videoId), ['same']);
    assert.equal(await p.text('.info'), 'Submitted by @amy1 more in queue');

    await p.page.evaluate(() => window.__yt.players[0].fire('onStateChange', 0));
    await until(() => p.requests('/api/video-ended') === 1, 'the first end report');
    await p.settled('/api/video-ended');
    await poll(p);
    assert.deepEqual((await players(p)).map((x) => x.videoId), ['same', 'same']);
    assert.equal(await p.text('.info'), 'Submitted by @bob');

    await p.page.evaluate(() => { window.__yt.players[1].fire('onStateChange', 0); window.__yt.players[1].fire('onStateChange', 0); });
    await until(() => p.requests('/api/video-ended') === 2, 'the second end report');
    await p.settled('/api/video-ended');
    await poll(p);
    assert.deepEqual(await waiting(p), { heading: '📺 Watch Together', hint: 'Submit a video with !watch [YouTube URL]', frame: false });
    assert.equal(p.requests('/api/video-ended'), 2);
    assert.deepEqual(p.logs.filter((l) => l.startsWith('pageerror')), []);
  } finally {
    await own.close();
  }
});
