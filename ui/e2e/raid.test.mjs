import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { OUTPUT_DIR, deferred, startHarness } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const T0 = Date.parse('2026-03-01T20:00:00Z');
const PICTURE = 'https://static-cdn.jtvnw.net/jtv_user_pictures/ada-300x300.png';

function candidate(userId, reason, extra = {}) {
  return {
    userId, displayName: `Streamer ${userId}`, login: `streamer_${userId}`, profileImageUrl: '', streamTitle: `Title ${userId}`,
    gameName: 'Art', viewerCount: 1234, lastRaidedAt: null, raidedYouCount: 0, score: 50, reason, tags: [], startedAt: null, ...extra,
  };
}

const CANDIDATES = [
  candidate('1', 'mutual', { displayName: 'Ada Lovelace', profileImageUrl: PICTURE, raidedYouCount: 3, startedAt: new Date(T0 - 125 * 60000).toISOString(),
    streamTitle: '🎨 Cozy ✨ painting ☕', tags: ['🎨Art', 'Chill', 'English', 'Cozy', 'Relaxing'] }),
  candidate('2', 'followed', { gameName: '' }),
  candidate('3', 'follower'),
  candidate('4', 'same_category'),
  candidate('5', 'starred', { login: 'bad/login' }),
  candidate('6', 'raided_you'),
];

const PREFS = {
  requireSameLanguage: false, viewerMin: 10, viewerMax: 10000, tagWeight: 10, languageBonus: 30, autoRaidOnEnd: false,
  excludedTagPatterns: [], includedTagPatterns: [], exclusionPenalty: 25, followerWeight: 15, followedWeight: 20, reciprocityWeight: 20,
  priorityPreset: 'mutual', titleIncludePatterns: [], titleExcludePatterns: [], selectedRaidTarget: null,
  autoEndStreamAfterRaid: false, autoEndDelaySeconds: 5,
};

function answers(extra = {}) {
  return {
    get_raid_candidates: CANDIDATES,
    get_raid_history: { outgoing: [], incoming: [] },
    get_auto_raid_config: { enabled: false, scheduleTime: '03:00', preferCriteria: 'recent_raiders' },
    get_auto_raid_status: { enabled: false, isRunning: false, streamUptimeHours: null, hoursUntilTrigger: null },
    get_raid_preferences: { starred: [], excluded: [] },
    get_matching_preferences: PREFS,
    save_matching_prefs: null,
    start_raid: true,
    cancel_raid: true,
    get_stream_info: { is_live: true, viewer_count: 87, title: 'mine', game_name: 'Art', started_at: null },
    record_raid: true,
    'plugin:opener|open_url': null,
    ...extra,
  };
}

// Waits for a condition on what the fake back end was sent.
async function eventually(ok) {
  const deadline = Date.now() + 10000;
  while (!ok()) {
    if (Date.now() > deadline) throw new Error('condition not reached');
    await new Promise((r) => setTimeout(r, 20));
  }
}

const card = (app, id) => app.page.locator(`[data-candidate="${id}"]`);
const names = (calls) => calls.map((c) => c.cmd).filter((c) => ['start_raid', 'get_stream_info', 'record_raid', 'get_raid_history', 'cancel_raid'].includes(c));

