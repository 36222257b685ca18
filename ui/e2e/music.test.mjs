import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { OUTPUT_DIR, startHarness } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const T0 = Date.parse('2026-01-01T12:00:00Z');
const OUTSIDE = 'https://i.ytimg.com/vi/abc/hqdefault.jpg';
const song = (n, extra = {}) => ({
  id: `s${n}`, title: `Song ${n}`, artist: `Artist ${n}`, thumbnailUrl: null, durationSeconds: 180 + n,
  requestedBy: `viewer${n}`, requestedAt: new Date(T0 - n * 60_000).toISOString(), ...extra,
});
const state = (extra = {}) => ({
  queue: [], currentSong: null, isPlaying: false, volume: 80, streamMuted: false, positionSeconds: 0, history: [], ...extra,
});

function music(extra = {}) {
  const s = state(extra.state);
  delete extra.state;
  return {
    init_music_state: s, get_music_state: s, get_music_history: s.history, get_music_overlay_url: 'http://localhost:9876/music',
    is_spotify_connected: false, add_song_to_queue: song(9), reorder_queue: s, remove_song_from_queue: s, clear_queue: s,
    skip_song: s, toggle_playback: s, set_music_volume: s, toggle_stream_mute: s,
    ...extra,
  };
}
const argsOf = async (app, cmd) => (await app.calls(cmd)).map((c) => c.args);

