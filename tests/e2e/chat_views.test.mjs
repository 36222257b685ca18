// The Chat and Chat Commands views in the real window against the real back
// end (a throw-away home, no outside service): chat lines handed to the page's
// listeners are drawn as text, a settings change reaches the stored chat
// settings, a command added in the dialog is stored with its "!". Saves the
// views and their dialogs as pictures. The overlay server takes its fixed
// port, so this runs in the suite's network namespace.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { bridge, freshHome, pageActions, saveScreenshot, start } from './harness.mjs';

describe('chat views in the real window', () => {
  const { env, remove } = freshHome();
  let driver;
  let stop;

  before(async () => {
    ({ driver, stop } = await start({ app: 'corvane-e2e', env }));
  });

  after(async () => {
    await stop?.();
    remove();
  });

  const { retrying, textOf, click, goTo } = pageActions(() => driver);
  const count = (selector) => driver.executeScript('return document.querySelectorAll(arguments[0]).length;', selector);
  const waitFor = (check, what, ms = 10000) => driver.wait(check, ms, what);
  const button = (text, scope = '') => By.xpath(`${scope}//button[normalize-space(.)='${text}']`);
  const typeInto = async (selector, text) => {
    await retrying(async () => {
      const field = await driver.findElement(By.css(selector));
      await field.clear();
      await field.sendKeys(text);
    }, `type into ${selector}`);
  };

  test('the Chat view draws handed lines as text and saves a settings change', async () => {
    await goTo('Chat', 'Live Chat', '.chat-title');
    await waitFor(async () => /^http:\/\/localhost:\d+\//.test((await textOf('.chat-url')) ?? ''), 'no overlay address');
    const lines = [
      ['amy', 'hello chat!', '#1E90FF', 'twitch'],
      ['StreamFan42', 'that play was incredible, clip it', '#FF7F50', 'twitch'],
      ['yt_viewer', 'watching from YouTube 👋', '', 'youtube'],
      ['mallory', '<img src=x onerror=alert(1)>', 'red;background:url(http://x)', 'twitch'],
      ['bo', 'a longer line that has to wrap inside the feed because it keeps on going well past the width of the column it sits in', '#9ACD32', 'twitch'],
    ];
    // Handed again until drawn: the view's listener may not be registered yet, and a line is shown once per id.
    await waitFor(async () => {
      await driver.executeScript(`
        arguments[0].forEach(([username, message, color, platform], i) => window.__CORVANE__.__deliver('chat-message',
          { id: 'm' + i, platform, username, message, color, timestamp: new Date().toISOString(), badges: [] }));`, lines);
      return (await count('[data-testid=chat-row]')) === lines.length;
    }, 'the lines were not drawn');
    assert.equal(await count('[data-testid=chat-list] img'), 0);
    assert.equal(await textOf('[data-testid=chat-row]:nth-child(4) .chat-message'), '<img src=x onerror=alert(1)>');
    assert.equal(await textOf('[data-testid=stat-chatters]'), '5');
    assert.equal(await textOf('[data-testid=state-Twitch]'), 'Disconnected');
    assert.equal(await textOf('[data-testid=state-YouTube]'), 'Not setup');
    await saveScreenshot(driver, 'chat-view');

    await click(button('Settings', "//div[contains(@class, 'chat-feed-head')]"), 'Settings');
    await waitFor(async () => (await count('[data-testid=chat-settings]')) === 1, 'no settings dialog');
    // Chat bubbles stay off: they open a window of their own.
    const switches = await driver.findElements(By.css('[data-testid=chat-settings] [role=switch]'));
    await switches[1].click();  // Show Timestamps: on by default, now off
    await waitFor(async () => (await bridge(driver, '(api) => api.invoke("get_chat_settings", {})')).ok?.show_timestamps === false,
      'the change was not stored');
    const stored = (await bridge(driver, '(api) => api.invoke("get_chat_settings", {})')).ok;
    assert.equal(stored.font_size, 14);
    assert.equal(stored.max_messages, 100);
    await saveScreenshot(driver, 'chat-settings');
    await click(button('Done'), 'Done');
    await waitFor(async () => (await count('[data-testid=chat-settings]')) === 0, 'the dialog stayed');
    assert.equal(await count('.chat-time'), 0);
  });

  test('the Chat Commands view stores a new command with its "!" and lists it', async () => {
    await goTo('Chat Commands', 'Chat Commands');
    await waitFor(async () => (await textOf('[data-testid=your-commands]'))?.includes('No commands yet'), 'the empty list did not show');
    await click(button('Add Command'), 'Add Command');
    await typeInto('[data-testid=command-dialog] input[placeholder="command"]', 'hello');
    await typeInto('[data-testid=command-dialog] textarea', 'Hi {user}, welcome to {channel}!');
    await typeInto('[data-testid=command-dialog] input[placeholder="What does this command do?"]', 'Greets a viewer');
    await saveScreenshot(driver, 'chat-commands-add');
    await click(button('Create Command', "//div[@data-testid='command-dialog']"), 'Create Command');
    await waitFor(async () => (await count('[data-testid=command-row]')) === 1, 'the command was not listed');
    const list = (await bridge(driver, '(api) => api.invoke("get_chat_commands", {})')).ok;
    assert.deepEqual(list.map((c) => [c.trigger, c.response, c.cooldown_seconds, c.user_cooldown_seconds]),
      [['!hello', 'Hi {user}, welcome to {channel}!', 5, 30]]);
    await click(By.css('[data-testid=command-row] button[title=Edit]'), 'Edit');
    await waitFor(async () => (await textOf('[data-testid=command-dialog] .modal-title')) === 'Edit Command', 'no edit dialog');
    await saveScreenshot(driver, 'chat-commands-edit');
    await click(button('Cancel'), 'Cancel');
    await waitFor(async () => (await count('[data-testid=command-dialog]')) === 0, 'the dialog stayed');
    await saveScreenshot(driver, 'chat-commands');
  });
});
