// The timers document: kept by the Timers view, read by the overlays. Keys are camelCase.
import { FIELD_RULES } from '../../shared/fieldRules';

export type TimerType = 'countdown' | 'timer';

export interface TimerEntry {
  id: string;
  name: string;
  type: TimerType;
  duration: number;
  remaining: number;
  isRunning: boolean;
  startedAt: number | null;
  elapsedAtPause: number;
  position: { x: number; y: number };
  size: { width: number; height: number };
  color: string;
  fontSize: number;
  showLabel: boolean;
}

export const STORAGE_KEY = 'corvane-timers';
export const CHANNEL = 'timers-update';
export const TICK_MS = 250;
export const OVERLAY_POLL_MS = 500;
export const OBS_TIMERS_URL = 'http://localhost:9876/timers';
export const PALETTE = ['#8b5cf6', '#ef4444', '#10b981', '#f59e0b', '#3b82f6', '#ec4899', '#06b6d4', '#ffffff'];
export const DEFAULT_COLOR = PALETTE[0];

// Field ranges: 90 minutes is a fine way to say an hour and a half; 99,999 minutes is a typo.
// An empty field counts as 0.
export const DAYS_RANGE = { ...FIELD_RULES.timerDays, empty: 0 };
export const DURATION_PART_RANGE = { ...FIELD_RULES.timerDurationPart, empty: 0 };
/** Overlay positions, up to the width of an 8K canvas. */
export const POSITION_RANGE = { ...FIELD_RULES.overlayPosition, empty: 0 };

const pad2 = (n: number) => String(n).padStart(2, '0');

/** The view's form of a number of seconds: "1d 0:00:00", "1:02:03" or "2:05". */
export function formatSeconds(total: number): string {
  const s = Math.max(0, Math.floor(total));
  const d = Math.floor(s / 86400);
  const h = Math.floor((s % 86400) / 3600);
  const m = Math.floor((s % 3600) / 60);
  const x = s % 60;
  if (d > 0) return `${d}d ${h}:${pad2(m)}:${pad2(x)}`;
  if (h > 0) return `${h}:${pad2(m)}:${pad2(x)}`;
  return `${m}:${pad2(x)}`;
}

/** Overlay segments: one text below an hour, else days (when any), hours, minutes and seconds. */
export function overlaySegments(total: number): { value: string; label: string }[] | string {
  const s = Math.max(0, Math.floor(total));
  const d = Math.floor(s / 86400);
  const h = Math.floor((s % 86400) / 3600);
  const m = Math.floor((s % 3600) / 60);
  const x = s % 60;
  if (d === 0 && h === 0) return `${m}:${pad2(x)}`;
  const out: { value: string; label: string }[] = [];
  if (d > 0) out.push({ value: String(d), label: 'days' });
  out.push({ value: pad2(h), label: 'hrs' }, { value: pad2(m), label: 'min' }, { value: pad2(x), label: 'sec' });
  return out;
}

/** A field's text as a whole number; text that is not a number counts as 0. */
export function wholeNumber(text: string, min = -Infinity): number {
  const n = Number(text);
  if (text.trim() === '' || !Number.isFinite(n)) return Math.max(0, min);
  return Math.max(min, Math.trunc(n));
}

export function elapsedOf(t: TimerEntry, now: number): number {
  const since = t.startedAt === null ? 0 : Math.floor((now - t.startedAt) / 1000);
  return t.elapsedAtPause + since;
}

/** The seconds a timer shows now. */
export function shownSeconds(t: TimerEntry, now: number): number {
  if (!t.isRunning || t.startedAt === null) return t.remaining;
  const elapsed = elapsedOf(t, now);
  return t.type === 'countdown' ? Math.max(0, t.duration - elapsed) : elapsed;
}

/** One tick: running timers recomputed; a countdown at 0 stops. Unchanged entries keep their identity. */
export function tick(list: TimerEntry[], now: number): TimerEntry[] {
  let changed = false;
  const next = list.map((t) => {
    if (!t.isRunning || t.startedAt === null) return t;
    const value = shownSeconds(t, now);
    if (t.type === 'countdown' && value <= 0) {
      changed = true;
      return { ...t, remaining: 0, isRunning: false, startedAt: null, elapsedAtPause: t.duration };
    }
    if (value === t.remaining) return t;
    changed = true;
    return { ...t, remaining: value };
  });
  return changed ? next : list;
}

