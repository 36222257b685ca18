export interface Task { id: string; title: string; completed: boolean; created_at?: string; completed_at?: string | null }
export interface Project {
  id: string; name: string; description?: string | null; color: string; tasks: Task[]; created_at?: string; archived: boolean;
}
export interface TaskData { projects: Project[]; quick_tasks: unknown[] }
export interface TaskListSettings {
  show_completed_tasks: boolean;
  show_archived_projects: boolean;
  overlay_theme: string;
  overlay_show_quick_tasks: boolean;
  overlay_max_projects: number;
  overlay_selected_project_id: string | null;
  overlay_opacity: number | null;
}

export const PROJECT_PALETTE = ['#6b7280', '#9ca3af', '#78716c', '#71717a', '#737373', '#64748b', '#6b7280', '#525252'];

export const OVERLAY_THEMES: { id: string; label: string }[] = [
  { id: 'dark', label: 'Dark' }, { id: 'beige', label: 'Beige' }, { id: 'starry', label: 'Starry Night' },
  { id: 'ocean', label: 'Ocean' }, { id: 'forest', label: 'Forest' },
];

export function visibleProjects(projects: Project[], showArchived: boolean): Project[] {
  return showArchived ? projects : projects.filter((p) => !p.archived);
}

/**
 * The order after dropping `draggedId` on `targetId`: the dragged project takes the target's place
 * in the visible list, and the hidden archived projects follow in their order. Null for no change.
 */
export function reorderedProjectIds(projects: Project[], showArchived: boolean, draggedId: string, targetId: string): string[] | null {
  if (draggedId === targetId) return null;
  const visible = visibleProjects(projects, showArchived);
  const from = visible.findIndex((p) => p.id === draggedId);
  const to = visible.findIndex((p) => p.id === targetId);
  if (from < 0 || to < 0) return null;
  const order = visible.map((p) => p.id);
  order.splice(from, 1);
  order.splice(to, 0, draggedId);
  const hidden = projects.filter((p) => !visible.includes(p)).map((p) => p.id);
  return [...order, ...hidden];
}

/** The opacity slider's percent: unset or 0 reads as 85. */
export function opacityPercent(opacity: number | null | undefined): number {
  return opacity ? Math.round(opacity * 100) : 85;
}
