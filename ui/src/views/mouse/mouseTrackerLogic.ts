import { FIELD_RULES } from '../../shared/fieldRules';

export interface MouseTrackerSettings {
  zoom_level: number;
  smooth_follow: boolean;
  follow_speed: number;
  show_cursor: boolean;
  cursor_size: number;
  cursor_color: string;
  border_radius: number;
  screen_width: number;
  screen_height: number;
}

export const DEFAULT_TRACKER_SETTINGS: MouseTrackerSettings = {
  zoom_level: 2, smooth_follow: true, follow_speed: 0.15, show_cursor: true, cursor_size: 24,
  cursor_color: '#8b5cf6', border_radius: 0, screen_width: 1920, screen_height: 1080,
};

export const ZOOM_PRESETS: { value: number; label: string }[] = [
  { value: 1.5, label: '1.5x' }, { value: 2, label: '2x' }, { value: 2.5, label: '2.5x' },
  { value: 3, label: '3x' }, { value: 4, label: '4x' },
];

/** Canvas sizes OBS can be set to; a zero size would make a zero source. */
export const CANVAS_RANGE = FIELD_RULES.canvasDimension;

/** The source size to track with: the transform's own, or twice the canvas when it reports none. */
export function trackedSourceSize(transform: unknown, s: MouseTrackerSettings): { width: number; height: number } {
  const t = (transform && typeof transform === 'object' ? transform : {}) as Record<string, unknown>;
  const pick = (v: unknown, canvas: number) => (typeof v === 'number' && Number.isFinite(v) && v !== 0 ? v : canvas * 2);
  return { width: Math.round(pick(t.sourceWidth, s.screen_width)), height: Math.round(pick(t.sourceHeight, s.screen_height)) };
}
