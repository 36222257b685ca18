import { useCallback, useEffect, useRef, useState } from 'react';
import { Archive, ArchiveRestore, Check, ChevronRight, Focus, ListTodo, Pencil, Plus, Settings, Trash2 } from 'lucide-react';
import { emit, invoke } from '../../shell/bridge';
import { Button } from '../../shell/controls';
import { projectProgress } from '../../shell/FocusModeView';
import { CopyAddressButton } from '../../shared/CopyAddressButton';
import { Dialog } from '../../shared/Dialog';
import { NO_ADDRESS, ServerNotRunning, readServerAddress } from '../../shared/ServerAddress';
import { usePointerReorder } from '../../shared/usePointerReorder';
import {
  OVERLAY_THEMES, PROJECT_PALETTE, opacityPercent, reorderedProjectIds, visibleProjects,
  type Project, type TaskData, type TaskListSettings,
} from './taskListLogic';
import { ViewHeader } from '../../shared/ViewHeader';
import { FieldError, invalidProps } from '../../shared/CheckedField';
import { errorOf, readRule, ruleRoom } from '../../shared/fieldCheck';
import { FIELD_RULES } from '../../shared/fieldRules';
import './tasks.css';

const EMPTY: TaskData = { projects: [], quick_tasks: [] };

export function TaskListView() {
  const [data, setData] = useState<TaskData>(EMPTY);
  const [settings, setSettings] = useState<TaskListSettings | null>(null);
  const [{ address: overlayUrl, error: overlayError }, setOverlay] = useState(NO_ADDRESS);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  // The dialog edits a copy: Cancel drops it, so nothing half-edited is stored later.
  const [draft, setDraft] = useState<TaskListSettings | null>(null);
  const [formOpen, setFormOpen] = useState(false);
  const [newName, setNewName] = useState('');
  const [newColor, setNewColor] = useState(PROJECT_PALETTE[0]);
  const [newTask, setNewTask] = useState('');
  const [editing, setEditing] = useState<{ taskId: string; projectId: string } | null>(null);
  const [editText, setEditText] = useState('');
  const selectedRef = useRef<string | null>(null);
  selectedRef.current = selectedId;
  const editingRef = useRef(editing);
  editingRef.current = editing;

  const load = useCallback(async () => {
    try {
      // The tasks show even while the overlay server is not running.
      const [d, s, overlay] = await Promise.all([
        invoke<TaskData>('get_task_data', {}),
        invoke<TaskListSettings>('get_task_settings', {}),
        readServerAddress('get_task_overlay_url', 'Failed to get task overlay URL:'),
      ]);
      setOverlay(overlay);
      const projects = d?.projects ?? [];
      setData({ projects, quick_tasks: d?.quick_tasks ?? [] });
      setSettings(s);
      if (!selectedRef.current) {
        // The first project the list shows, as Focus Mode picks: never a hidden archived one.
        const first = visibleProjects(projects, !!s?.show_archived_projects)[0];
        if (first) setSelectedId(first.id);
      }
    } catch (err) {
      console.error('Failed to load task data:', err);
    }
  }, []);

  useEffect(() => { void load(); }, [selectedId, load]);

  const run = async (what: string, cmd: string, args: Record<string, unknown>, after?: () => void) => {
    try {
      await invoke(cmd, args);
    } catch (err) {
      console.error(what, err);
      return false;
    }
    after?.();
    await load();
    return true;
  };

  const select = async (id: string) => {
    setSelectedId(id);
    if (!settings) return;
    const next = { ...settings, overlay_selected_project_id: id };
    setSettings(next);
    try {
      await invoke('save_task_settings', { settings: next });
    } catch (err) {
      console.error('Failed to save selected project:', err);
    }
  };

  // A field not yet typed in is refused without a word; spaces alone, or past the bound, are said.
  const refusal = (rule: typeof FIELD_RULES.projectName | typeof FIELD_RULES.taskTitle, text: string) =>
    (text === '' ? '' : errorOf(readRule(rule, text)));
  const nameError = refusal(FIELD_RULES.projectName, newName);
  const taskError = refusal(FIELD_RULES.taskTitle, newTask);
  const renameError = refusal(FIELD_RULES.taskTitle, editText);

  const createProject = async () => {
    const name = newName.trim();
    if (!name || nameError) return;
    try {
      const project = await invoke<Project>('create_project', { name, color: newColor, description: null });
      setFormOpen(false);
      setNewName('');
      setNewColor(PROJECT_PALETTE[0]);
      if (project?.id) setSelectedId(project.id);
      await load();
    } catch (err) {
      console.error('Failed to create project:', err);
    }
  };

  const deleteProject = (id: string) =>
    run('Failed to delete project:', 'delete_project', { projectId: id }, () => {
      if (selectedRef.current === id) { selectedRef.current = null; setSelectedId(null); }
    });

  const showArchived = !!settings?.show_archived_projects;
  const reorder = usePointerReorder<string>((dragged, target) => {
    const ids = reorderedProjectIds(data.projects, showArchived, dragged, target);
    if (ids) void run('Failed to reorder projects:', 'reorder_projects', { projectIds: ids });
  });

  const addTask = async (projectId: string) => {
    const title = newTask.trim();
    if (!title || taskError) return;
    await run('Failed to add task:', 'add_task_to_project', { projectId, title }, () => setNewTask(''));
  };

  const finishRename = () => {
    const e = editingRef.current;
    if (!e) return;
    const title = editText.trim();
    if (!title || renameError) return;
    editingRef.current = null;
    setEditing(null);
    void run('Failed to update task:', 'update_task', { projectId: e.projectId, taskId: e.taskId, title });
  };

  const saveSettings = async () => {
    if (!draft) return;
    try {
      await invoke('save_task_settings', { settings: draft });
    } catch (err) {
      console.error('Failed to save settings:', err);
      return;
    }
    setSettings(draft);
    setDraft(null);
    await load();
  };

  const visible = visibleProjects(data.projects, showArchived);
  const selected = data.projects.find((p) => p.id === selectedId) ?? null;
  const noOpenProjects = !data.projects.some((p) => !p.archived);
  const shownTasks = selected ? selected.tasks.filter((t) => settings?.show_completed_tasks !== false || !t.completed) : [];

  return (
    <div className="tasks-view animate-fade-in">
      <ViewHeader className="tasks-head" icon={<ListTodo size={22} />} title="Task List">
        <div className="tasks-head-actions">
          <Button variant="secondary" size="sm" icon={<Focus size={14} />}
            onClick={() => { emit('focus-mode-toggle').catch((err) => console.error('Failed to toggle focus mode:', err)); }}>
            Focus
          </Button>
          {settings && (
            <Button variant="ghost" size="sm" aria-label="Settings" icon={<Settings size={16} />} onClick={() => setDraft({ ...settings })} />
          )}
        </div>
      </ViewHeader>

      <div className="tasks-columns">
        <aside className="card tasks-projects" data-testid="projects">
          <div className="tasks-projects-head">
            <div className="card-header">Projects</div>
            <button type="button" className="tasks-icon-btn" aria-label="New project" onClick={() => setFormOpen(true)}><Plus size={16} /></button>
          </div>
          {formOpen && (
            <div className="tasks-new-project" data-testid="new-project">
              <input className="input" placeholder="Project name..." aria-label="Project name" autoFocus value={newName}
                {...invalidProps('project-name-error', nameError)}
                onChange={(e) => setNewName(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') void createProject();
                  if (e.key === 'Escape') setFormOpen(false);
                }} />
              <FieldError id="project-name-error" error={nameError} room={ruleRoom(FIELD_RULES.projectName)} />
              <div className="tasks-swatches">
                {PROJECT_PALETTE.map((c, i) => (
                  <button key={i} type="button" className={`tasks-swatch${c === newColor ? ' chosen' : ''}`} style={{ background: c }}
                    aria-label={`Colour ${c}`} onClick={() => setNewColor(c)} />
                ))}
              </div>
              <div className="tasks-form-actions">
                <Button size="sm" onClick={() => void createProject()}>Create</Button>
                <Button size="sm" variant="ghost" onClick={() => setFormOpen(false)}>Cancel</Button>
              </div>
            </div>
          )}
          <div className={`tasks-project-list${reorder.dragged ? ' dragging' : ''}`}>
            {visible.map((p) => {
              const prog = projectProgress(p);
              const classes = ['tasks-project',
                p.id === selectedId ? 'selected' : '', p.archived ? 'archived' : '',
                reorder.dragged === p.id ? 'dragged' : '', reorder.target === p.id ? 'target' : ''].filter(Boolean).join(' ');
              return (
                <div key={p.id} className={classes} data-project={p.id} onClick={() => void select(p.id)} {...reorder.rowProps(p.id)}>
                  <span className="tasks-dot" style={{ background: p.color }} />
                  <div className="tasks-project-main">
                    <div className="tasks-project-name">{p.name}</div>
                    <div className="tasks-bar thin"><div style={{ width: `${prog.percent}%`, background: p.color }} /></div>
                  </div>
                  <span className="tasks-count">{prog.done}/{prog.total}</span>
                  {p.id === selectedId && <ChevronRight size={14} className="tasks-chevron" />}
                </div>
              );
            })}
          </div>
          {noOpenProjects && !formOpen && (
            <div className="tasks-empty">
              <p>No projects yet</p>
              <Button size="sm" onClick={() => setFormOpen(true)}>Create Project</Button>
            </div>
          )}
          <div className="tasks-overlay">
            <div className="card-header">OBS Overlay</div>
            {overlayUrl && <>
              <code className="tasks-url" data-testid="overlay-url">{overlayUrl}</code>
              <CopyAddressButton address={overlayUrl} label="Copy" copiedLabel="Copied!" flashMs={2000} />
            </>}
            {overlayError && <ServerNotRunning error={overlayError} />}
          </div>
        </aside>

        <section className="card tasks-detail" data-testid="detail">
          {selected ? (
            <>
              <div className="tasks-detail-head">
                <span className="tasks-dot" style={{ background: selected.color }} />
                <h2 className="tasks-detail-title">{selected.name}</h2>
                <button type="button" className="tasks-icon-btn" title={selected.archived ? 'Unarchive' : 'Archive'}
                  aria-label={selected.archived ? 'Unarchive' : 'Archive'}
                  onClick={() => void run('Failed to archive project:', 'archive_project', { projectId: selected.id, archived: !selected.archived })}>
                  {selected.archived ? <ArchiveRestore size={16} /> : <Archive size={16} />}
                </button>
                <button type="button" className="tasks-icon-btn danger" aria-label="Delete project" onClick={() => void deleteProject(selected.id)}>
                  <Trash2 size={16} />
                </button>
              </div>
              {(() => {
                const prog = projectProgress(selected);
                return (
                  <div className="tasks-progress">
                    <div className="tasks-bar"><div style={{ width: `${prog.percent}%`, background: selected.color }} /></div>
                    <span data-testid="progress-text">{prog.done} of {prog.total} completed</span>
                  </div>
                );
              })()}
              <div className="tasks-add">
                <span className="checked-field tasks-add-field">
                  <input className="input" placeholder="Add a new task..." aria-label="New task" value={newTask} onChange={(e) => setNewTask(e.target.value)}
                    {...invalidProps('task-title-error', taskError)}
                    onKeyDown={(e) => { if (e.key === 'Enter') void addTask(selected.id); }} />
                  <FieldError id="task-title-error" error={taskError} room={ruleRoom(FIELD_RULES.taskTitle)} />
                </span>
                <Button disabled={taskError !== ''} onClick={() => void addTask(selected.id)}>Add</Button>
              </div>
              {selected.tasks.length === 0 ? (
                <div className="tasks-empty">
                  <p>No tasks yet</p>
                  <p className="tasks-muted">Add your first task above to get started</p>
                </div>
              ) : (
                <ul className="tasks-list">
                  {shownTasks.map((t) => (
                    <li key={t.id} className={`tasks-task${t.completed ? ' done' : ''}`} data-task={t.id}>
                      <button type="button" className={`tasks-check${t.completed ? ' on' : ''}`} aria-label="Toggle task"
                        onClick={() => void run('Failed to toggle task:', 'toggle_task', { projectId: selected.id, taskId: t.id })}>
                        {t.completed && <Check size={12} />}
                      </button>
                      {editing?.taskId === t.id ? (
                        <span className="checked-field tasks-rename-field">
                          <input className="input tasks-rename" aria-label="Task title" autoFocus value={editText}
                            {...invalidProps('task-rename-error', renameError)}
                            onChange={(e) => setEditText(e.target.value)} onBlur={finishRename}
                            onKeyDown={(e) => {
                              if (e.key === 'Enter') finishRename();
                              // The title stays as it was: leaving the field after Escape stores nothing.
                              else if (e.key === 'Escape') { editingRef.current = null; setEditing(null); }
                            }} />
                          <FieldError id="task-rename-error" error={renameError} room={ruleRoom(FIELD_RULES.taskTitle)} />
                        </span>
                      ) : (
                        <span className="tasks-title">{t.title}</span>
                      )}
                      <button type="button" className="tasks-icon-btn" aria-label="Rename task"
                        onClick={() => { setEditText(t.title); setEditing({ taskId: t.id, projectId: selected.id }); }}>
                        <Pencil size={14} />
                      </button>
                      <button type="button" className="tasks-icon-btn danger" aria-label="Delete task"
                        onClick={() => void run('Failed to delete task:', 'delete_task', { projectId: selected.id, taskId: t.id })}>
                        <Trash2 size={14} />
                      </button>
                    </li>
                  ))}
                </ul>
              )}
            </>
          ) : (
            <div className="tasks-empty">
              <h2 className="tasks-detail-title">Select a Project</h2>
              <p className="tasks-muted">Choose a project from the left to view its tasks</p>
            </div>
          )}
        </section>
      </div>

      {draft && (
        <Dialog title="Settings" closeButton={false} bodyClassName="tasks-settings" onClose={() => setDraft(null)}
          onSubmit={() => void saveSettings()}
          footer={<>
            <Button variant="ghost" onClick={() => setDraft(null)}>Cancel</Button>
            <Button onClick={() => void saveSettings()}>Save Changes</Button>
          </>}>
          <label className="tasks-checkbox">
            <input type="checkbox" checked={draft.show_completed_tasks}
              onChange={(e) => setDraft({ ...draft, show_completed_tasks: e.target.checked })} />
            Show completed tasks
          </label>
          <label className="tasks-checkbox">
            <input type="checkbox" checked={draft.show_archived_projects}
              onChange={(e) => setDraft({ ...draft, show_archived_projects: e.target.checked })} />
            Show archived projects
          </label>
          <div className="input-label">OBS Overlay Theme</div>
          <div className="tasks-themes">
            {OVERLAY_THEMES.map((t) => (
              <button key={t.id} type="button" className={`scene-btn${draft.overlay_theme === t.id ? ' active' : ''}`}
                aria-pressed={draft.overlay_theme === t.id} onClick={() => setDraft({ ...draft, overlay_theme: t.id })}>{t.label}</button>
            ))}
          </div>
          <div className="input-label">Overlay Opacity <span data-testid="opacity-value">{opacityPercent(draft.overlay_opacity)}%</span></div>
          <input type="range" className="slider-input" aria-label="Overlay Opacity" min={0} max={100} step={1}
            value={opacityPercent(draft.overlay_opacity)}
            onChange={(e) => setDraft({ ...draft, overlay_opacity: Number(e.target.value) / 100 })} />
          <p className="tasks-muted">💡 The OBS overlay displays whichever project is currently selected in the Task List.</p>
        </Dialog>
      )}
    </div>
  );
}