describe('Smart Raid view', () => {
  test('cards: reason labels, chip counts, cleaned texts, tags folding, local avatars only', async () => {
    const app = await h.open({ path: '/raid', clock: T0, answers: answers() });
    await card(app, '6').waitFor();
    const reasons = await app.page.locator('.raid-reason').allInnerTexts();
    assert.deepEqual(reasons, ['Mutual · 3x raider', 'Following', 'Follows You', 'Same Category', 'starred', 'Raided You']);
    assert.deepEqual(await app.page.locator('.raid-chip').allInnerTexts(), ['All (6)', 'Following (2)', 'Followers (1)', 'Similar (1)', 'Outgoing (0)', 'Incoming (0)']);
    const ada = card(app, '1');
    assert.equal(await ada.locator('.raid-title').textContent(), 'Cozy  painting');
    assert.equal(await ada.locator('.raid-uptime').innerText(), '2h 5m');
    assert.match(await ada.innerText(), /1,234/);
    assert.deepEqual(await ada.locator('.raid-tag').allInnerTexts(), ['Art', 'Chill', 'English']);
    await ada.getByRole('button', { name: '+2 more' }).click();
    assert.equal(await ada.locator('.raid-tag').count(), 5);
    await ada.getByRole('button', { name: 'Show less' }).click();
    assert.equal(await ada.locator('.raid-tag').count(), 3);
    assert.equal(await card(app, '2').locator('.raid-game').innerText(), 'Just Chatting');
    // The tag folding is no target click.
    assert.equal((await app.calls('save_matching_prefs')).length, 0);

    // The refused picture falls back to the initials drawn here; no avatar service is asked.
    await ada.getByTestId('initials-avatar').waitFor();
    assert.equal(await ada.getByTestId('initials-avatar').textContent(), 'AL');
    assert.equal(await card(app, '3').getByTestId('initials-avatar').textContent(), 'S3');
    assert.deepEqual(app.blocked, [PICTURE]);

    await app.page.getByRole('button', { name: 'Following (2)' }).click();
    assert.equal(await app.page.locator('.raid-card').count(), 2);
    mkdirSync(OUTPUT_DIR, { recursive: true });
    await app.page.getByRole('button', { name: 'All (6)' }).click();
    await app.page.screenshot({ path: join(OUTPUT_DIR, 'raid-view.png'), fullPage: true });
  });

  test('Raid Now: start, own viewers from the stream info, record, history; refused raids are not recorded', async () => {
    const history = { outgoing: [{ id: 'r1', raidType: 'outgoing', userId: '2', displayName: 'Streamer 2', profileImageUrl: '', viewerCount: 87, timestamp: new Date(T0 - 3 * 3600000).toISOString() }], incoming: [] };
    const app = await h.open({ path: '/raid', clock: T0, answers: answers({ get_raid_history: (a, n) => (n === 0 ? { outgoing: [], incoming: [] } : history) }) });
    await card(app, '2').getByRole('button', { name: 'Raid Now' }).click();
    await app.page.getByText('Raided Streamer 2').waitFor();
    assert.deepEqual(names(await app.calls()), ['get_raid_history', 'start_raid', 'get_stream_info', 'record_raid', 'get_raid_history']);
    assert.deepEqual((await app.calls('start_raid'))[0].args, { toBroadcasterId: '2' });
    assert.deepEqual((await app.calls('record_raid'))[0].args,
      { userId: '2', displayName: 'Streamer 2', profileImageUrl: '', viewerCount: 87, raidType: 'outgoing' });
    assert.match(await app.page.getByTestId('raid-history').innerText(), /87 viewers • 3h ago[\s\S]*→ Out/);
    assert.equal(await card(app, '2').getByRole('button', { name: 'Raiding...' }).isEnabled(), true);
    assert.equal(await card(app, '3').getByRole('button', { name: 'Raid Now' }).isDisabled(), true);

    // A refusal: its text on the error line, nothing recorded; the stream info failing gives 0 viewers.
    const refused = await h.open({
      path: '/raid', clock: T0,
      answers: answers({
        start_raid: (a, n) => (n === 0 ? { reject: 'You already have a raid in progress. Cancel it first or wait for it to complete.' } : true),
        get_stream_info: { reject: 'Not authenticated' },
      }),
    });
    await card(refused, '3').getByRole('button', { name: 'Raid Now' }).click();
    const error = refused.page.getByTestId('raid-error');
    await error.getByText('⚠️ You already have a raid in progress. Cancel it first or wait for it to complete.').waitFor();
    assert.equal(await refused.page.getByTestId('raid-progress').count(), 0);
    await error.getByRole('button', { name: 'Cancel Raid' }).click();
    await refused.page.getByTestId('raid-error').waitFor({ state: 'detached' });
    assert.deepEqual(names(await refused.calls()), ['get_raid_history', 'start_raid', 'cancel_raid']);
    await card(refused, '3').getByRole('button', { name: 'Raid Now' }).click();
    await refused.waitForCall('record_raid');
    assert.equal((await refused.calls('record_raid'))[0].args.viewerCount, 0);
  });

  test('the countdown runs from the start kept in the store: 60 after leaving at 30 s and returning, cleared at 90 s', async () => {
    const app = await h.open({ path: '/raid', clock: T0, answers: answers() });
    await card(app, '4').getByRole('button', { name: 'Raid Now' }).click();
    const countdown = app.page.getByTestId('countdown');
    await countdown.getByText('90s remaining').waitFor();
    await app.page.clock.runFor(30000);
    await app.page.getByRole('link', { name: 'Dashboard' }).click();
    await app.page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    await app.page.getByRole('link', { name: 'Smart Raid' }).click();
    await countdown.getByText('60s remaining').waitFor();
    assert.equal(await card(app, '4').getByRole('button', { name: 'Raiding...' }).count(), 1);
    await app.page.clock.runFor(59000);
    await countdown.getByText('1s remaining').waitFor();
    await app.page.clock.runFor(1000);
    await app.page.getByTestId('raid-progress').waitFor({ state: 'detached' });
    assert.equal(await app.page.getByRole('button', { name: 'Raid Now' }).count(), 6);

    // Cancel clears the countdown and the raid.
    await card(app, '4').getByRole('button', { name: 'Raid Now' }).click();
    await countdown.getByText('90s remaining').waitFor();
    await app.page.getByTestId('raid-progress').getByRole('button', { name: 'Cancel Raid' }).click();
    await app.page.getByTestId('raid-progress').waitFor({ state: 'detached' });
    assert.equal((await app.calls('cancel_raid')).length, 1);
  });

  for (const streaming of [true, false]) {
    test(`auto-end with delay 0 asks OBS after 5 s and ends the stream only when it is live (${streaming ? 'live' : 'ended'})`, async () => {
      const app = await h.open({
        path: '/raid', clock: T0,
        answers: answers({
          get_matching_preferences: { ...PREFS, autoEndStreamAfterRaid: true, autoEndDelaySeconds: 0 },
          get_stream_status: { is_streaming: streaming, is_recording: false },
          toggle_stream: true,
        }),
      });
      await card(app, '1').getByRole('button', { name: 'Raid Now' }).click();
      await app.waitForCall('get_raid_history', 2);
      await app.page.clock.runFor(4900);
      assert.equal((await app.calls('get_stream_status')).length, 0);
      await app.page.clock.runFor(100);
      await app.waitForCall('get_stream_status');
      if (streaming) await app.waitForCall('toggle_stream');
      else await app.waitForLog('Stream already ended');
      assert.equal((await app.calls('toggle_stream')).length, streaming ? 1 : 0);
    });
  }

  test('Hide drops the card at once; stars; Restore and Remove in their tabs', async () => {
    const excluding = deferred();
    const prefs = { starred: [], excluded: [] };
    const entry = (id) => ({ userId: id, displayName: `Streamer ${id}`, login: `streamer_${id}`, profileImageUrl: '' });
    const app = await h.open({
      path: '/raid',
      answers: answers({
        exclude_streamer: async ({ entry: e }) => { await excluding.promise; return { ...prefs, excluded: [e] }; },
        star_streamer: ({ entry: e }) => ({ starred: [e], excluded: [entry('3')] }),
        unstar_streamer: () => ({ starred: [], excluded: [entry('3')] }),
        unexclude_streamer: () => ({ starred: [], excluded: [] }),
      }),
    });
    await card(app, '3').getByRole('button', { name: 'Hide' }).click();
    await card(app, '3').waitFor({ state: 'detached' });
    excluding.resolve();
    await app.page.getByRole('tab', { name: 'Excluded 1' }).waitFor();
    assert.deepEqual((await app.calls('exclude_streamer'))[0].args, { entry: entry('3') });

    await card(app, '2').getByRole('button', { name: 'Add to favorites' }).click();
    await card(app, '2').getByRole('button', { name: 'Remove from favorites' }).waitFor();
    await app.page.getByRole('tab', { name: 'Starred 1' }).click();
    assert.match(await app.page.getByTestId('raid-candidates').innerText(), /Streamer 2\s+@streamer_2/);
    await app.page.getByRole('button', { name: 'Remove' }).click();
    await app.page.getByText('No starred streamers').waitFor();
    await app.page.getByRole('tab', { name: 'Excluded 1' }).click();
    const loads = (await app.calls('get_raid_candidates')).length;
    await app.page.getByRole('button', { name: 'Restore' }).click();
    await app.page.getByText('No excluded streamers').waitFor();
    await app.waitForCall('get_raid_candidates', loads + 1);
  });

  test('"View channel" opens the channel page through the opener; a login Twitch could not make is refused', async () => {
    const app = await h.open({ path: '/raid', answers: answers() });
    await card(app, '2').getByRole('button', { name: 'View channel' }).click();
    await app.waitForCall('plugin:opener|open_url');
    assert.deepEqual((await app.calls('plugin:opener|open_url'))[0].args, { url: 'https://www.twitch.tv/streamer_2' });
    assert.equal(await card(app, '5').getByRole('button', { name: 'View channel' }).isDisabled(), true);
    assert.equal((await app.calls('save_matching_prefs')).length, 0);
  });

  test('preferences: a target click saves without reloading; Max and patterns save and reload; the dialog shows the stored lists', async () => {
    let saved = { ...PREFS, includedTagPatterns: ['cozy', 'art'] };
    const app = await h.open({
      path: '/raid',
      answers: answers({ get_matching_preferences: () => saved, save_matching_prefs: ({ prefs }) => { saved = prefs; return null; } }),
    });
    await card(app, '2').locator('.raid-name').click();
    await card(app, '2').getByText('Selected Target').waitFor();
    assert.equal((await app.calls('get_raid_candidates')).length, 1);
    assert.equal((await app.calls('save_matching_prefs'))[0].args.prefs.selectedRaidTarget, '2');

    await app.page.getByRole('button', { name: 'Matching Preferences' }).click();
    const dialog = app.page.getByRole('dialog', { name: 'Matching Preferences' });
    assert.equal(await dialog.getByPlaceholder('chill, variety, cozy...').inputValue(), 'cozy, art');
    // A range the record cannot take, or whose ends cross, is refused beside the field and not saved.
    await dialog.getByLabel('Max', { exact: true }).fill('-4');
    assert.equal(await dialog.getByRole('alert').innerText(), `Enter a whole number from ${PREFS.viewerMin} to 1000000`);
    // Saved once whole: the field is left, not at each key on the way.
    await dialog.getByLabel('Max', { exact: true }).fill('500');
    assert.equal((await app.calls('save_matching_prefs')).length, 1);
    await dialog.getByLabel('Max', { exact: true }).press('Enter');
    await app.waitForCall('get_raid_candidates', 2);
    assert.equal(saved.viewerMax, 500);
    assert.equal(saved.selectedRaidTarget, '2');
    const titles = dialog.getByPlaceholder('chill stream, hangout...');
    await titles.pressSequentially('chill stream, hangout');
    // Saved once typed: the field is left, not at each key on the way.
    assert.equal((await app.calls('save_matching_prefs')).length, 2);
    await titles.press('Enter');
    await eventually(() => saved.titleIncludePatterns.at(-1) === 'hangout');
    assert.deepEqual(saved.titleIncludePatterns, ['chill stream', 'hangout']);
    assert.equal(await dialog.getByPlaceholder('chill stream, hangout...').inputValue(), 'chill stream, hangout');
    await dialog.getByLabel('Min', { exact: true }).fill('');
    await dialog.getByRole('button', { name: 'Followers First' }).click();
    await dialog.getByRole('switch').nth(2).click();
    await eventually(() => saved.autoEndStreamAfterRaid);
    assert.equal(saved.viewerMin, 0);
    assert.equal(saved.priorityPreset, 'followers');
    assert.equal(saved.autoEndStreamAfterRaid, true);
    await app.page.screenshot({ path: join(OUTPUT_DIR, 'raid-preferences.png') });
    // A click outside closes it.
    await app.page.mouse.click(5, 5);
    await dialog.waitFor({ state: 'detached' });
  });

  test('Auto-Raid: the switch saves and starts or stops; a second visit resumes an enabled scheduler', async () => {
    let running = false;
    let enabled = true;
    const app = await h.open({
      path: '/raid',
      answers: answers({
        get_auto_raid_config: () => ({ enabled, scheduleTime: '03:00', preferCriteria: 'recent_raiders' }),
        get_auto_raid_status: () => ({ enabled, isRunning: running, streamUptimeHours: running ? 12.34 : null, hoursUntilTrigger: running ? 35.16 : null }),
        save_auto_raid_config: ({ config }) => { enabled = config.enabled; return null; },
        start_auto_raid_scheduler: () => { running = true; return null; },
        stop_auto_raid_scheduler: () => { running = false; return null; },
      }),
    });
    const auto = app.page.getByTestId('auto-raid');
    await app.waitForCall('get_auto_raid_status');
    assert.equal((await app.calls('start_auto_raid_scheduler')).length, 0);
    assert.match(await auto.locator('.tooltip-text').textContent(), /switches Auto-Raid off at 47\.5 hours.*starts no raid by itself/);
    await auto.getByRole('switch').click();
    await auto.getByText('(12.3h / 47.5h)').waitFor();
    await card(app, '1').getByText('Auto-Raid Target').waitFor();
    assert.deepEqual((await app.calls('save_auto_raid_config'))[0].args.config, { enabled: true, scheduleTime: '03:00', preferCriteria: 'recent_raiders' });
    await auto.getByRole('switch').click();
    await auto.getByText('(12.3h / 47.5h)').waitFor({ state: 'detached' });
    assert.deepEqual((await app.names()).filter((c) => /^(save_auto_raid_config|st\w+_auto_raid_scheduler)$/.test(c)),
      ['save_auto_raid_config', 'start_auto_raid_scheduler', 'save_auto_raid_config', 'stop_auto_raid_scheduler']);

    // Enabled, but the back end forgot the scheduler (a restart): seen on one visit, started on the next.
    await auto.getByRole('switch').click();
    await auto.getByText('(12.3h / 47.5h)').waitFor();
    running = false;
    const revisit = async () => {
      await app.page.getByRole('link', { name: 'Dashboard' }).click();
      await app.page.getByRole('heading', { name: 'Dashboard' }).waitFor();
      await app.page.getByRole('link', { name: 'Smart Raid' }).click();
    };
    await revisit();
    await auto.locator('[role=switch][aria-checked=false]').waitFor();
    assert.equal((await app.calls('start_auto_raid_scheduler')).length, 2);
    await revisit();
    await app.waitForCall('start_auto_raid_scheduler', 3);
    await auto.getByText('(12.3h / 47.5h)').waitFor();
  });
});
