import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { OUTPUT_DIR, startHarness } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const task = (id, title, completed = false) => ({ id, title, completed, created_at: '2026-01-01T00:00:00Z', completed_at: null });
const project = (id, name, archived = false, tasks = []) =>
  ({ id, name, description: null, color: '#6b7280', tasks, created_at: '2026-01-01T00:00:00Z', archived });
const SETTINGS = {
  show_completed_tasks: true, show_archived_projects: false, overlay_theme: 'dark', overlay_show_quick_tasks: true,
  overlay_max_projects: 3, overlay_selected_project_id: null, overlay_opacity: null,
};

// A task list kept by the test, changed by the commands as the back end would.
function backend(projects, settings = SETTINGS) {
  const state = { projects: structuredClone(projects), settings: structuredClone(settings), next: 1 };
  const find = (id) => state.projects.find((p) => p.id === id);
  const answers = {
    get_task_data: () => ({ projects: structuredClone(state.projects), quick_tasks: [] }),
    get_task_settings: () => structuredClone(state.settings),
    get_task_overlay_url: 'http://localhost:9876/tasks',
    save_task_settings: ({ settings: s }) => { state.settings = s; return null; },
    create_project: ({ name, color }) => {
      const p = project(`new${state.next++}`, name);
      p.color = color;
      state.projects.push(p);
      return p;
    },
    delete_project: ({ projectId }) => { state.projects = state.projects.filter((p) => p.id !== projectId); return null; },
    archive_project: ({ projectId, archived }) => { find(projectId).archived = archived; return null; },
    reorder_projects: ({ projectIds }) => { state.projects = projectIds.map(find); return null; },
    add_task_to_project: ({ projectId, title }) => { find(projectId).tasks.push(task(`t${state.next++}`, title)); return null; },
    toggle_task: ({ projectId, taskId }) => { const t = find(projectId).tasks.find((x) => x.id === taskId); t.completed = !t.completed; return null; },
    update_task: ({ projectId, taskId, title }) => { find(projectId).tasks.find((x) => x.id === taskId).title = title; return null; },
    delete_task: ({ projectId, taskId }) => { const p = find(projectId); p.tasks = p.tasks.filter((x) => x.id !== taskId); return null; },
    hide_other_apps: null,
  };
  return { state, answers };
}

const FIVE = [
  project('old', 'Old stream', true), project('p1', 'Stream prep', false, [task('a', 'Test mic', true), task('b', 'Set <b>title</b>')]),
  project('p2', 'Overlay'), project('p3', 'Emotes'), project('gone', 'Gone', true), project('p4', 'Music'),
];

const detailTitle = (p) => p.locator('.tasks-detail-title').innerText();
const rows = (p) => p.locator('.tasks-project').evaluateAll((e) => e.map((x) => x.dataset.project));

