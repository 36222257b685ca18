import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { OUTPUT_DIR, startHarness } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const T0 = Date.parse('2026-01-01T12:00:00Z');

describe('Games hub', () => {
  test('the two cards in order, each opening its game', async () => {
    const app = await h.open({ path: '/games' });
    await app.page.getByRole('heading', { name: 'Stream Games' }).waitFor();
    assert.deepEqual(await app.page.locator('.hub-name').allInnerTexts(), ['Ruru Vudo', 'Chat Chess']);
    assert.equal(await app.page.locator('.hub-configure').count(), 2);
    mkdirSync(OUTPUT_DIR, { recursive: true });
    await app.page.screenshot({ path: join(OUTPUT_DIR, 'games-hub.png') });
    for (const [id, path] of [['word-rush', '/games/word-rush'], ['chess', '/games/chess']]) {
      await app.page.locator(`[data-game=${id}]`).click();
      await app.page.waitForURL(h.base + path);
      await app.page.getByRole('link', { name: 'Games' }).click();
      await app.page.waitForURL(h.base + '/games');
    }
  });
});

describe('Subtitles overlay', () => {
  const caption = (app) => app.page.getByTestId('subtitle-caption');

  test('styles: "mono" is green monospace, an unknown name the default look', async () => {
    for (const [style, color, font] of [['mono', 'rgb(0, 255, 0)', /SF Mono/], ['nope', 'rgb(255, 255, 255)', /Inter/], ['', 'rgb(255, 255, 255)', /Inter/]]) {
      const app = await h.open({ path: style ? `/subtitles?style=${style}` : '/subtitles' });
      await app.waitForListener('subtitle-text');
      await app.emit('subtitle-text', 'Hello <i>chat</i>');
      await caption(app).waitFor();
      assert.equal(await caption(app).innerText(), 'Hello <i>chat</i>');
      const look = await caption(app).evaluate((e) => { const s = getComputedStyle(e); return [s.color, s.fontFamily, s.backgroundColor]; });
      assert.equal(look[0], color, style);
      assert.match(look[1], font, style);
      assert.equal(look[2], style === 'mono' ? 'rgba(0, 0, 0, 0.85)' : 'rgba(0, 0, 0, 0.75)', style);
      assert.equal(await app.page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgba(0, 0, 0, 0)');
    }
  });

  test('two texts 4 s apart hide 6 s after the second; empty payloads change nothing; stop hides at once', async () => {
    const app = await h.open({ path: '/subtitles', clock: T0 });
    await app.waitForListener('subtitle-stopped');
    await app.emit('subtitle-text', 'first');
    await caption(app).getByText('first').waitFor();
    await app.page.clock.runFor(4000);
    await app.emit('dictation-result', 'second');
    await caption(app).getByText('second').waitFor();
    await app.emit('subtitle-text', '');
    await app.page.clock.runFor(5999);
    assert.equal(await caption(app).innerText(), 'second');
    await app.page.clock.runFor(1);
    await caption(app).waitFor({ state: 'detached' });
    await app.emit('subtitle-text', 'third');
    await caption(app).getByText('third').waitFor();
    mkdirSync(OUTPUT_DIR, { recursive: true });
    await app.page.screenshot({ path: join(OUTPUT_DIR, 'subtitles-overlay.png') });
    await app.emit('subtitle-stopped', null);
    await caption(app).waitFor({ state: 'detached' });
    await app.emit('subtitle-text', '');
    assert.equal(await caption(app).count(), 0);
  });
});
