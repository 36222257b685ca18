import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { OUTPUT_DIR, startHarness } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const command = (id, trigger, extra = {}) => ({
  id, trigger, response: `answer of ${trigger}`, description: '', enabled: true, cooldown_seconds: 5,
  user_cooldown_seconds: 30, created_at: '2026-01-01T10:00:00Z', use_count: 0, last_used: null, ...extra,
});
const DISCORD = command('c1', '!discord', { response: 'Join us at discord.gg/x', description: 'Discord link', cooldown_seconds: 10, user_cooldown_seconds: 60, use_count: 4, last_used: '2026-01-01T11:00:00Z' });

// What the back end answers in chat, in the order its features add them.
const inUse = (trigger, owner, description, group, source, moderators = false, also = []) =>
  ({ trigger, owner, description, group, moderators, source, also });
const gamesAnd = (watch) => [
  inUse('!move', 'Chat Chess', 'Make a chess move', 'Games', 'chess'),
  inUse('!sr', 'song requests', 'Request a song', 'Music', 'music', false, ['!song', '!songrequest']),
  inUse('!np', 'song requests', 'Show current song', 'Music', 'music', false, ['!playing', '!nowplaying']),
  inUse('!skip', 'song requests', 'Skip current song', 'Music', 'music', true, ['!next']),
  inUse('!pause', 'song requests', 'Pause music (!play resumes)', 'Music', 'music', true, ['!play']),
  inUse('!queue', 'song requests', 'Show song queue', 'Music', 'music', false, ['!q']),
  inUse('!poll', 'Twitch polls', 'Create a Twitch Poll', 'Twitch', 'twitch', true),
  inUse('!predict', 'Twitch predictions', 'Create a Prediction', 'Twitch', 'twitch', true),
  inUse(watch, 'Watch Together', 'Add YouTube to queue', 'Games', 'watch'),
  inUse('!guess', 'Ruru Vudo', 'Ruru Vudo guess', 'Games', 'word'),
];
const TRIGGERS = gamesAnd('!watch');

const dialog = (page) => page.getByTestId('command-dialog');
const field = (page, label) => dialog(page).locator('.input-wrap', { hasText: label }).locator('input, textarea');

