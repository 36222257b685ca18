import type { LucideIcon } from 'lucide-react';
import {
  LayoutDashboard, Video, Mic, Gift, MessageSquare, Terminal, Crosshair, Webhook, Workflow,
  Tv, Music, Timer, GanttChart, Gamepad2, ListTodo, MousePointer2, Lightbulb, HelpCircle, Settings,
} from 'lucide-react';

export interface NavEntry {
  label: string;
  path: string;
  icon: LucideIcon;
}

export interface NavSection {
  name: string | null;
  entries: NavEntry[];
}

export const NAV_SECTIONS: NavSection[] = [
  { name: null, entries: [{ label: 'Dashboard', path: '/', icon: LayoutDashboard }] },
  {
    name: 'Streaming',
    entries: [
      { label: 'OBS Studio', path: '/obs', icon: Video },
      { label: 'Voice Control', path: '/voice', icon: Mic },
    ],
  },
  {
    name: 'Twitch',
    entries: [
      { label: 'Channel Points', path: '/points', icon: Gift },
      { label: 'Chat', path: '/chat', icon: MessageSquare },
      { label: 'Chat Commands', path: '/commands', icon: Terminal },
      { label: 'Smart Raid', path: '/raid', icon: Crosshair },
      { label: 'Event Hooks', path: '/events', icon: Webhook },
      { label: 'Automations', path: '/automations', icon: Workflow },
    ],
  },
  {
    name: 'Media',
    entries: [
      { label: 'Watch Together', path: '/watch', icon: Tv },
      { label: 'Music Queue', path: '/music', icon: Music },
      { label: 'Timers', path: '/timers', icon: Timer },
      { label: 'Timeline', path: '/timeline', icon: GanttChart },
    ],
  },
  {
    name: 'Interactive',
    entries: [
      { label: 'Games', path: '/games', icon: Gamepad2 },
      { label: 'Task List', path: '/tasks', icon: ListTodo },
    ],
  },
  {
    name: 'Tools',
    entries: [
      { label: 'Mouse Tracker', path: '/mouse-tracker', icon: MousePointer2 },
      { label: 'Smart Lights', path: '/lights', icon: Lightbulb },
    ],
  },
  { name: null, entries: [{ label: 'Help', path: '/help', icon: HelpCircle }] },
];

export const SETTINGS_ENTRY: NavEntry = { label: 'Settings', path: '/settings', icon: Settings };

/** An entry is marked only on its own path, never on a path below it. */
export function isNavActive(entryPath: string, currentPath: string): boolean {
  return entryPath === currentPath;
}

export function iconFor(label: string): LucideIcon | undefined {
  for (const s of NAV_SECTIONS) for (const e of s.entries) if (e.label === label) return e.icon;
  return undefined;
}
