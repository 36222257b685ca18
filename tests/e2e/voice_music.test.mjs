// The Voice Control and Music Queue views in the real window against the real
// back end, in a fresh home: no model downloaded, an empty song queue, no
// Spotify. Saves the views as pictures for people to look at.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { By, until } from 'selenium-webdriver';
import { freshHome, saveScreenshot, start } from './harness.mjs';

describe('Voice Control and Music Queue in the real window', () => {
  const { env, remove } = freshHome();
  let driver;
  let stop;

  before(async () => {
    ({ driver, stop } = await start({ app: 'corvane-e2e', env }));
    await driver.wait(until.elementLocated(By.css('h1.view-title')), 15000);
  });

  after(async () => {
    await stop?.();
    remove();
  });

  const open = async (label, heading) => {
    await driver.findElement(By.xpath(`//a[contains(@class,"nav-item")][normalize-space()="${label}"]`)).click();
    await driver.wait(until.elementLocated(By.xpath(`//h1[normalize-space()="${heading}"]`)), 10000);
  };
  const text = (css) => driver.findElement(By.css(css)).getText();
  const scrollContent = (y) => driver.executeScript('document.querySelector("main.content").scrollTo(0, arguments[0])', y);

  test('/voice offers the CPU model, lists the microphone line and the subtitle controls', async () => {
    await open('Voice Control', 'Voice & AI');
    const card = await driver.wait(until.elementLocated(By.css('[data-testid=model-card]')), 10000);
    await driver.wait(async () => (await card.getText()).includes('We recommend Base EN (~140 MB) — fast on CPU'), 10000);
    assert.match(await card.getText(), /Download Recommended Model — Base EN \(~140 MB\)/);
    assert.match(await text('[data-testid=microphone]'), /Transcribing on CPU \(slow — GPU off\)/);
    assert.equal(await text('[data-testid=subtitle-url]'), 'http://localhost:9876/subtitles?style=default');
    const select = await driver.findElement(By.css('select[aria-label="Subtitle model"]'));
    assert.equal(await select.isEnabled(), false);
    await saveScreenshot(driver, 'voice-top');
    await scrollContent(100000);
    await saveScreenshot(driver, 'voice-bottom');

    // The command dialog with its selects and the brightness number field.
    await driver.findElement(By.xpath('//*[@data-testid="voice-commands"]//button[normalize-space()="Add"]')).click();
    const dialog = await driver.wait(until.elementLocated(By.css('[role=dialog]')), 5000);
    assert.match(await dialog.getText(), /⚠️ Connect to OBS to see your actual scenes/);
    await saveScreenshot(driver, 'voice-dialog-scene');
    await driver.findElement(By.css('#voice-action-type option[value="hue_control"]')).click();
    await driver.wait(until.elementLocated(By.css('input[aria-label="Brightness %"][type=number]')), 5000);
    await saveScreenshot(driver, 'voice-dialog-lights');
    await dialog.findElement(By.xpath('.//button[normalize-space()="Cancel"]')).click();
    await driver.wait(async () => (await driver.findElements(By.css('[role=dialog]'))).length === 0, 5000);
  });

  test('/music shows the overlay addresses and the empty queue; the Spotify face asks to connect', async () => {
    await open('Music Queue', 'Music Queue');
    const panel = await driver.wait(until.elementLocated(By.css('[data-testid=overlay-panel]')), 10000);
    // The addresses sit in clipped boxes, whose text this driver's getText leaves out.
    const panelText = () => driver.executeScript('return arguments[0].textContent', panel);
    await driver.wait(async () => (await panelText()).includes('/music?mode=info'), 10000);
    assert.match(await panelText(), /OBS Video:http:\/\/localhost:9876\/music\s*Info Only:http:\/\/localhost:9876\/music\?mode=info/);
    assert.match(await text('[data-testid=queue]'), /Queue is empty/);
    assert.match(await text('[data-testid=history]'), /No history yet/);
    await saveScreenshot(driver, 'music-youtube');
    await driver.findElement(By.xpath('//button[normalize-space()="Spotify"]')).click();
    const connect = await driver.wait(until.elementLocated(By.css('[data-testid=spotify-connect]')), 10000);
    assert.match(await connect.getText(), /Connect your Spotify account in Settings/);
    await saveScreenshot(driver, 'music-spotify');
  });
});