describe('Chat Commands view', () => {
  test('adding: "hello" goes out as "!hello" with 5 and 30, then the list reloads and the form resets', async () => {
    const app = await h.open({ path: '/commands', answers: { get_chat_commands: (_a, n) => (n === 0 ? [] : [command('c9', '!hello')]), add_chat_command: null } });
    await app.page.getByText('No commands yet').waitFor();
    await app.page.getByRole('button', { name: 'Create Command' }).click();
    // Spaces around the word are not part of it.
    await field(app.page, 'Trigger Command').fill(' hello ');
    assert.equal(await dialog(app.page).getByText('Users will type !hello in chat').count(), 1);
    await field(app.page, 'Response Message').fill('Hi {user}!\nWelcome');
    await dialog(app.page).getByRole('button', { name: 'Create Command' }).click();
    await dialog(app.page).waitFor({ state: 'detached' });
    assert.deepEqual((await app.calls('add_chat_command')).map((c) => c.args), [
      { trigger: '!hello', response: 'Hi {user}!\nWelcome', description: '', cooldownSeconds: 5, userCooldownSeconds: 30 },
    ]);
    await app.page.getByTestId('command-row').getByText('!hello', { exact: true }).waitFor();
    await app.page.getByRole('button', { name: 'Add Command' }).click();
    assert.deepEqual(await Promise.all(['Trigger Command', 'Response Message', 'Global Cooldown', 'Per-User Cooldown'].map((l) => field(app.page, l).inputValue())), ['', '', '5', '30']);
    assert.equal(await dialog(app.page).getByText('Users will type !command in chat').count(), 1);
  });

  test('a trigger typed with "!" keeps one in both dialogs; the edit sends every field and a cleared cooldown as 0', async () => {
    const app = await h.open({ path: '/commands', answers: { get_chat_commands: [DISCORD], add_chat_command: null, update_chat_command: null } });
    await app.page.getByRole('button', { name: 'Add Command' }).click();
    await field(app.page, 'Trigger Command').fill('!hello');
    assert.equal(await field(app.page, 'Trigger Command').inputValue(), 'hello');
    await field(app.page, 'Response Message').fill('hi');
    await field(app.page, 'Global Cooldown').fill('');
    await field(app.page, 'Per-User Cooldown').fill('12');
    await dialog(app.page).getByRole('button', { name: 'Create Command' }).click();
    await dialog(app.page).waitFor({ state: 'detached' });
    assert.deepEqual((await app.calls('add_chat_command'))[0].args,
      { trigger: '!hello', response: 'hi', description: '', cooldownSeconds: 0, userCooldownSeconds: 12 });

    const row = app.page.getByTestId('command-row');
    for (const [typed, sent] of [['!disc', '!disc'], ['dc', '!dc']]) {
      await row.getByRole('button', { name: 'Edit' }).click();
      assert.equal(await field(app.page, 'Trigger Command').inputValue(), 'discord');
      assert.equal(await dialog(app.page).getByText('Users will type').count(), 0);
      await field(app.page, 'Trigger Command').fill(typed);
      await field(app.page, 'Global Cooldown').fill('');
      await dialog(app.page).getByRole('button', { name: 'Save Changes' }).click();
      await dialog(app.page).waitFor({ state: 'detached' });
      assert.deepEqual((await app.calls('update_chat_command')).at(-1).args, {
        id: 'c1', trigger: sent, response: 'Join us at discord.gg/x', description: 'Discord link',
        cooldownSeconds: 0, userCooldownSeconds: 60, enabled: true,
      });
    }
  });

  test('a cooldown that is not a whole number of seconds up to a day is refused beside it; nothing is sent until it is mended', async () => {
    const app = await h.open({ path: '/commands', answers: { get_chat_commands: [DISCORD], add_chat_command: null, update_chat_command: null } });
    await app.page.getByTestId('command-row').waitFor();
    await app.page.getByRole('button', { name: 'Add Command' }).click();
    await field(app.page, 'Trigger Command').fill('hi');
    await field(app.page, 'Response Message').fill('hello');
    const create = dialog(app.page).getByRole('button', { name: 'Create Command' });
    for (const [label, typed] of [['Global Cooldown', '-5'], ['Global Cooldown', 'e'], ['Per-User Cooldown', '86401'], ['Per-User Cooldown', '2.5']]) {
      const box = field(app.page, label);
      await box.fill('');
      if (typed === 'e') await box.pressSequentially(typed);
      else await box.fill(typed);
      const message = dialog(app.page).getByRole('alert');
      await message.waitFor();
      assert.equal(await message.innerText(), 'Enter a whole number from 0 to 86400', `${label} ${typed}`);
      assert.equal(await create.isDisabled(), true);
      await box.press('Enter');
      await box.fill('7');
    }
    assert.equal((await app.calls('add_chat_command')).length, 0);
    await create.click();
    await dialog(app.page).waitFor({ state: 'detached' });
    assert.deepEqual((await app.calls('add_chat_command'))[0].args,
      { trigger: '!hi', response: 'hello', description: '', cooldownSeconds: 7, userCooldownSeconds: 7 });

    await app.page.getByTestId('command-row').first().getByRole('button', { name: 'Edit' }).click();
    await field(app.page, 'Global Cooldown').fill('-1');
    await dialog(app.page).getByRole('button', { name: 'Save Changes' }).click({ force: true });
    assert.equal(await dialog(app.page).getByRole('alert').innerText(), 'Enter a whole number from 0 to 86400');
    assert.equal((await app.calls('update_chat_command')).length, 0);
  });

  test('a response or description longer than the back end keeps is refused beside it with its text; line breaks count as spaces', async () => {
    const app = await h.open({ path: '/commands', answers: { get_chat_commands: [DISCORD], add_chat_command: null } });
    await app.page.getByTestId('command-row').waitFor();
    await app.page.getByRole('button', { name: 'Add Command' }).click();
    await field(app.page, 'Trigger Command').fill('hi');
    const create = dialog(app.page).getByRole('button', { name: 'Create Command' });
    for (const [label, typed, text, mended] of [
      ['Response Message', `${'x'.repeat(250)}\n${'x'.repeat(250)}`, 'Up to 500 characters, this has 501', 'Hi {user}!\nWelcome'],
      ['Response Message', 'a\tb', 'Take out the tabs, line breaks and other control characters', 'Hi {user}!\nWelcome'],
      ['Description', 'd'.repeat(201), 'Up to 200 characters, this has 201', 'Says hi'],
    ]) {
      await field(app.page, label).fill(typed);
      const message = dialog(app.page).getByRole('alert');
      await message.waitFor();
      assert.equal(await message.innerText(), text, `${label} ${typed.length}`);
      assert.equal(await create.isDisabled(), true);
      await field(app.page, label).fill(mended);
      await message.waitFor({ state: 'detached' });
    }
    assert.equal((await app.calls('add_chat_command')).length, 0);
    await create.click();
    await dialog(app.page).waitFor({ state: 'detached' });
    assert.deepEqual((await app.calls('add_chat_command'))[0].args,
      { trigger: '!hi', response: 'Hi {user}!\nWelcome', description: 'Says hi', cooldownSeconds: 5, userCooldownSeconds: 30 });
  });

  test('a response and description stored before their rules are kept unchanged with their refusal beside them, and the edit saves', async () => {
    const old = command('c1', '!old', { response: `a\tb${'x'.repeat(597)}`, description: 'd'.repeat(250) });
    const app = await h.open({ path: '/commands', answers: { get_chat_commands: [old], update_chat_command: null } });
    await app.page.getByTestId('command-row').getByRole('button', { name: 'Edit' }).click();
    for (const note of ['Take out the tabs, line breaks and other control characters', 'Up to 200 characters, this has 250'])
      assert.equal(await dialog(app.page).locator('.field-hint', { hasText: note }).count(), 1, note);
    await field(app.page, 'Global Cooldown').fill('9');
    const save = dialog(app.page).getByRole('button', { name: 'Save Changes' });
    assert.equal(await save.isDisabled(), false);
    await save.click();
    await dialog(app.page).waitFor({ state: 'detached' });
    const sent = (await app.calls('update_chat_command'))[0].args;
    assert.equal(sent.response, old.response);
    assert.equal(sent.description, old.description);
    assert.equal(sent.cooldownSeconds, 9);
  });

  test('refusals: empty response sends nothing; failed add and load show their texts', async () => {
    const app = await h.open({
      path: '/commands',
      answers: { get_chat_commands: (_a, n) => (n === 1 ? { reject: 'file unreadable' } : [DISCORD]), add_chat_command: { reject: 'disk full' }, update_chat_command: null },
    });
    await app.page.getByTestId('command-row').waitFor();
    await app.page.getByRole('button', { name: 'Add Command' }).click();
    await field(app.page, 'Trigger Command').fill('x');
    await dialog(app.page).getByRole('button', { name: 'Create Command' }).click();
    await dialog(app.page).getByTestId('dialog-error').getByText('Trigger and response are required').waitFor();
    assert.equal((await app.calls('add_chat_command')).length, 0);
    await field(app.page, 'Response Message').fill('y');
    await dialog(app.page).getByRole('button', { name: 'Create Command' }).click();
    await dialog(app.page).getByText('Failed to add command: disk full').waitFor();
    assert.equal(await field(app.page, 'Trigger Command').inputValue(), 'x', 'the entries stay');
    await dialog(app.page).getByRole('button', { name: 'Cancel' }).click();
    await app.page.getByTestId('commands-error').getByText('Failed to add command: disk full').waitFor();
    await app.page.getByRole('button', { name: 'Dismiss error' }).click();
    await app.page.getByTestId('commands-error').waitFor({ state: 'detached' });
    // Reopening keeps what was typed.
    await app.page.getByRole('button', { name: 'Add Command' }).click();
    assert.equal(await field(app.page, 'Response Message').inputValue(), 'y');
    await dialog(app.page).getByRole('button', { name: 'Close' }).click();

    // A failed reload empties the list and says so.
    await app.page.getByTestId('command-row').getByRole('button', { name: 'Disable' }).click();
    await app.page.getByTestId('commands-error').getByText('Failed to load commands').waitFor();
    assert.equal(await app.page.getByTestId('command-row').count(), 0);
  });

  test('switch inverts enabled; a refused confirmation deletes nothing, an accepted one deletes', async () => {
    const off = command('c2', '!off', { enabled: false, created_at: '2026-01-01T09:00:00Z' });
    const answers = { get_chat_commands: [DISCORD, off], update_chat_command: null, delete_chat_command: null };
    const refusing = await h.open({ path: '/commands', answers, init: { content: 'window.confirm = () => false;' } });
    const rows = refusing.page.getByTestId('command-row');
    await rows.nth(1).waitFor();
    await rows.nth(1).getByRole('button', { name: 'Enable' }).click();
    await refusing.waitForCall('update_chat_command');
    assert.deepEqual((await refusing.calls('update_chat_command'))[0].args, {
      id: 'c2', trigger: '!off', response: 'answer of !off', description: '', cooldownSeconds: 5, userCooldownSeconds: 30, enabled: true,
    });
    await refusing.waitForCall('get_chat_commands', 2);
    await rows.first().getByRole('button', { name: 'Delete' }).click();
    assert.equal((await refusing.calls('delete_chat_command')).length, 0);

    const accepting = await h.open({ path: '/commands', answers });
    await accepting.page.getByTestId('command-row').first().getByRole('button', { name: 'Delete' }).click();
    await accepting.waitForCall('delete_chat_command');
    assert.deepEqual(accepting.dialogs, ['Are you sure you want to delete this command?']);
    assert.deepEqual((await accepting.calls('delete_chat_command'))[0].args, { id: 'c1' });
    await accepting.waitForCall('get_chat_commands', 2);
  });

  test('order, counters and the built-in table', async () => {
    const list = [
      command('new', '!new', { created_at: '2026-01-02T10:00:00Z' }),
      command('old', '!old', { created_at: '2025-12-01T10:00:00Z', enabled: false }),
      command('yesterday', '!yesterday', { created_at: '2025-11-01T10:00:00Z', use_count: 2, last_used: '2026-01-01T09:00:00Z' }),
      command('today', '!today', { created_at: '2025-10-01T10:00:00Z', use_count: 7, last_used: '2026-01-02T09:00:00Z' }),
    ];
    const app = await h.open({ path: '/commands', answers: { get_chat_commands: list, get_chat_triggers: TRIGGERS } });
    const rows = app.page.getByTestId('command-row');
    await rows.nth(3).waitFor();
    assert.deepEqual(await rows.locator('.commands-trigger').allTextContents(), ['!today', '!yesterday', '!new', '!old']);
    assert.deepEqual(await rows.locator('.commands-uses').allTextContents(), ['7×', '2×', '0×', '0×']);
    assert.deepEqual(await app.page.getByTestId('commands-stat').allInnerTexts(), ['4\nTotal Commands', '3\nActive', '9\nTotal Uses']);
    const builtIn = app.page.getByTestId('built-in');
    assert.deepEqual(await builtIn.locator('.commands-group-title').allTextContents(), ['Twitch', 'Games', 'Music']);
    assert.deepEqual(await builtIn.locator('.commands-builtin .commands-trigger').allTextContents(),
      ['!poll', '!predict', '!move', '!watch', '!guess', '!sr', '!np', '!skip', '!pause', '!queue']);
    assert.deepEqual(await builtIn.locator('.commands-builtin .badge').allTextContents(),
      ['Mod', 'Mod', 'All', 'All', 'All', 'All', 'All', 'Mod', 'Mod', 'All']);
    mkdirSync(OUTPUT_DIR, { recursive: true });
    await app.page.screenshot({ path: join(OUTPUT_DIR, 'chat-commands-view.png') });
  });

  test('the built-in list follows the triggers in use, and a custom trigger may not take one of them', async () => {
    const app = await h.open({ path: '/commands', answers: {
      get_chat_commands: [DISCORD], get_chat_triggers: [...gamesAnd('!tv'), inUse('!discord', 'a custom command', '', '', 'command:c1')],
    } });
    const builtIn = app.page.getByTestId('built-in');
    await builtIn.getByText('!tv', { exact: true }).waitFor();
    assert.equal(await builtIn.getByText('!watch', { exact: true }).count(), 0);

    await app.page.getByRole('button', { name: 'Add Command' }).click();
    const create = dialog(app.page).getByRole('button', { name: 'Create Command' });
    await field(app.page, 'Response Message').fill('hi');
    for (const [typed, said] of [['guess', '!guess is already taken by Ruru Vudo'], ['TV', '!TV is already taken by Watch Together'],
      ['next', '!next is already taken by song requests'], ['discord', '!discord is already taken by a custom command']]) {
      await field(app.page, 'Trigger Command').fill(typed);
      assert.equal(await dialog(app.page).locator('#command-trigger-error').textContent(), said);
      assert.equal(await create.isDisabled(), true);
    }
    await field(app.page, 'Trigger Command').fill('watch');  // free again once the watch trigger moved
    assert.equal(await dialog(app.page).locator('#command-trigger-error').count(), 0);
    assert.equal(await create.isDisabled(), false);
    await dialog(app.page).getByRole('button', { name: 'Cancel' }).click();

    // A command keeps its own trigger when edited.
    await app.page.getByTestId('command-row').getByRole('button', { name: 'Edit' }).click();
    await field(app.page, 'Response Message').fill('changed');
    assert.equal(await dialog(app.page).locator('#command-trigger-error').count(), 0);
  });

  // A file edited by hand gave the command Watch Together's trigger: what a rule refuses is a change.
  test('a trigger the command holds already, though Watch Together holds it too, blocks no change of its response', async () => {
    const app = await h.open({ path: '/commands', answers: {
      get_chat_commands: [command('c1', '!watch')], update_chat_command: null,
      get_chat_triggers: [...TRIGGERS, { ...inUse('!watch', 'a custom command', '', '', 'command:c1'), taken: '!watch is already taken by Watch Together' }],
    } });
    // The list says the clash beside the command, as the back end marks it.
    await app.page.getByTestId('command-taken').waitFor();
    assert.equal(await app.page.getByTestId('command-taken').textContent(), '⚠️ !watch is already taken by Watch Together');
    await app.page.getByTestId('command-row').getByRole('button', { name: 'Edit' }).click();
    await field(app.page, 'Response Message').fill('changed');
    assert.equal(await dialog(app.page).locator('#command-trigger-error').count(), 0);
    await dialog(app.page).getByRole('button', { name: 'Save Changes' }).click();
    await dialog(app.page).waitFor({ state: 'detached' });
    const [sent] = (await app.calls('update_chat_command')).map((c) => c.args);
    assert.equal(sent.trigger, '!watch');
    assert.equal(sent.response, 'changed');
  });
});
