// OBS's outputs moved by another OBS client (this test's own connection), in the real window
// against a real OBS Studio: the OBS view follows the replay buffer and the recording as OBS
// reports them, at once, not at its next poll; a recording OBS will not make (its path does not
// exist) is said beside Record and on the Dashboard.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { obsSession, windowSteps } from './real_obs.mjs';

const step = { timeout: 30000 };

describe("OBS's outputs changed by another client", () => {
  const obs = obsSession();
  const { goTo, textOf, picture, obsMarkLit, connectObs } = windowSteps(obs);

  before(() => obs.open(), { timeout: 120000 });
  after(() => obs.close(), { timeout: 60000 });

  // Well inside the view's 15 s reload: only OBS's events can bring it this soon.
  const shows = (selector, text, what) => obs.driver.wait(async () => (await textOf(selector)) === text, 5000, `${what} never showed "${text}"`);
  const replayBadge = '[data-testid="replay-box"] .badge';
  const recordButton = () => obs.driver.executeScript(
    "return [...document.querySelectorAll('[data-testid=\"stream-controls\"] button')].map((b) => b.textContent.trim()).find((t) => /Rec/.test(t)) ?? null");

  test('the OBS view shows the replay buffer and the recording as OBS reports them', { timeout: 90000 }, async () => {
    await connectObs(obs.port, obs.password);
    await obs.driver.wait(obsMarkLit, 5000, 'the OBS mark did not light');
    await goTo('OBS Studio', 'OBS Studio');
    // The view starts the buffer itself once connected (the default): stopped here by the other client.
    await shows(replayBadge, 'Recording', 'the replay buffer');
    await obs.driver.wait(async () => (await obs.ask('GetReplayBufferStatus')).outputActive, 5000, 'OBS never ran the buffer');
    await obs.ask('StopReplayBuffer');
    await shows(replayBadge, 'Off', 'the replay buffer');

    await obs.ask('StartReplayBuffer');
    await shows(replayBadge, 'Recording', 'the replay buffer');
    await picture('obs-replay-started-elsewhere');
    await obs.ask('StopReplayBuffer');
    await shows(replayBadge, 'Off', 'the replay buffer');
    assert.equal(await obs.driver.executeScript(
      "return [...document.querySelectorAll('.obs-clip-btn')].find((b) => /Local/.test(b.textContent))?.disabled"), true);

    await obs.ask('StartRecord');
    await obs.driver.wait(async () => (await recordButton()) === 'Stop Rec', 5000, 'the view did not show the recording');
    await obs.ask('StopRecord');
    await obs.driver.wait(async () => (await recordButton()) === 'Record', 5000, 'the view did not show the recording stopped');
  });

  test('a recording OBS will not make is said beside Record and on the Dashboard', { timeout: 90000 }, async () => {
    // OBS answers the start with success and sends no state event: only its own log says why.
    await obs.ask('SetProfileParameter', { parameterCategory: 'SimpleOutput', parameterName: 'FilePath', parameterValue: '/nonexistent/recordings' });
    await goTo('OBS Studio', 'OBS Studio');
    await obs.driver.wait(async () => (await recordButton()) === 'Record', 5000, 'the view did not offer Record');
    await obs.driver.executeScript(
      "[...document.querySelectorAll('[data-testid=\"stream-controls\"] button')].find((b) => b.textContent.trim() === 'Record').click()");
    const said = (selector, what) => obs.driver.wait(async () => /^❌ OBS stopped the recording as it started: check the recording path/.test((await textOf(selector)) ?? ''),
      15000, `${what} did not say the recording failed`);
    await said('[data-testid="record-error"]', 'the OBS view');
    assert.equal(await recordButton(), 'Record');
    assert.equal((await obs.ask('GetRecordStatus')).outputActive, false);
    await picture('obs-record-bad-path');
    await goTo('Dashboard', 'Dashboard');
    await said('[data-testid="record-failure"]', 'the Dashboard');
  });
});