export function pause(t: TimerEntry, now: number): TimerEntry {
  const elapsed = elapsedOf(t, now);
  return {
    ...t, isRunning: false, startedAt: null, elapsedAtPause: elapsed,
    remaining: t.type === 'countdown' ? Math.max(0, t.duration - elapsed) : elapsed,
  };
}

export function start(t: TimerEntry, now: number): TimerEntry {
  return { ...t, isRunning: true, startedAt: now };
}

export function reset(t: TimerEntry): TimerEntry {
  return { ...t, remaining: t.type === 'countdown' ? t.duration : 0, isRunning: false, startedAt: null, elapsedAtPause: 0 };
}

const num = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

function counted(t: Partial<TimerEntry>): number {
  const duration = num(t.duration, 0);
  const remaining = num(t.remaining, 0);
  return t.type === 'countdown' ? duration - remaining : remaining;
}

/**
 * A loaded timer. A running one keeps `isRunning`, `startedAt` and its count before the start, so
 * it goes on at the time the overlay server's page computes; a stopped one counts from `remaining`.
 */
export function normaliseForView(raw: Partial<TimerEntry>): TimerEntry {
  const t = { ...raw } as TimerEntry;
  t.startedAt = typeof raw.startedAt === 'number' && Number.isFinite(raw.startedAt) ? raw.startedAt : null;
  t.isRunning = raw.isRunning === true && t.startedAt !== null;
  t.elapsedAtPause = t.isRunning ? num(raw.elapsedAtPause, counted(raw)) : counted(raw);
  return t;
}

/** The overlay route's reading: `isRunning` as stored, missing fields filled. */
export function normaliseForOverlay(raw: Partial<TimerEntry>): TimerEntry {
  const t = { ...raw } as TimerEntry;
  t.startedAt = typeof raw.startedAt === 'number' ? raw.startedAt : null;
  t.elapsedAtPause = num(raw.elapsedAtPause, counted(raw));
  t.isRunning = raw.isRunning === true;
  return t;
}

/** Parses a stored document; throws on text that is not JSON. Anything but an array is no timers. */
export function parseDocument(text: string | null): Partial<TimerEntry>[] {
  if (text === null) return [];
  const v = JSON.parse(text);
  return Array.isArray(v) ? v.filter((e) => e && typeof e === 'object') : [];
}

export interface TimerForm {
  name: string;
  type: TimerType;
  days: number;
  hours: number;
  minutes: number;
  seconds: number;
  color: string;
  fontSize: number;
  showLabel: boolean;
}

export const DEFAULT_FORM: TimerForm = {
  name: '', type: 'countdown', days: 0, hours: 0, minutes: 5, seconds: 0, color: DEFAULT_COLOR, fontSize: 48, showLabel: true,
};

/** A new timer from the add dialog; its id is unique within `existing` even within one millisecond. */
export function createTimer(form: TimerForm, existing: TimerEntry[], now: number): TimerEntry {
  const duration = form.days * 86400 + form.hours * 3600 + form.minutes * 60 + form.seconds;
  const ids = new Set(existing.map((t) => t.id));
  let stamp = now;
  while (ids.has(`timer-${stamp}`)) stamp += 1;
  const offset = 50 + 20 * existing.length;
  return {
    id: `timer-${stamp}`,
    name: form.name.trim() === '' ? (form.type === 'countdown' ? 'Countdown' : 'Timer') : form.name,
    type: form.type,
    duration,
    remaining: form.type === 'countdown' ? duration : 0,
    isRunning: false,
    startedAt: null,
    elapsedAtPause: 0,
    position: { x: offset, y: offset },
    size: { width: 300, height: 100 },
    color: form.color,
    fontSize: form.fontSize,
    showLabel: form.showLabel,
  };
}