describe('Music Queue view: YouTube', () => {
  test('adding: a blank address is not sent, one with spaces is sent as typed; a refusal survives the refreshes', async () => {
    let refuse = false;
    const app = await h.open({
      path: '/music', clock: T0,
      answers: music({ add_song_to_queue: () => (refuse ? { reject: 'This song is already in the queue' } : song(9)) }),
    });
    await app.waitForCall('init_music_state');
    const field = app.page.getByPlaceholder('Paste YouTube URL...');
    const add = app.page.getByTestId('add-song').getByRole('button', { name: 'Add' });
    await field.fill('   ');
    assert.equal(await add.isDisabled(), true);
    await field.press('Enter');
    await field.fill('  https://youtu.be/abc  ');
    await field.press('Enter');
    await app.waitForCall('get_music_state');
    assert.deepEqual(await argsOf(app, 'add_song_to_queue'), [{ url: '  https://youtu.be/abc  ', requestedBy: 'Streamer' }]);
    const names = (await app.names()).filter((n) => n.endsWith('_music_state') || n === 'add_song_to_queue');
    assert.deepEqual(names, ['init_music_state', 'add_song_to_queue', 'get_music_state']);
    assert.equal(await field.inputValue(), '');

    refuse = true;
    await field.fill('https://youtu.be/abc');
    await add.click();
    const error = app.page.getByTestId('music-error');
    await error.getByText('This song is already in the queue').waitFor();
    assert.equal(await field.inputValue(), 'https://youtu.be/abc');
    await app.page.clock.runFor(4000);
    await app.waitForCall('get_music_state', 3);
    assert.equal(await error.innerText(), 'This song is already in the queue');
    assert.equal((await app.calls('init_music_state')).length, 1);
  });

  test('drag and drop: row 3 onto row 1 moves it to index 0; a row onto itself sends nothing', async () => {
    const queue = [song(1), song(2), song(3)];
    const app = await h.open({ path: '/music', answers: music({ state: { queue } }) });
    const rows = app.page.getByTestId('queue').locator('.music-row');
    await rows.nth(2).waitFor();
    assert.equal(await app.page.getByTestId('queue').locator('h2').innerText(), 'Queue (3)'.toUpperCase());
    await rows.nth(1).dragTo(rows.nth(1));
    await rows.nth(2).dragTo(rows.nth(0));
    await app.waitForCall('reorder_queue');
    assert.deepEqual(await argsOf(app, 'reorder_queue'), [{ songId: 's3', newIndex: 0 }]);
    assert.match(await rows.nth(0).innerText(), /1\s*Song 1\s*Artist 1 • 3:01\s*viewer1/);
    await rows.nth(1).getByRole('button', { name: 'Remove Song 2' }).click();
    await app.page.getByTestId('queue').getByRole('button', { name: 'Clear' }).click();
    await app.waitForCall('clear_queue');
    assert.deepEqual(await argsOf(app, 'remove_song_from_queue'), [{ songId: 's2' }]);
  });

  test('now playing: volume, mute, history of 25 shows the newest 20; outside and missing thumbnails are placeholders; texts stay text', async () => {
    let muted = false;
    const history = Array.from({ length: 25 }, (_, i) => song(100 + i, { requestedAt: new Date(T0 - (24 - i) * 3_600_000).toISOString() }));
    const current = song(7, { title: '<img src=x onerror="window.__x=1">', thumbnailUrl: OUTSIDE, requestedBy: '<b>viewer</b>' });
    const playing = () => state({ currentSong: current, isPlaying: true, streamMuted: muted, history, queue: [song(1)] });
    const app = await h.open({
      path: '/music', clock: T0,
      answers: music({
        init_music_state: playing, get_music_state: playing, get_music_history: history,
        set_music_volume: (a) => ({ ...playing(), volume: a.volume }),
        toggle_stream_mute: () => { muted = !muted; return playing(); },
      }),
    });
    const now = app.page.getByTestId('now-playing');
    await now.getByText('<img src=x onerror="window.__x=1">').waitFor();
    await now.getByText('Playing in OBS overlay').waitFor();
    assert.match(await now.innerText(), /3:07 • Requested by <b>viewer<\/b>/);
    assert.equal(await app.page.evaluate(() => window.__x), undefined);
    await now.getByTestId('art-placeholder').waitFor();
    assert.equal(await now.locator('img').count(), 0);
    assert.ok(app.blocked.includes(OUTSIDE), JSON.stringify(app.blocked));
    await app.page.getByTestId('queue').getByTestId('art-placeholder').waitFor();

    const shown = app.page.getByTestId('history').locator('[data-history]');
    assert.deepEqual(await shown.evaluateAll((e) => e.map((x) => x.dataset.history)), Array.from({ length: 20 }, (_, i) => `s${124 - i}`));
    assert.match(await shown.first().innerText(), /viewer124 • 0m ago/);
    assert.match(await shown.nth(1).innerText(), /viewer123 • 1h ago/);

    const slider = now.getByTestId('volume').locator('input[type=range]');
    await slider.fill('55');
    await app.waitForCall('set_music_volume');
    assert.deepEqual(await argsOf(app, 'set_music_volume'), [{ volume: 55 }]);
    await now.getByRole('button', { name: "Mute stream audio (viewers won't hear)" }).click();
    await now.getByRole('button', { name: 'Unmute stream audio' }).waitFor();
    assert.equal(await slider.isDisabled(), true);
    mkdirSync(OUTPUT_DIR, { recursive: true });
    await app.page.screenshot({ path: join(OUTPUT_DIR, 'music-view.png') });
  });

  test('copy buttons put the exact overlay addresses on the clipboard', async () => {
    const app = await h.open({ path: '/music', permissions: ['clipboard-read', 'clipboard-write'], answers: music() });
    const panel = app.page.getByTestId('overlay-panel');
    await panel.getByText('http://localhost:9876/music?mode=info').waitFor();
    for (const [button, text] of [['Copy OBS Video address', 'http://localhost:9876/music'], ['Copy Info Only address', 'http://localhost:9876/music?mode=info']]) {
      await panel.getByRole('button', { name: button }).click();
      await app.page.waitForFunction((t) => navigator.clipboard.readText().then((got) => got === t), text);
    }
  });
});