describe('Task List view', () => {
  test('opening selects the first visible project without saving; a click saves it for the overlay', async () => {
    const { state, answers } = backend(FIVE);
    const app = await h.open({ path: '/tasks', answers });
    const p = app.page;
    await p.getByRole('heading', { name: 'Stream prep' }).waitFor();
    assert.deepEqual(await rows(p), ['p1', 'p2', 'p3', 'p4']);
    assert.equal((await app.calls('save_task_settings')).length, 0);
    assert.equal(await p.getByTestId('progress-text').innerText(), '1 of 2 completed');
    // Outside text is text: no element is made of a task title.
    assert.equal(await p.locator('.tasks-title', { hasText: 'Set <b>title</b>' }).count(), 1);
    mkdirSync(OUTPUT_DIR, { recursive: true });
    await p.screenshot({ path: join(OUTPUT_DIR, 'tasks-view.png') });

    await p.locator('[data-project="p3"]').click();
    await p.getByRole('heading', { name: 'Emotes' }).waitFor();
    assert.deepEqual((await app.calls('save_task_settings')).map((c) => c.args.settings),
      [{ ...SETTINGS, overlay_selected_project_id: 'p3' }]);
    assert.equal(state.settings.overlay_selected_project_id, 'p3');
    await p.getByText('No tasks yet').waitFor();
  });

  test('create trims the name and selects the project; blank names and Escape create nothing', async () => {
    const { answers } = backend([]);
    const app = await h.open({ path: '/tasks', answers });
    const p = app.page;
    await p.getByTestId('detail').getByText('Select a Project').waitFor();
    await p.getByRole('button', { name: 'Create Project' }).click();
    const name = p.getByPlaceholder('Project name...');
    assert.equal(await name.evaluate((e) => e === document.activeElement), true);
    await name.fill('   ');
    await p.getByRole('button', { name: 'Create', exact: true }).click();
    await name.press('Escape');
    await name.waitFor({ state: 'detached' });
    assert.equal((await app.calls('create_project')).length, 0);
    await p.getByRole('button', { name: 'New project' }).click();
    await p.getByPlaceholder('Project name...').fill('  Stream prep  ');
    await p.getByPlaceholder('Project name...').press('Enter');
    await p.getByRole('heading', { name: 'Stream prep' }).waitFor();
    assert.deepEqual((await app.calls('create_project')).map((c) => c.args), [{ name: 'Stream prep', color: '#6b7280', description: null }]);
    assert.equal(await p.getByPlaceholder('Project name...').count(), 0);
  });

  test('dragging the third visible project onto the first keeps hidden archived ones at the end', async () => {
    const { answers } = backend(FIVE);
    const app = await h.open({ path: '/tasks', answers });
    const p = app.page;
    await p.getByRole('heading', { name: 'Stream prep' }).waitFor();
    const drag = async (from, to) => {
      await p.locator(`[data-project="${from}"]`).hover();
      await p.mouse.down();
      await p.locator(`[data-project="${to}"]`).hover();
      await p.mouse.up();
    };
    await drag('p2', 'p2');
    await drag('p3', 'p1');
    await app.waitForCall('reorder_projects');
    assert.deepEqual((await app.calls('reorder_projects')).map((c) => c.args.projectIds), [['p3', 'p1', 'p2', 'p4', 'old', 'gone']]);
    await p.waitForFunction(() => document.querySelector('.tasks-project').dataset.project === 'p3');
    assert.deepEqual(await rows(p), ['p3', 'p1', 'p2', 'p4']);
  });

  test('tasks: add trimmed, toggle, rename (blank keeps the field), delete; deleting the selected project moves on', async () => {
    const { state, answers } = backend(FIVE);
    const app = await h.open({ path: '/tasks', answers });
    const p = app.page;
    await p.getByRole('heading', { name: 'Stream prep' }).waitFor();
    const field = p.getByPlaceholder('Add a new task...');
    await field.fill('   ');
    await field.press('Enter');
    await field.fill('  Check audio  ');
    await p.getByRole('button', { name: 'Add', exact: true }).click();
    await p.locator('.tasks-title', { hasText: 'Check audio' }).waitFor();
    assert.equal(await field.inputValue(), '');
    assert.deepEqual((await app.calls('add_task_to_project')).map((c) => c.args), [{ projectId: 'p1', title: 'Check audio' }]);

    const row = p.locator('[data-task="b"]');
    await row.getByRole('button', { name: 'Toggle task' }).click();
    await p.getByTestId('progress-text').getByText('2 of 3 completed').waitFor();

    await row.getByRole('button', { name: 'Rename task' }).click();
    const rename = row.getByLabel('Task title');
    await rename.fill('  ');
    await rename.press('Enter');
    await rename.blur();
    assert.equal(await rename.count(), 1);
    assert.equal((await app.calls('update_task')).length, 0);
    await rename.fill(' Set the title ');
    await rename.press('Enter');
    await row.locator('.tasks-title', { hasText: 'Set the title' }).waitFor();
    assert.deepEqual((await app.calls('update_task')).map((c) => c.args), [{ projectId: 'p1', taskId: 'b', title: 'Set the title' }]);

    await row.getByRole('button', { name: 'Delete task' }).click();
    await row.waitFor({ state: 'detached' });
    await p.getByRole('button', { name: 'Delete project' }).click();
    await p.getByRole('heading', { name: 'Overlay' }).waitFor();
    assert.deepEqual(state.projects.map((x) => x.id), ['old', 'p2', 'p3', 'gone', 'p4']);
  });

  test('settings: Cancel drops the edits, a later project click stores none of them; unset opacity shows 85', async () => {
    const { answers } = backend(FIVE);
    const app = await h.open({ path: '/tasks', answers });
    const p = app.page;
    await p.getByRole('heading', { name: 'Stream prep' }).waitFor();
    await p.getByRole('button', { name: 'Settings' }).click();
    const dialog = p.getByRole('dialog', { name: 'Settings' });
    assert.equal(await dialog.getByTestId('opacity-value').innerText(), '85%');
    await dialog.getByRole('button', { name: 'Ocean' }).click();
    await dialog.getByLabel('Show archived projects').check();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    assert.deepEqual(await rows(p), ['p1', 'p2', 'p3', 'p4']);
    await p.locator('[data-project="p2"]').click();
    await p.getByRole('heading', { name: 'Overlay' }).waitFor();
    assert.deepEqual((await app.calls('save_task_settings')).map((c) => c.args.settings),
      [{ ...SETTINGS, overlay_selected_project_id: 'p2' }]);

    // Save stores the edited copy: archived projects show, at half opacity.
    await p.getByRole('button', { name: 'Settings' }).click();
    await dialog.getByLabel('Show archived projects').check();
    await dialog.getByLabel('Show completed tasks').uncheck();
    await dialog.getByLabel('Overlay Opacity').fill('40');
    await dialog.getByRole('button', { name: 'Save Changes' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual((await app.calls('save_task_settings')).at(-1).args.settings, {
      ...SETTINGS, overlay_selected_project_id: 'p2', show_archived_projects: true, show_completed_tasks: false, overlay_opacity: 0.4,
    });
    await p.waitForFunction(() => document.querySelectorAll('.tasks-project').length === 6);
    assert.equal(await p.locator('.tasks-project.archived').count(), 2);
    await p.locator('[data-project="p1"]').click();
    await p.getByRole('heading', { name: 'Stream prep' }).waitFor();
    assert.deepEqual(await p.locator('.tasks-title').allInnerTexts(), ['Set <b>title</b>']);
    assert.equal(await p.getByTestId('progress-text').innerText(), '1 of 2 completed');
  });

  test('Copy puts the overlay address on the clipboard and reads "Copied!" for 2000 ms', async () => {
    const { answers } = backend(FIVE);
    const app = await h.open({ path: '/tasks', answers, clock: Date.parse('2026-01-01T12:00:00Z'), permissions: ['clipboard-read', 'clipboard-write'] });
    const p = app.page;
    const copy = p.getByTestId('projects').locator('.copy-address');
    await p.getByTestId('overlay-url').getByText('http://localhost:9876/tasks').waitFor();
    await copy.click();
    await copy.getByText('Copied!').waitFor();
    assert.equal(await p.evaluate(() => navigator.clipboard.readText()), 'http://localhost:9876/tasks');
    await p.clock.runFor(1990);
    assert.equal(await copy.innerText(), 'Copied!');
    await p.clock.runFor(20);
    await copy.getByText('Copy', { exact: true }).waitFor();
  });

  test('a failing read leaves the view empty; Focus emits the toggle the root opens Focus Mode on', async () => {
    const { answers } = backend(FIVE);
    const app = await h.open({ path: '/tasks', answers: { ...answers, get_task_data: { reject: 'unreadable' } } });
    const p = app.page;
    await app.waitForLog('Failed to load task data:');
    await p.getByTestId('projects').getByText('No projects yet').waitFor();
    await p.getByTestId('detail').getByText('Select a Project').waitFor();
    await p.getByRole('button', { name: 'Focus' }).click();
    await app.waitForCall('hide_other_apps');
    assert.deepEqual((await app.emitted()).map((e) => [e.event, e.payload ?? null]), [['focus-mode-toggle', null]]);
  });
});
