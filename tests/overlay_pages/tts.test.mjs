// The TTS page with a recording speech synthesis: the enable button, the
// voice settings and their defaults, requests in turn, none spoken twice
// after the id set is pruned.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { MARKUP, drawn, recordFetches, startHarness, until } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h?.close());

const request = (id, extra = {}) => ({ id, user_name: 'user_' + id, text: 'say ' + id, reward_id: 'r', reward_title: 'TTS', cost: 100,
  queued_at: 1, ...extra });
const tts = (queue, settings = {}) => h.feed({ source: 'tts', value: { queue, settings: { voice_rate: 0.5, voice_pitch: 1, volume: 1, ...settings } } });

// Speech synthesis that records each utterance; the test ends them.
function speechStub() {
  const speech = { spoken: [], current: null };
  speech.end = () => { const u = speech.current; speech.current = null; u?.onend?.({}); };
  window.__speech = speech;
  Object.defineProperty(window, 'speechSynthesis', { configurable: true, value: {
    speak(u) { speech.spoken.push({ text: u.text, rate: u.rate, pitch: u.pitch, volume: u.volume }); speech.current = u; },
    cancel() {},
  } });
}
// The state answers without their settings (the page's defaults).
function withoutSettings() {
  const json = Response.prototype.json;
  Response.prototype.json = function () { return json.call(this).then((v) => { if (v) delete v.settings; return v; }); };
}

const spoken = (p) => p.page.evaluate(() => window.__speech.spoken.filter((s) => s.text !== ' '));
const card = (p) => p.page.evaluate(() => ({
  visible: document.getElementById('card').classList.contains('visible'),
  pulse: document.getElementById('icon').classList.contains('pulse'),
  name: document.getElementById('name').textContent, text: document.getElementById('text').textContent,
  button: !document.getElementById('enable').hidden,
}));
const answered = (p) => p.page.evaluate(() => window.__answered['/tts/state'] ?? 0);
async function poll(p) {
  const n = await answered(p);
  await p.page.clock.runFor(2000);
  await drawn(p.page, '/tts/state', n + 1);
}
const open = (init = []) => h.open('/tts', { clock: true, init: [recordFetches, speechStub, ...init] });

test('tts: a request before the click is shown, not spoken, not retried; a failed poll', async () => {
  await tts([request('a', { user_name: MARKUP, text: MARKUP })]);
  const p = await open();
  await drawn(p.page, '/tts/state', 1);
  assert.deepEqual(await card(p), { visible: true, pulse: true, name: '@' + MARKUP, text: MARKUP, button: true });
  assert.equal(await p.page.locator('#enable').textContent(), '🔊 Click to Enable TTS Audio');
  assert.equal(await p.page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(await spoken(p), []);
  // Done after 1 s unspoken, hidden 500 ms later.
  await p.page.clock.runFor(1000);
  assert.equal((await card(p)).pulse, false);
  await p.page.clock.runFor(499);
  assert.equal((await card(p)).visible, true);
  await p.page.clock.runFor(1);
  assert.equal((await card(p)).visible, false);

  await p.page.click('#enable');
  assert.equal((await card(p)).button, false);
  assert.deepEqual(await p.page.evaluate(() => window.__speech.spoken), [{ text: ' ', rate: 1, pitch: 1, volume: Math.fround(0.01) }]);
  await poll(p);
  assert.deepEqual(await spoken(p), []);
  assert.equal((await card(p)).visible, false);

  // A failed poll is logged.
  await p.page.context().setOffline(true);
  await p.page.clock.runFor(2000);
  await until(() => p.logs.some((l) => l.startsWith('[TTS Overlay] Failed to fetch state:')), 'the logged failure');
  await p.page.context().setOffline(false);
});

test('tts: rate 2 × voice_rate, pitch, volume and their defaults; two requests in turn', async () => {
  for (const [init, voice] of [[[], { rate: 1.5, pitch: 1.25, volume: 0 }], [[withoutSettings], { rate: 1, pitch: 1, volume: 1 }]]) {
    await tts([]);
    const p = await open(init);
    await drawn(p.page, '/tts/state', 1);
    await p.page.click('#enable');
    await tts([request('a'), request('b')], { voice_rate: 0.75, voice_pitch: 1.25, volume: 0 });
    await poll(p);
    assert.deepEqual(await spoken(p), [{ text: 'say a', ...voice }]);
    assert.deepEqual(await card(p), { visible: true, pulse: true, name: '@user_a', text: 'say a', button: false });
    // Still speaking: the next poll takes nothing.
    await poll(p);
    assert.equal((await spoken(p)).length, 1);
    await p.page.evaluate(() => window.__speech.end());
    assert.equal((await card(p)).pulse, false);
    // The second at the first poll after the first ended.
    await poll(p);
    assert.deepEqual((await spoken(p)).map((s) => s.text), ['say a', 'say b']);
    assert.equal((await card(p)).text, 'say b');
    await p.page.evaluate(() => window.__speech.end());
    await poll(p);
    assert.equal((await spoken(p)).length, 2);
    await p.page.context().close();
  }
});

test('tts: past 100 remembered ids, none still queued is spoken twice', async () => {
  await tts([]);
  const p = await open();
  await drawn(p.page, '/tts/state', 1);
  await p.page.click('#enable');
  const queue = Array.from({ length: 102 }, (_, i) => request('q' + i));
  await tts(queue);
  for (let i = 0; i < queue.length; i++) {
    await poll(p);
    await p.page.evaluate(() => window.__speech.end());
  }
  assert.equal((await spoken(p)).length, 102);
  // The 60 s prunes run while all 102 stay queued.
  await p.page.clock.runFor(120000);
  await p.settled('/tts/state');
  await poll(p);
  await poll(p);
  const texts = (await spoken(p)).map((s) => s.text);
  assert.equal(texts.length, 102);
  assert.equal(new Set(texts).size, 102);
  // Those no longer queued are forgotten; a new one is still spoken once.
  await tts([request('q101'), request('new')]);
  await poll(p);
  await p.page.evaluate(() => window.__speech.end());
  await p.page.clock.runFor(60000);
  await p.settled('/tts/state');
  await poll(p);
  assert.deepEqual((await spoken(p)).slice(102).map((s) => s.text), ['say new']);
});
