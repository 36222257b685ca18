// The chat pop-out as a second real window: chat lines come from the fake Twitch
// chat service through the product's own start-up (saved sign-in, fake Helix),
// the pop-out is reached through its WebDriver window handle.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { bridge, freshHome, saveScreenshot, start, startFake } from './harness.mjs';

describe('the chat pop-out in a real window', () => {
  const { home, env, remove } = freshHome();
  let driver;
  let stop;
  let helix;
  let irc;

  before(async () => {
    helix = await startFake('fake_twitch');
    irc = await startFake('fake_twitch_irc');
    const data = join(home, '.local/share/corvane');
    mkdirSync(data, { recursive: true });
    writeFileSync(join(data, 'settings.json'),
      JSON.stringify({ twitch: { access_token: 'tok', user_id: '1', user_name: 'Amy' } }));
    ({ driver, stop } = await start({
      app: 'corvane-e2e',
      env: { ...env, SSL_CERT_FILE: irc.urls.ca_file },
      args: ['--endpoint', `twitch_auth=${helix.urls.auth}`, '--endpoint', `twitch_helix=${helix.urls.helix}`,
        '--endpoint', `twitch_irc=${irc.urls.irc}`],
    }));
  });

  after(async () => {
    await stop?.();
    await irc?.stop();
    await helix?.stop();
    remove();
  });

  // One chat line from a viewer, as the chat service sends it to every connection.
  const say = (name, text) =>
    irc.child.stdin.write(`@display-name=${name};color=#1E90FF :${name.toLowerCase()}!${name.toLowerCase()}@x.tmi.twitch.tv ` +
      `PRIVMSG #amy :${text}\n`);
  const invoke = (cmd) => bridge(driver, `(api) => api.invoke(${JSON.stringify(cmd)}, {})`);
  const shownLines = async () =>
    Promise.all((await driver.findElements(By.css('.chat-popout .chat-line'))).map((e) => e.getText()));
  const hasFocus = () => driver.executeScript('return document.hasFocus()');

  test('a stored line and then a new one show in the pop-out; a second call focuses it', { timeout: 90000 }, async () => {
    // The start-up restores the saved sign-in and connects chat.
    await driver.wait(async () => (await invoke('get_chat_status')).ok?.connected === true, 30000, 'chat never connected');
    say('Bob', 'stored <b>before</b> the window');
    await driver.wait(async () => (await invoke('get_chat_messages')).ok?.length === 1, 10000, 'the line was not stored');

    const main = await driver.getWindowHandle();
    assert.deepEqual(await invoke('open_chat_popout'), { ok: null });
    let handles = [];
    await driver.wait(async () => (handles = await driver.getAllWindowHandles()).length === 2, 10000, 'no pop-out window');
    const popout = handles.find((h) => h !== main);
    await driver.switchTo().window(popout);
    assert.match(await driver.getCurrentUrl(), /\/chat-popout$/);
    await driver.wait(async () => (await shownLines()).length === 1, 10000, 'the stored line is not shown');
    assert.deepEqual(await shownLines(), ['Bob: stored <b>before</b> the window']);

    say('Cleo', 'new while it is open');
    await driver.wait(async () => (await shownLines()).length === 2, 10000, 'the new line is not shown');
    assert.deepEqual(await shownLines(), ['Bob: stored <b>before</b> the window', 'Cleo: new while it is open']);

    await saveScreenshot(driver, 'chat-popout-real-window');

    // Back in the main window, a second call brings the open pop-out forward.
    await driver.switchTo().window(main);
    await driver.wait(hasFocus, 10000, 'the main window never had the focus');
    assert.deepEqual(await invoke('open_chat_popout'), { ok: null });
    await driver.wait(async () => !(await hasFocus()), 10000, 'the focus stayed in the main window');
    assert.deepEqual((await driver.getAllWindowHandles()).sort(), [main, popout].sort());
    await driver.switchTo().window(popout);
    assert.deepEqual(await shownLines(), ['Bob: stored <b>before</b> the window', 'Cleo: new while it is open']);
  });
});
