import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { bridge, start } from './harness.mjs';

let driver;
let stop;
let logged = '';  // what the app wrote: the navigation policy's refusals among it

before(async () => {
  ({ driver, stop } = await start({ output: (text) => { logged += text; } }));
});

after(async () => {
  await stop?.();
});


test('the page comes from the built-in assets and its bundle runs', async () => {
  assert.match(await driver.getCurrentUrl(), /^corvane:\/\/localhost\//);
  assert.equal(await driver.getTitle(), 'Framework test page');
  assert.equal(await driver.executeScript('return document.body.dataset.bundle'), 'ran');
});

test('invoke of a product command resolves with its reply', async () => {
  assert.deepEqual(await bridge(driver, '(api) => api.invoke("echo", { a: 1, b: ["x"] })'), { ok: { a: 1, b: ['x'] } });
});

test('an unknown command rejects with the not-found text', async () => {
  assert.deepEqual(await bridge(driver, '(api) => api.invoke("x")'), { err: 'Command x not found' });
});

test('a framework function outside the grant is refused', async () => {
  assert.deepEqual(await bridge(driver, '(api) => api.invoke("plugin:dialog|save", {})'), { err: 'dialog.save not allowed' });
});

test('an event emitted from C++ reaches a page listener', async () => {
  const got = await bridge(driver, `(api) => new Promise((resolve) => {
      api.listen('test-event', (e) => resolve(e)).then((id) =>
        api.invoke('emit_event', { event: 'test-event', payload: { n: 5 } }).then(() => id));
    })`);
  assert.equal(got.ok.event, 'test-event');
  assert.deepEqual(got.ok.payload, { n: 5 });
  assert.equal(typeof got.ok.id, 'number');
});

test("an event's payload reaches the page with its keys in the order they were written", async () => {
  const got = await bridge(driver, `(api) => new Promise((resolve) => {
      api.listen('test-event', (e) => resolve(Object.keys(e.payload))).then(() => api.invoke('emit_ordered_event', {}));
    })`);
  assert.deepEqual(got.ok, ['zeta', 'alpha', 'mid']);
});

test('a burst of events arrives whole and in order, in a few page tasks, before the reply sent after it', async () => {
  const got = await bridge(driver, `(api) => new Promise((resolve) => {
      const seen = [];
      let tasks = 0;
      let inTask = false;
      api.listen('burst', (e) => {
        seen.push(e.payload);
        // Events handed over in one script share one task: its microtasks run after all of them.
        if (!inTask) { inTask = true; tasks++; queueMicrotask(() => { inTask = false; }); }
      }).then(() => api.invoke('emit_burst', { event: 'burst', count: 2000 }))
        .then(() => resolve({ atReply: seen.length, inOrder: seen.every((n, i) => n === i), tasks }));
    })`);
  assert.equal(got.ok.atReply, 2000);
  assert.ok(got.ok.inOrder);
  assert.ok(got.ok.tasks < 200, `the events came in ${got.ok.tasks} page tasks`);
});

test('an event still reaches the listeners left after another of the same event is removed', async () => {
  const got = await bridge(driver, `async (api) => {
      const seen = [];
      const first = await api.listen('kept', () => seen.push('first'));
      await api.listen('kept', () => seen.push('second'));
      await api.unlisten('kept', first);
      await api.invoke('emit_event', { event: 'kept', payload: 1 });
      const third = await api.listen('later', () => seen.push('later'));
      await api.unlisten('later', third);
      await api.listen('later', () => seen.push('again'));
      await api.invoke('emit_event', { event: 'later', payload: 2 });
      return seen;
    }`);
  assert.deepEqual(got.ok, ['second', 'again']);
});

test('after a reload the new document gets the events it listens for', async () => {
  await bridge(driver, `(api) => api.listen('before-reload', () => {})`);
  await driver.navigate().refresh();
  await driver.wait(async () => driver.executeScript('return document.readyState === "complete" && !!window.__CORVANE__'), 10000);
  const got = await bridge(driver, `async (api) => {
      const seen = [];
      await api.listen('after-reload', (e) => seen.push(e.payload));
      await api.invoke('emit_event', { event: 'before-reload', payload: 1 });
      await api.invoke('emit_event', { event: 'after-reload', payload: 2 });
      return seen;
    }`);
  assert.deepEqual(got.ok, [2]);
});

test('the window keeps its minimum size', async () => {
  const before = await driver.executeScript('return [window.innerWidth, window.innerHeight]');
  await driver.manage().window().setRect({ width: 600, height: 400 });
  // The window is larger than its minimum: the request shrinks it, and the page sees that.
  await driver.wait(async () => {
    const now = await driver.executeScript('return [window.innerWidth, window.innerHeight]');
    return now[0] < before[0] && now[1] < before[1];
  }, 30000);
  const rect = await driver.manage().window().getRect();
  assert.ok(rect.width >= 1024 && rect.height >= 600, `window is ${rect.width}x${rect.height}`);
  const inner = await driver.executeScript('return [window.innerWidth, window.innerHeight]');
  assert.ok(inner[0] >= 1024 && inner[1] >= 600, `page is ${inner[0]}x${inner[1]}`);
});

test('navigating to an outside address is refused', async () => {
  // Each refusal is the policy's line: once it is written, the navigation is decided.
  const refused = (line) => driver.wait(async () => logged.includes(line), 30000);
  await driver.executeScript('location.href = "https://example.com/away"');
  await refused('refused navigation to https://example.com/away');
  await driver.executeScript('document.getElementById("plain").click()');
  await refused('refused navigation to https://example.com/plain');
  // Frames may show the overlay servers; the window itself may not. A server of
  // the test's own answers there, so the load reaches its answer and is stopped.
  const overlay = createServer((request, response) => response.end('an overlay'));
  await new Promise((ok) => overlay.listen(9876, '127.0.0.1', ok));
  try {
    await driver.executeScript('location.href = "http://127.0.0.1:9876/"');
    await refused('refused to show http://127.0.0.1:9876/');
  } finally {
    await new Promise((ok) => overlay.close(ok));
  }
  assert.match(await driver.getCurrentUrl(), /^corvane:\/\/localhost\//);
  assert.equal(await driver.executeScript('return document.body.dataset.bundle'), 'ran');
});

test('new windows and target=_blank links go to the system browser', async () => {
  await driver.executeScript('window.open("https://example.com/opened")');
  await driver.executeScript('document.getElementById("external").click()');
  // Both asked in order: once the link's address is handed on, the window's would have been too.
  let opened;
  await driver.wait(async () => {
    opened = await bridge(driver, '(api) => api.invoke("opened_urls")');
    return (opened.ok ?? []).includes('https://example.com/from-link');
  }, 30000);
  assert.deepEqual(opened.ok, ['https://example.com/opened', 'https://example.com/from-link']);
  assert.equal((await driver.getAllWindowHandles()).length, 1);
});

test('scripts the bundle does not hold are blocked', async () => {
  const ran = await driver.executeScript(`
    const s = document.createElement('script');
    s.textContent = 'window.__injected = 1';
    document.head.appendChild(s);
    return window.__injected === 1;`);
  assert.equal(ran, false);
});

test('alert and confirm go through the dialog plugin', async () => {
  await driver.executeScript('setTimeout(() => { alert("saved"); document.body.dataset.confirmed = confirm("sure?"); }, 0)');
  await driver.wait(async () => (await driver.executeScript('return document.body.dataset.confirmed')) !== null, 5000);
  assert.equal(await driver.executeScript('return document.body.dataset.confirmed'), 'true');
  const shown = await bridge(driver, '(api) => api.invoke("dialog_messages")');
  assert.deepEqual(shown.ok, ['saved', 'sure?']);
});

// Posted straight to the channel, around the bridge: none of them carries the page's token.
for (const [what, message] of [
  ['without a token', "JSON.stringify({ kind: 'invoke', cmd: 'echo', args: {}, origin: location.origin })"],
  ['with a made-up token', "JSON.stringify({ kind: 'invoke', cmd: 'echo', args: {}, token: 'ab'.repeat(24), origin: location.origin })"],
  ['with a token that is not text', "JSON.stringify({ kind: 'invoke', cmd: 'echo', args: {}, token: 1, origin: location.origin })"],
  ['claiming another page as its origin', "JSON.stringify({ kind: 'invoke', cmd: 'echo', args: {}, origin: 'http://127.0.0.1:9876' })"],
  ['that is not text', "({ kind: 'invoke', cmd: 'echo', args: {} })"],
]) {
  test(`a message ${what} is refused`, async () => {
    const got = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.webkit.messageHandlers.corvane.postMessage(${message})
        .then((v) => done('answered ' + v), (e) => done('refused: ' + e.message));`);
    assert.equal(got, 'refused: refused');
  });
}

// Answered in the call (echo, an unknown name) and from another thread (emit_event), all at once.
test('each of many invokes in flight at once gets its own answer', async () => {
  const n = 300;
  const got = await bridge(driver, `(api, n) => Promise.all(Array.from({ length: n }, (_, i) => {
      const [cmd, args] = [['x' + i, {}], ['emit_event', { event: 'in-flight', payload: i }], ['echo', { i }]][i % 3];
      return api.invoke(cmd, args).catch((e) => 'rejected: ' + e);
    }))`, n);
  const want = (i) => [`rejected: Command x${i} not found`, null, { i }][i % 3];
  assert.deepEqual(got.ok, Array.from({ length: n }, (_, i) => want(i)));
});
