import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { ArrowRight, Check, LogOut, Plus, Trash2 } from 'lucide-react';
import { invoke } from './bridge';
import { IS_MAC, displayHotkey } from '../shared/hotkeys';
import { readFocusHotkey, useFocusHotkey } from './focusHotkey';

interface Task { id: string; title: string; completed: boolean }
interface Project { id: string; name: string; color: string; archived?: boolean; tasks: Task[] }
interface TaskData { projects: Project[]; quick_tasks?: unknown[] }

export const PROJECT_COLORS = ['#C07B4A', '#7C9A92', '#8B7355', '#A67C52', '#6B8E8E', '#B88B8B', '#8E8B7A', '#9B8B7A'];

export function projectProgress(p: Project): { done: number; total: number; percent: number } {
  const total = p.tasks.length;
  const done = p.tasks.filter((t) => t.completed).length;
  return { done, total, percent: total === 0 ? 0 : (done / total) * 100 };
}

export function FocusModeView({ open, onClose }: { open: boolean; onClose: () => void }) {
  const [data, setData] = useState<TaskData>({ projects: [] });
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [newTask, setNewTask] = useState('');
  const [newProject, setNewProject] = useState('');
  const [formOpen, setFormOpen] = useState(false);
  const [color, setColor] = useState(PROJECT_COLORS[0]);
  const stored = useFocusHotkey((s) => s.hotkey);
  const hotkey = stored ? displayHotkey(stored, IS_MAC) : '';
  const selectedRef = useRef<string | null>(null);
  selectedRef.current = selectedId;

  useEffect(() => { void readFocusHotkey(); }, []);

  const load = useCallback(async () => {
    try {
      const d = await invoke<TaskData>('get_task_data', {});
      const projects = d?.projects ?? [];
      setData({ ...d, projects });
      if (!selectedRef.current) {
        const first = projects.find((p) => !p.archived);
        if (first) setSelectedId(first.id);
      }
    } catch (err) {
      console.error('Failed to load task data:', err);
    }
  }, []);

  useEffect(() => {
    if (open) void load();
  }, [open, selectedId, load]);

  // A layout effect: the key is heard from the moment the layer shows, not a frame later.
  useLayoutEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => { if (e.key === 'Escape') onClose(); };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open, onClose]);

  const visible = data.projects.filter((p) => !p.archived);
  const selected = data.projects.find((p) => p.id === selectedId) ?? null;

  const createProject = async () => {
    const name = newProject.trim();
    if (!name) return;
    try {
      const p = await invoke<Project>('create_project', { name, color, description: null });
      setNewProject('');
      setFormOpen(false);
      if (p?.id) setSelectedId(p.id);
      await load();
    } catch (err) {
      console.error('Failed to create project:', err);
    }
  };

  const deleteProject = async (id: string) => {
    try {
      await invoke('delete_project', { projectId: id });
      if (selectedRef.current === id) {
        selectedRef.current = null;
        setSelectedId(null);
      }
      await load();
    } catch (err) {
      console.error('Failed to delete project:', err);
    }
  };

  const addTask = async () => {
    const title = newTask.trim();
    if (!selected || !title) return;
    try {
      await invoke('add_task_to_project', { projectId: selected.id, title });
      setNewTask('');
      await load();
    } catch (err) {
      console.error('Failed to add task:', err);
    }
  };

  const taskAction = async (cmd: 'toggle_task' | 'delete_task', taskId: string, failure: string) => {
    if (!selected) return;
    try {
      await invoke(cmd, { projectId: selected.id, taskId });
      await load();
    } catch (err) {
      console.error(failure, err);
    }
  };

  const progress = selected ? projectProgress(selected) : null;

  return (
    <div className={open ? 'focus-layer open' : 'focus-layer'} aria-hidden={!open} data-testid="focus-mode">
      <div className="focus-left">
        <div className="focus-title-row">
          <h1 className="focus-title">Focus Mode</h1>
          <button type="button" className="focus-btn" onClick={onClose}><LogOut size={14} /> Exit</button>
        </div>
        <div className="focus-caption-row">
          <span className="focus-caption">Projects</span>
          <button type="button" className="focus-icon-btn" aria-label="New project" onClick={() => setFormOpen(true)}>
            <Plus size={16} />
          </button>
        </div>
        {formOpen && (
          <div className="focus-form">
            <input
              className="focus-input" placeholder="Project name..." value={newProject} autoFocus
              onChange={(e) => setNewProject(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') void createProject();
                if (e.key === 'Escape') { e.stopPropagation(); setFormOpen(false); }
              }}
            />
            <div className="focus-swatches">
              {PROJECT_COLORS.map((c) => (
                <button
                  type="button" key={c} aria-label={c} className={c === color ? 'focus-swatch chosen' : 'focus-swatch'}
                  style={{ background: c }} onClick={() => setColor(c)}
                />
              ))}
            </div>
            <div className="focus-form-buttons">
              <button type="button" className="focus-btn primary" onClick={() => void createProject()}>Create</button>
              <button type="button" className="focus-btn" onClick={() => setFormOpen(false)}>Cancel</button>
            </div>
          </div>
        )}
        <div className="focus-projects">
          {visible.map((p) => {
            const pr = projectProgress(p);
            return (
              <button
                type="button" key={p.id} className={p.id === selectedId ? 'focus-project selected' : 'focus-project'}
                onClick={() => setSelectedId(p.id)}
              >
                <span className="focus-dot" style={{ background: p.color }} />
                <span className="focus-project-main">
                  <span className="focus-project-name">{p.name}</span>
                  <span className="focus-bar thin"><span style={{ width: `${pr.percent}%`, background: p.color }} /></span>
                </span>
                <span className="focus-count">{pr.done}/{pr.total}</span>
                {p.id === selectedId && <ArrowRight size={14} />}
              </button>
            );
          })}
          {visible.length === 0 && !formOpen && (
            <div className="focus-empty-left">
              <p>No projects yet</p>
              <button type="button" className="focus-btn primary" onClick={() => setFormOpen(true)}>Create Project</button>
            </div>
          )}
        </div>
        <div className="focus-hint">
          Press <kbd className="focus-key">{hotkey || 'the Focus Mode hotkey'}</kbd> to toggle
        </div>
      </div>
      <div className="focus-right">
        {selected && progress ? (
          <>
            <div className="focus-project-head">
              <span className="focus-dot large" style={{ background: selected.color }} />
              <h2>{selected.name}</h2>
              <button type="button" className="focus-icon-btn" aria-label="Delete project" onClick={() => void deleteProject(selected.id)}>
                <Trash2 size={16} />
              </button>
            </div>
            <div className="focus-bar thick" data-testid="focus-progress">
              <span style={{ width: `${progress.percent}%`, background: selected.color }} />
            </div>
            <p className="focus-progress-text">{progress.done} of {progress.total} completed</p>
            <div className="focus-add-row">
              <input
                className="focus-input" placeholder="Add a new task..." value={newTask}
                onChange={(e) => setNewTask(e.target.value)}
                onKeyDown={(e) => { if (e.key === 'Enter') void addTask(); }}
              />
              <button type="button" className="focus-btn primary" onClick={() => void addTask()}>Add Task</button>
            </div>
            <div className="focus-tasks">
              {selected.tasks.map((t) => (
                <div key={t.id} className={t.completed ? 'focus-task done' : 'focus-task'}>
                  <button
                    type="button" className="focus-check" aria-label={t.completed ? 'Mark not done' : 'Mark done'}
                    onClick={() => void taskAction('toggle_task', t.id, 'Failed to toggle task:')}
                  >
                    {t.completed && <Check size={14} />}
                  </button>
                  <span className="focus-task-title">{t.title}</span>
                  <button
                    type="button" className="focus-icon-btn" aria-label="Delete task"
                    onClick={() => void taskAction('delete_task', t.id, 'Failed to delete task:')}
                  >
                    <Trash2 size={14} />
                  </button>
                </div>
              ))}
              {selected.tasks.length === 0 && (
                <div className="focus-empty-right">
                  <p className="focus-empty-title">No tasks yet</p>
                  <p>Add your first task above to get started</p>
                </div>
              )}
            </div>
          </>
        ) : (
          <div className="focus-empty-right">
            <p className="focus-empty-title">Select a Project</p>
            <p>Choose a project from the left to view its tasks</p>
          </div>
        )}
      </div>
    </div>
  );
}
