import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

describe('help', () => {
  test('search groups the matches in category order', async () => {
    const app = await h.open({ path: '/help' });
    const search = app.page.getByPlaceholder('Search features...');
    const groups = () => app.page.locator('.help-group').evaluateAll((els) => els.map((e) => e.dataset.category));
    const headings = () => app.page.locator('.help-group-heading').allTextContents();
    assert.deepEqual(await groups(), ['Main', 'Streaming', 'Twitch', 'Media', 'Interactive', 'Tools']);
    assert.deepEqual(await headings(), ['Streaming', 'Twitch', 'Media', 'Interactive', 'Tools']);
    assert.equal(await app.page.locator('.help-card').count(), 15);
    await search.fill('TWITCH');
    assert.deepEqual(await groups(), ['Twitch']);
    assert.deepEqual(await app.page.locator('.help-card-name').allTextContents(), ['Channel Points', 'Chat', 'Chat Commands', 'Smart Raid']);
    await search.fill('ruru');
    assert.deepEqual(await app.page.locator('.help-card-name').allTextContents(), ['Games']);
    await search.fill('<b>nothing</b>');
    assert.equal(await app.page.locator('.help-group').count(), 0);
    assert.equal(await app.page.locator('.help-empty').innerText(), 'No features match "<b>nothing</b>"');
  });
});

describe('dictation overlay page', () => {
  const look = (app) => app.page.evaluate(() => ({
    cls: document.getElementById('container').className,
    text: document.getElementById('status').textContent,
    color: getComputedStyle(document.getElementById('status')).color,
  }));

  test('follows the dictation events', async () => {
    const app = await h.open({ path: '/dictation-overlay.html', clock: Date.parse('2026-01-01T12:00:00Z') });
    await app.waitForListener('dictation-error');
    assert.deepEqual(await look(app), { cls: 'container recording', text: 'Recording...', color: 'rgb(239, 68, 68)' });
    await app.emit('dictation-processing');
    assert.deepEqual(await look(app), { cls: 'container processing', text: 'Processing...', color: 'rgb(139, 92, 246)' });
    await app.emit('dictation-result');
    assert.equal((await look(app)).text, 'Done!');
    await app.page.clock.runFor(500);
    assert.match((await look(app)).cls, /hidden/);
  });

  test('an error right after the start keeps the red look until it hides', async () => {
    const app = await h.open({ path: '/dictation-overlay.html', clock: Date.parse('2026-01-01T12:00:00Z') });
    await app.waitForListener('dictation-error');
    await app.emit('dictation-started');
    await app.emit('dictation-error');
    await app.page.clock.runFor(999);
    assert.deepEqual(await look(app), { cls: 'container recording', text: 'Error', color: 'rgb(239, 68, 68)' });
    await app.page.clock.runFor(1);
    assert.match((await look(app)).cls, /hidden/);
  });
});
