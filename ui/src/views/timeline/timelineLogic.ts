import { FIELD_RULES } from '../../shared/fieldRules';

export interface TimelineSection {
  id: string;
  key: string;
  subkey?: string | null;
  start_minutes: number;
  duration_minutes: number;
  color: string;
}

export type TimelineTheme = 'modern' | 'minimal' | 'detailed' | 'neon' | 'light' | 'gradient' | 'graph' | 'glass' | 'ruler';

export interface TimelineConfig {
  id: string;
  name: string;
  total_duration_minutes: number;
  sections: TimelineSection[];
  theme: TimelineTheme;
  show_labels: boolean;
  show_time_markers: boolean;
  show_current_section: boolean;
}

export interface TimelineState {
  is_running: boolean;
  elapsed_seconds: number;
  current_section?: TimelineSection | null;
  next_section?: TimelineSection | null;
  progress_percent: number;
  config: TimelineConfig;
  started_at?: number | null;
}

export const THEMES: { id: TimelineTheme; name: string; description: string }[] = [
  { id: 'modern', name: 'Modern', description: 'Sleek progress bar with gradient' },
  { id: 'minimal', name: 'Minimal', description: 'Simple thin line' },
  { id: 'detailed', name: 'Detailed', description: 'Full breakdown with labels' },
  { id: 'neon', name: 'Neon', description: 'Glowing cyberpunk style' },
  { id: 'light', name: 'Light', description: 'Clean white theme' },
  { id: 'gradient', name: 'Gradient', description: 'Animated colorful wave' },
  { id: 'graph', name: 'Graph', description: 'Line graph with nodes' },
  { id: 'glass', name: 'Glass', description: 'Frosted glass effect' },
  { id: 'ruler', name: 'Ruler', description: 'Line with segment ticks' },
];

export const PALETTE = [
  '#8b5cf6', '#06b6d4', '#10b981', '#f59e0b', '#ef4444', '#ec4899',
  '#3b82f6', '#6366f1', '#14b8a6', '#84cc16', '#f97316', '#a855f7',
];

export const OVERLAY_ADDRESS = 'http://localhost:9876/timeline';
export const POLL_MS = 1000;
export const RESET_ARM_MS = 3000;
export const COPIED_MS = 1500;

const two = (n: number) => String(n).padStart(2, '0');

/** h:mm:ss from an hour on, else m:ss. */
export function clockText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h}:${two(m)}:${two(s % 60)}` : `${m}:${two(s % 60)}`;
}

/** "minutes (1h 30m)" beside the duration field. */
export function durationNote(totalMinutes: number): string {
  return `minutes (${Math.floor(totalMinutes / 60)}h ${totalMinutes % 60}m)`;
}

/** A new section starts where the last one in the list ends, not the latest end. */
export function nextStart(sections: TimelineSection[]): number {
  const last = sections[sections.length - 1];
  return last ? last.start_minutes + last.duration_minutes : 0;
}

export function paletteColor(sectionCount: number): string {
  return PALETTE[sectionCount % PALETTE.length];
}

function integerPart(entry: string): number | null {
  const n = Number.parseInt(entry, 10);
  return Number.isNaN(n) ? null : n;
}

/** The start entered, kept inside the timeline; a duration past the end is cut. */
export function fitStart(entry: string, total: number, duration: number): { start: number; duration: number } {
  const start = Math.max(0, Math.min(integerPart(entry) ?? 0, Math.max(total - 1, 0)));
  return { start, duration: duration > total - start ? Math.max(total - start, 1) : duration };
}

export function fitDuration(entry: string, total: number, start: number): number {
  return Math.max(1, Math.min(integerPart(entry) ?? 1, total - start));
}

export function minutesAvailable(total: number, start: number): number {
  return Math.max(total - start, 0);
}

/** The stream's length in minutes: an emptied field is the default hour; up to a week. */
export const TOTAL_MINUTES_RANGE = FIELD_RULES.streamMinutes;

export function exceeds(s: TimelineSection, total: number): boolean {
  return s.start_minutes + s.duration_minutes > total;
}

/** Left edge and width in percent of the bar, never past its right end. */
export function barPlace(s: TimelineSection, total: number): { left: number; width: number } {
  if (total <= 0) return { left: 0, width: 0 };
  const left = Math.min((s.start_minutes / total) * 100, 100);
  const width = Math.min((s.duration_minutes / total) * 100, 100 - left);
  return { left, width };
}
