// The Smart Raid and Timeline views in the real window against the real back end,
// with no outside service: the raid files are seeded in a fresh home, the timeline
// clock is the back end's own. Saves the views and the raid preferences as pictures.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { freshHome, saveScreenshot, start, viewSettled } from './harness.mjs';

const step = { timeout: 180000 };
const HOUR = 3600000;

function seedRaidFiles(dataDir) {
  mkdirSync(dataDir, { recursive: true });
  const at = (ms) => new Date(Date.now() - ms).toISOString().replace(/\.\d+Z$/, '+00:00');
  const record = (id, raidType, name, viewers, ago) =>
    ({ id, raidType, userId: id, displayName: name, profileImageUrl: '', viewerCount: viewers, timestamp: at(ago) });
  writeFileSync(join(dataDir, 'raid_history.json'), JSON.stringify({
    outgoing: [record('11', 'outgoing', 'CozyCorner', 1234, 2 * HOUR), record('12', 'outgoing', 'Night Owl', 56, 3 * 24 * HOUR)],
    incoming: [record('21', 'incoming', 'PixelPainter', 17, 10 * 60000)],
  }, null, 2));
  writeFileSync(join(dataDir, 'raid_preferences.json'), JSON.stringify({
    starred: [{ userId: '11', displayName: 'CozyCorner', login: 'cozycorner', profileImageUrl: '' }], excluded: [],
  }, null, 2));
}

describe('Smart Raid and Timeline in the real window', () => {
  const home = freshHome();
  const dataDir = join(home.env.XDG_DATA_HOME, 'corvane');
  let driver;
  let stop;

  before(async () => {
    seedRaidFiles(dataDir);
    ({ driver, stop } = await start({ app: 'corvane-e2e', env: home.env }));
  }, { timeout: 90000 });

  after(async () => {
    await stop?.();
    home.remove();
  }, { timeout: 30000 });

  const textOf = (selector) => driver.executeScript(
    'const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', selector);
  const waitForText = (selector, pattern, what) => driver.wait(async () => pattern.test((await textOf(selector)) ?? ''), 15000, what);
  // Views re-render while they load: an element is looked up again until the click lands.
  const click = (xpath, what) => driver.wait(async () => {
    try {
      const e = await driver.findElement(By.xpath(xpath));
      await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', e);
      await e.click();
      return true;
    } catch (err) {
      if (['NoSuchElementError', 'StaleElementReferenceError', 'ElementNotInteractableError'].includes(err.name)) return false;
      throw err;
    }
  }, 10000, `could not click ${what}`);
  const button = (text, within = '') => click(`${within}//button[normalize-space(.)='${text}']`, text);
  const goTo = async (label, title) => {
    await click(`//a[contains(@class, 'nav-item')][normalize-space(.)='${label}']`, label);
    await waitForText('h1.view-title', new RegExp(`^${title}$`), `${title} did not open`);
  };
  const picture = async (name) => {
    await viewSettled(driver);
    await saveScreenshot(driver, name);
  };
  const typeInto = async (selector, text) => {
    const field = await driver.findElement(By.css(selector));
    await field.clear();
    await field.sendKeys(text);
  };

  test('Smart Raid: the seeded history and stars, the notice while signed out, preferences saved by the back end', step, async () => {
    await goTo('Smart Raid', 'Smart Raid');
    await waitForText('[data-testid="connection-notice"] .connection-notice-title', /^Twitch Not Connected$/, 'no notice while signed out');
    await waitForText('[data-testid="raid-history"]', /Raided CozyCorner\s*1,234 viewers • 2h ago[\s\S]*Raided Night Owl\s*56 viewers • 3d ago/, 'history not shown');
    assert.match(await textOf('[data-testid="raid-candidates"]'), /Starred\s*1/);
    await picture('raid-view');

    await button('Incoming (1)');
    await waitForText('[data-testid="raid-history"]', /Raid from PixelPainter\s*17 viewers • 1\d?m ago\s*← In/, 'incoming not shown');
    await click("//button[@role='tab'][starts-with(normalize-space(.), 'Starred')]", 'Starred');
    await waitForText('[data-testid="raid-candidates"]', /CozyCorner\s*@cozycorner/, 'starred row not shown');
    await picture('raid-starred');

    await click("//button[@aria-label='Matching Preferences']", 'Matching Preferences');
    await waitForText('[role="dialog"] .modal-title', /^Matching Preferences$/, 'dialog did not open');
    await typeInto('[role="dialog"] input[aria-label="Max"]', '500');
    await typeInto('[role="dialog"] input[placeholder="chill stream, hangout..."]', 'chill stream, hangout');
    await button('Similar Content', "//*[@role='dialog']");
    const file = join(dataDir, 'raid_matching_prefs.json');
    await driver.wait(() => {
      try {
        const p = JSON.parse(readFileSync(file, 'utf8'));
        return p.priorityPreset === 'similar' && p.viewerMax === 500 && p.titleIncludePatterns.length === 2;
      } catch { return false; }
    }, 10000, 'the preferences did not reach raid_matching_prefs.json');
    assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')).titleIncludePatterns, ['chill stream', 'hangout']);
    await picture('raid-preferences');
    await click("//*[@role='dialog']//button[@aria-label='Close']", 'Close');
  });

  test('Timeline: a section added and the clock started; leaving and coming back keeps it running', step, async () => {
    await goTo('Timeline', 'Stream Timeline');
    await button('Add Section', "//*[@data-testid='sections-card']");
    await typeInto('[role="dialog"] input[aria-label="Section Name"]', 'Just Chatting');
    await typeInto('[role="dialog"] input[aria-label="Subtitle"]', 'Say hello');
    await button('Add Section', "//*[@role='dialog']");
    await waitForText('[data-testid="sections-card"]', /Just Chatting/, 'the section was not added');
    await button('Start', "//*[contains(@class, 'tl-head')]");
    await waitForText('.tl-head', /Pause/, 'the clock did not start');
    await waitForText('[data-testid="elapsed"]', /^0:0[1-9]/, 'the clock does not count');
    await picture('timeline-view');

    // Loading the stored timeline again would stop the clock; the second visit only reads it.
    await goTo('Dashboard', 'Dashboard');
    await goTo('Timeline', 'Stream Timeline');
    await waitForText('.tl-head', /Pause/, 'the clock stopped after a second visit');
    await waitForText('[data-testid="clock-card"]', /Running/, 'not running');
    await click("//button[@aria-label='Settings']", 'Settings');
    await waitForText('[data-testid="timeline-settings"]', /Theme/, 'settings not shown');
    await picture('timeline-settings');
  });
});
