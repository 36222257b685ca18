// The mouse-tracker page against the real mouse-tracker server with a
// scripted cursor: the status line, settings with zero or empty values,
// following at once without smoothing, the marker's look.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { WATCH_FIXTURE, recordFetches, startHarness, until } from './harness.mjs';

let h;
before(async () => { h = await startHarness({ fixture: WATCH_FIXTURE, args: ['--server', 'mouse'] }); });
after(() => h?.close());

const status = (p) => p.text('#debug');

// An init script: window.__painted counts the page's animation frames.
function countFrames() {
  window.__painted = 0;
  const raf = window.requestAnimationFrame;
  window.requestAnimationFrame = (paint) => raf((t) => { window.__painted += 1; paint(t); });
}
// The page, closed when the test ends: one left open would go on polling and
// painting beside the next test's page. Its first animation frame is waited
// for apart: under load the browser starts painting seconds after the page's
// timers and fetches run (up to 7 s at load 100 on two cores), so that limit
// is only a hang check; after it the usual limits hold.
async function open(t) {
  const p = await h.open('/mouse-tracker', { init: [recordFetches, countFrames] });
  t.after(() => p.page.close());
  await explained(p, () => p.page.evaluate(() => window.__painted > 0), 'the first frame', 60000);
  return p;
}

// until(), and a time-out tells what the page showed, how many frames it
// painted and how many positions it read (a page that stopped painting apart
// from a server that stopped answering) and what the browser says of itself.
async function explained(p, check, what, limit) {
  try {
    return await until(check, what, limit);
  } catch (e) {
    const seen = await p.page.evaluate(() => [window.__painted, window.__answered['/api/mouse-position'] ?? 0]);
    throw new Error(`${e.message}: the status line ${JSON.stringify(await status(p))}, ${seen[0]} frames, `
      + `${seen[1]} positions read; ${await p.diagnose()}`);
  }
}
const statusUntil = (p, ok, what, limit) => explained(p, async () => ok(await status(p)), what, limit);
const marker = (p) => p.page.evaluate(() => {
  const c = document.getElementById('cursor'), r = document.getElementById('cursorRing');
  return { width: c.style.width, border: c.style.border, display: c.style.display, ring: r.style.width,
    shadow: c.style.boxShadow, radius: document.getElementById('viewport').style.borderRadius };
});

test('mouse tracker: status line, following, settings fallbacks and the marker', async (t) => {
  await h.feed({ settings: { smooth_follow: false } });
  await h.feed({ cursor: { x: 100, y: 200 } });
  const p = await open(t);
  await statusUntil(p, (s) => s === '🖱️ Mouse: (100, 200) | Zoom: 2x | Visible: 960x540', 'the status line');
  assert.deepEqual(await marker(p), { width: '24px', border: '3px solid rgb(139, 92, 246)', display: 'block', ring: '36px',
    shadow: 'rgba(139, 92, 246, 0.5) 0px 0px 20px, rgba(139, 92, 246, 0.25) 0px 0px 40px', radius: '0px' });

  // Without smoothing each new position shows as it is.
  await h.feed({ cursor: { x: 1500, y: 900 } });
  await statusUntil(p, (s) => s.startsWith('🖱️ Mouse: (1500, 900)'), 'the new position');

  // The new look is taken (settings poll every 3 s) and the zoom stays. A zoom out of its
  // range or an empty colour is refused where it is kept, so the page never sees one.
  await h.feed({ settings: { smooth_follow: false, cursor_size: 30, border_radius: 12 } });
  await until(async () => (await marker(p)).width === '30px', 'the new settings', 10000);
  assert.deepEqual(await marker(p), { width: '30px', border: '3px solid rgb(139, 92, 246)', display: 'block', ring: '45px',
    shadow: 'rgba(139, 92, 246, 0.5) 0px 0px 20px, rgba(139, 92, 246, 0.25) 0px 0px 40px', radius: '12px' });
  assert.match(await status(p), /Zoom: 2x \| Visible: 960x540$/);

  await h.feed({ settings: { smooth_follow: false, zoom_level: 4, show_cursor: false } });
  await statusUntil(p, (s) => s.endsWith('Zoom: 4x | Visible: 480x270'), 'zoom 4', 10000);
  assert.equal((await marker(p)).display, 'none');
  assert.deepEqual(p.logs.filter((l) => l.startsWith('pageerror')), []);
});

test('mouse tracker: smoothing moves part of the way', async (t) => {
  // The slowest speed kept, so the way takes seconds of frames: a loaded
  // machine's polls still see the marker between start and end.
  await h.feed({ settings: { smooth_follow: true, follow_speed: 0.05 } });
  await h.feed({ cursor: { x: 960, y: 540 } });
  const p = await open(t);
  await statusUntil(p, (s) => s.startsWith('🖱️ Mouse: (960, 540)'), 'the start');
  await h.feed({ cursor: { x: 1960, y: 540 } });
  // Somewhere between: the marker follows gradually, then arrives.
  await statusUntil(p, (s) => /Mouse: \((9[7-9]\d|1[0-8]\d\d|19[0-5]\d), 540\)/.test(s), 'part of the way');
  await statusUntil(p, (s) => s.startsWith('🖱️ Mouse: (1960, 540)'), 'the end', 30000);
});

test('mouse tracker: no new position request while one is unanswered', async (t) => {
  await h.feed({ settings: { smooth_follow: false } });
  await h.feed({ cursor: { x: 300, y: 400 } });
  const p = await open(t);
  const held = [];
  const position = (url) => url.pathname === '/api/mouse-position';
  await p.page.route(position, (route) => { held.push(route); });
  // Two settings polls later the position poll has ticked hundreds of times.
  const polls = p.requests('/api/mouse-tracker-settings');
  await until(() => p.requests('/api/mouse-tracker-settings') >= polls + 2, 'two more settings polls', 20000);
  assert.equal(held.length, 1);
  await h.feed({ cursor: { x: 700, y: 800 } });
  // Let through (unrouting passes on the held request), the poll goes on.
  await p.page.unroute(position);
  await statusUntil(p, (s) => s.startsWith('🖱️ Mouse: (700, 800)'), 'the position after the answer', 30000);
});