describe('Music Queue view: refresh timers and Spotify', () => {
  test('init once, the state every 2 s on YouTube, Spotify every 5 s, next refreshes after 500 ms', async () => {
    const track = {
      isPlaying: true, trackName: 'Night Drive', artistName: 'Synth <Band>', albumName: 'Roads', albumArtUrl: 'https://i.scdn.co/image/a',
      durationMs: 200_000, progressMs: 50_000, trackUrl: 'https://open.spotify.com/track/1',
    };
    let plain = false;
    const app = await h.open({
      path: '/music', clock: T0,
      answers: music({
        is_spotify_connected: true,
        get_spotify_now_playing: () => (plain ? { ...track, trackUrl: 'http://open.spotify.com/track/1', isPlaying: false } : track),
        get_spotify_queue: Array.from({ length: 12 }, (_, i) => ({ trackName: `T${i}`, artistName: 'A', albumArtUrl: null, durationMs: 61_999, trackUrl: '' })),
        spotify_next: null, spotify_play: null, spotify_pause: null, spotify_previous: null,
      }),
    });
    await app.waitForCall('is_spotify_connected');
    const count = async (cmd) => (await app.calls(cmd)).length;
    await app.page.clock.runFor(6000);
    await app.waitForCall('get_music_state', 3);
    assert.equal(await count('init_music_state'), 1);
    assert.equal(await count('get_spotify_now_playing'), 0);

    await app.page.getByRole('button', { name: 'Spotify', exact: true }).click();
    await app.waitForCall('get_spotify_queue');
    const face = app.page.getByTestId('spotify-now');
    await face.getByText('Synth <Band>').waitFor();
    await face.getByText('0:50').waitFor();
    await face.getByText('3:20').waitFor();
    const link = face.getByRole('link', { name: /Open in Spotify/ });
    assert.equal(await link.getAttribute('href'), 'https://open.spotify.com/track/1');
    assert.equal(await link.getAttribute('target'), '_blank');
    assert.equal(await app.page.getByTestId('spotify-queue').locator('[data-track]').count(), 10);
    assert.equal(await app.page.getByTestId('spotify-queue').locator('h2').innerText(), 'UP NEXT (12)');
    assert.match(await app.page.getByTestId('spotify-info').innerText(), /Status: Connected/);
    const stateCalls = await count('get_music_state');
    await app.page.clock.runFor(5000);
    await app.waitForCall('get_spotify_now_playing', 2);
    await app.page.clock.runFor(5000);
    await app.waitForCall('get_spotify_now_playing', 3);
    assert.equal(await count('get_music_state'), stateCalls);

    await face.getByRole('button', { name: 'Next' }).click();
    await app.waitForCall('spotify_next');
    await app.page.clock.runFor(400);
    assert.equal(await count('get_spotify_now_playing'), 3);
    plain = true;
    await app.page.clock.runFor(100);
    await app.waitForCall('get_spotify_now_playing', 4);
    await face.getByRole('button', { name: 'Play' }).waitFor();
    assert.equal(await face.getByRole('link').count(), 0);
    await face.getByRole('button', { name: 'Play' }).click();
    await app.waitForCall('get_spotify_now_playing', 5);
    await face.getByTestId('art-placeholder').waitFor();

    await app.page.getByRole('button', { name: 'YouTube', exact: true }).click();
    await app.page.clock.runFor(2000);
    await app.waitForCall('get_music_state', stateCalls + 1);
    assert.equal(await count('init_music_state'), 1);
  });

  test('Spotify not connected: the connect card leads to Settings and nothing is polled', async () => {
    const app = await h.open({ path: '/music', clock: T0, answers: music({ is_spotify_connected: { reject: 'no store' } }) });
    await app.waitForCall('is_spotify_connected');
    await app.page.getByRole('button', { name: 'Spotify', exact: true }).click();
    const card = app.page.getByTestId('spotify-connect');
    await card.getByText("Connect your Spotify account in Settings to see what's playing").waitFor();
    assert.match(await app.page.getByTestId('spotify-info').innerText(), /Status: Not connected/);
    await app.page.clock.runFor(6000);
    assert.equal((await app.calls('get_spotify_now_playing')).length, 0);
    await card.getByRole('button', { name: 'Go to Settings' }).click();
    await app.page.waitForURL('**/settings');
  });
});
