import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const task = (id, completed) => ({ id, title: `Task ${id}`, completed, created_at: '', completed_at: null });
const project = (id, extra = {}) => ({ id, name: `Project ${id}`, description: null, color: '#7C9A92', created_at: '', archived: false, tasks: [], ...extra });

function focusAnswers(projects, extra = {}) {
  return {
    hide_other_apps: null, restore_all_apps: null, notify_focus_mode_closed: null,
    get_focus_mode_hotkey: 'Control+Alt+F',
    get_task_data: () => ({ projects, quick_tasks: [] }),
    ...extra,
  };
}

async function openFocus(app) {
  await app.waitForListener('focus-mode-toggle');
  await app.emit('focus-mode-toggle');
  await app.page.locator('.focus-layer.open').waitFor();
}

const closeCalls = async (app) =>
  (await app.names()).filter((n) => ['hide_other_apps', 'notify_focus_mode_closed', 'restore_all_apps'].includes(n));

describe('focus mode', () => {
  test('toggle opens (hiding other apps) and toggle again closes: notify, then restore', async () => {
    const app = await h.open({ answers: focusAnswers([]) });
    assert.equal(await app.page.locator('.focus-layer.open').count(), 0);
    await openFocus(app);
    assert.deepEqual(await closeCalls(app), ['hide_other_apps']);
    await app.emit('focus-mode-toggle');
    await app.page.locator('.focus-layer:not(.open)').waitFor({ state: 'attached' });
    assert.deepEqual(await closeCalls(app), ['hide_other_apps', 'notify_focus_mode_closed', 'restore_all_apps']);
    assert.ok(app.logs.includes('🎯 Focus Mode: Closed via UI, apps restored'));
  });

  for (const [name, close] of [
    ['Exit', (app) => app.page.getByRole('button', { name: 'Exit' }).click()],
    ['Escape', (app) => app.page.keyboard.press('Escape')],
    ['the page\'s own toggle event', (app) => app.page.evaluate(() => window.__CORVANE__.emit('focus-mode-toggle'))],
  ]) {
    test(`${name} closes and tells the back end`, async () => {
      const app = await h.open({ answers: focusAnswers([]) });
      await openFocus(app);
      await close(app);
      await app.waitForCall('restore_all_apps');
      assert.deepEqual(await closeCalls(app), ['hide_other_apps', 'notify_focus_mode_closed', 'restore_all_apps']);
      await app.page.locator('.focus-layer:not(.open)').waitFor({ state: 'attached' });
    });
  }

  test('Escape while closed does nothing', async () => {
    const app = await h.open({ answers: focusAnswers([]) });
    await app.waitForListener('focus-mode-toggle');
    await app.page.keyboard.press('Escape');
    // The marker: open, then the same key closes. A close the first Escape set
    // off would have been asked before the opening's own call.
    await openFocus(app);
    await app.waitForCall('hide_other_apps');
    await app.page.keyboard.press('Escape');
    await app.waitForCall('restore_all_apps');
    assert.deepEqual(await closeCalls(app), ['hide_other_apps', 'notify_focus_mode_closed', 'restore_all_apps']);
  });

  test('failures still open and close the layer', async () => {
    const app = await h.open({ answers: focusAnswers([], { hide_other_apps: { reject: 'no X' }, notify_focus_mode_closed: { reject: 'gone' } }) });
    await openFocus(app);
    await app.waitForLog('Failed to hide other apps:');
    await app.page.keyboard.press('Escape');
    await app.waitForLog('Failed to close focus mode:');
    await app.page.locator('.focus-layer:not(.open)').waitFor({ state: 'attached' });
  });

  test('no projects: "No projects yet" and "Select a Project"; hotkey label', async () => {
    const app = await h.open({ answers: focusAnswers([]) });
    await openFocus(app);
    await app.page.getByText('No projects yet').waitFor();
    await app.page.getByText('Select a Project').waitFor();
    await app.page.locator('.focus-key', { hasText: 'Ctrl+Alt+F' }).waitFor();
  });

  test('an archived first project is neither listed nor selected', async () => {
    const app = await h.open({ answers: focusAnswers([project('a', { archived: true }), project('b')]) });
    await openFocus(app);
    await app.page.getByRole('heading', { name: 'Project b' }).waitFor();
    assert.deepEqual(await app.page.locator('.focus-project-name').allTextContents(), ['Project b']);
  });

  test('progress: 3 of 4 completed, bar at 75 %', async () => {
    const app = await h.open({
      answers: focusAnswers([project('p', { tasks: [task('1', true), task('2', true), task('3', false), task('4', true)] })]),
    });
    await openFocus(app);
    await app.page.getByText('3 of 4 completed').waitFor();
    const width = await app.page.getByTestId('focus-progress').locator('span').evaluate((el) => el.style.width);
    assert.equal(width, '75%');
    assert.equal(await app.page.locator('.focus-count').innerText(), '3/4');
  });

  test('a blank project name creates nothing; a real one is created trimmed and selected', async () => {
    const projects = [];
    const app = await h.open({
      answers: focusAnswers(projects, {
        create_project: ({ name, color }) => { const p = project('n', { name, color }); projects.push(p); return p; },
      }),
    });
    await openFocus(app);
    await app.page.getByRole('button', { name: 'Create Project' }).click();
    const field = app.page.getByPlaceholder('Project name...');
    await field.fill('   ');
    await field.press('Enter');
    await app.page.getByRole('button', { name: 'Create', exact: true }).click();
    // The real name is the marker: a project the blank one made would have been asked for before it.
    await field.fill('  Stream prep ');
    await field.press('Enter');
    await app.page.getByRole('heading', { name: 'Stream prep' }).waitFor();
    assert.deepEqual((await app.calls('create_project')).map((c) => c.args), [{ name: 'Stream prep', color: '#C07B4A', description: null }]);
  });

  test('tasks: add, toggle and delete go to the shown project', async () => {
    const app = await h.open({
      answers: focusAnswers([project('p', { tasks: [task('1', false)] })], { add_task_to_project: {}, toggle_task: {}, delete_task: null }),
    });
    await openFocus(app);
    await app.page.getByPlaceholder('Add a new task...').fill(' Check mic ');
    await app.page.getByRole('button', { name: 'Add Task' }).click();
    await app.waitForCall('add_task_to_project');
    await app.page.getByRole('button', { name: 'Mark done' }).click();
    await app.page.getByRole('button', { name: 'Delete task' }).click();
    await app.waitForCall('delete_task');
    assert.deepEqual((await app.calls('add_task_to_project'))[0].args, { projectId: 'p', title: 'Check mic' });
    assert.deepEqual((await app.calls('toggle_task'))[0].args, { projectId: 'p', taskId: '1' });
    assert.deepEqual((await app.calls('delete_task'))[0].args, { projectId: 'p', taskId: '1' });
  });
});
