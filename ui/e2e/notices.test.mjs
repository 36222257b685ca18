// The notice a view shows while a connection it needs is missing: its title and text, the way to
// Settings, and no notice once the status says connected. Also the raw sign-in refusal and the
// follow-more advice that Smart Raid no longer shows while nobody is signed in.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const twitch = (on) => ({ get_twitch_status: { connected: on, authenticated: on } });
const obs = (on) => (on ? { get_saved_obs_config: { host: 'localhost', port: 4455, password: null }, connect_obs: true } : {});

const VIEWS = [
  {
    name: 'Smart Raid', path: '/raid', heading: 'Smart Raid', status: twitch,
    answers: { get_raid_candidates: { reject: 'Not authenticated' }, get_raid_history: { outgoing: [], incoming: [] } },
    title: 'Twitch Not Connected', text: 'Connect your Twitch account in Settings to find live channels to raid.',
  },
  {
    name: 'Chat', path: '/chat', heading: 'Live Chat', status: (on) => ({ ...twitch(on), get_chat_status: { connected: on, channel: on ? 'me' : null } }),
    answers: { get_chat_messages: [] },
    title: 'Twitch Chat Not Connected', text: 'Connect to Twitch in Settings to see your chat here.',
  },
  {
    name: 'Chat Commands', path: '/commands', heading: 'Chat Commands', status: twitch,
    answers: { get_chat_commands: [] },
    title: 'Twitch Not Connected', text: 'Your commands answer in chat only while Twitch is connected.',
  },
  {
    name: 'Mouse Tracker', path: '/mouse-tracker', heading: 'Mouse Tracker', status: obs,
    answers: { get_scenes: [] },
    title: 'OBS Not Connected', text: 'Connect to OBS WebSocket in Settings to enable mouse tracking.',
  },
];

describe('connection notices', () => {
  for (const v of VIEWS) {
    test(`${v.name}: the notice while disconnected leads to Settings; none once connected`, async () => {
      const off = await h.open({ path: v.path, answers: { ...v.answers, ...v.status(false) } });
      const notice = off.page.getByTestId('connection-notice');
      await notice.waitFor();
      assert.equal(await notice.locator('.connection-notice-title').innerText(), v.title);
      assert.equal(await notice.locator('.connection-notice-text').innerText(), v.text);
      await notice.getByRole('button', { name: 'Go to Settings' }).click();
      await off.page.waitForURL(/\/settings$/);

      const on = await h.open({ path: v.path, answers: { ...v.answers, ...v.status(true) } });
      await on.page.locator('h1', { hasText: v.heading }).waitFor();
      // Both statuses are read at opening: once they have answered, no notice may come.
      for (const cmd of ['get_twitch_status', 'get_chat_status', 'connect_obs'].filter((c) => c in v.status(true))) await on.waitForCall(cmd);
      if (v.name === 'Mouse Tracker') await on.page.getByText('Connected', { exact: true }).waitFor();
      assert.equal(await on.page.getByTestId('connection-notice').count(), 0);
    });
  }

  test('Smart Raid signed out: no raw refusal and no advice to follow more streamers', async () => {
    const app = await h.open({ path: '/raid', answers: { ...VIEWS[0].answers, ...twitch(false) } });
    await app.page.getByTestId('connection-notice').waitFor();
    await app.waitForCall('get_raid_candidates');
    assert.equal(await app.page.getByTestId('raid-error').count(), 0);
    assert.equal(await app.page.getByText('Follow more streamers').count(), 0);
    // Signed in, a refusal of the same load is shown as it comes.
    const signedIn = await h.open({ path: '/raid', answers: { ...VIEWS[0].answers, ...twitch(true) } });
    await signedIn.page.getByTestId('raid-error').getByText('⚠️ Not authenticated').waitFor();
    assert.equal(await signedIn.page.getByTestId('connection-notice').count(), 0);
  });

  test('a status that turns connected while the view is open takes the notice away', async () => {
    let on = false;
    const app = await h.open({
      path: '/commands', clock: Date.parse('2026-03-01T20:00:00Z'),
      answers: { get_chat_commands: [], get_twitch_status: () => ({ connected: on, authenticated: on }) },
    });
    await app.page.getByTestId('connection-notice').waitFor();
    on = true;
    await app.page.clock.runFor(10000);
    await app.page.getByTestId('connection-notice').waitFor({ state: 'detached' });
  });
});
