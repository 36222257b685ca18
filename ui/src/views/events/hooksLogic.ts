import { randomId } from '../../shared/ids';
import { asStored, errorOf, readName, readRequired } from '../../shared/fieldCheck';
import { FIELD_RULES } from '../../shared/fieldRules';

export type EventKind = 'subscribe' | 'follow' | 'cheer' | 'raid' | 'redemption';
export type ActionKind = 'toggle_filter' | 'toggle_source' | 'switch_scene' | 'send_chat' | 'run_automation' | 'play_sound';

export interface EventFilter { min_bits?: number | null; min_viewers?: number | null; reward_id?: string | null; reward_name?: string | null }
export interface ActionConfig {
  source_name?: string | null; filter_name?: string | null; scene_name?: string | null; enabled?: boolean | null;
  duration_seconds?: number | null; chat_message?: string | null; automation_id?: string | null;
}
export interface EventHook {
  id: string; enabled: boolean; name: string; event_type: EventKind; event_filter?: EventFilter;
  action_type: ActionKind; action_config?: ActionConfig;
}

export const EVENT_KINDS: { kind: EventKind; label: string }[] = [
  { kind: 'subscribe', label: 'New Subscriber' },
  { kind: 'follow', label: 'New Follower' },
  { kind: 'cheer', label: 'Bits/Cheers' },
  { kind: 'raid', label: 'Incoming Raid' },
  { kind: 'redemption', label: 'Channel Points' },
];

// The choice offers the first five; a stored play_sound hook is listed and kept as it is.
export const ACTION_KINDS: { kind: ActionKind; label: string }[] = [
  { kind: 'toggle_filter', label: 'Toggle Filter' },
  { kind: 'toggle_source', label: 'Toggle Source' },
  { kind: 'switch_scene', label: 'Switch Scene' },
  { kind: 'send_chat', label: 'Send Chat' },
  { kind: 'run_automation', label: 'Run Automation' },
  { kind: 'play_sound', label: 'Play Sound' },
];
export const OFFERED_ACTIONS = ACTION_KINDS.slice(0, 5);

export const eventLabel = (k: string) => EVENT_KINDS.find((e) => e.kind === k)?.label ?? k;
export const actionLabel = (k: string) => ACTION_KINDS.find((a) => a.kind === k)?.label ?? k;

const U32_MAX = 4294967295;

/** Number fields: the integer part; empty, 0, negative or no number at all is none. */
export function wholeOrNone(text: string): number | null {
  if (text.trim() === '') return null;
  const v = Math.trunc(Number(text));
  if (!Number.isFinite(v) || v <= 0) return null;
  return Math.min(v, U32_MAX);
}

// What the number fields take; 0 (or empty) is none.
export const HOOK_DURATION_RANGE = { ...FIELD_RULES.hookDuration, empty: 0 };
export const HOOK_MINIMUM_RANGE = { ...FIELD_RULES.hookMinimum, empty: 0 };

/** A number field's text as the field shows it: none is empty. */
export const wholeText = (n: number) => (n === 0 ? '' : String(n));

/** The editor's values, one per field; numbers as typed. */
export interface HookForm {
  name: string; eventType: EventKind; actionType: ActionKind;
  sourceName: string; filterName: string; sceneName: string; targetState: boolean;
  duration: string; minBits: string; minViewers: string; automationId: string; chatMessage: string;
}

export const NEW_HOOK_FORM: HookForm = {
  name: '', eventType: 'subscribe', actionType: 'toggle_filter', sourceName: '', filterName: '', sceneName: '',
  targetState: true, duration: '5', minBits: '', minViewers: '', automationId: '', chatMessage: '',
};

export function formOf(h: EventHook): HookForm {
  const f = h.event_filter ?? {};
  const a = h.action_config ?? {};
  const num = (v: number | null | undefined) => (v === null || v === undefined ? '' : String(v));
  return {
    name: h.name ?? '', eventType: h.event_type, actionType: h.action_type,
    sourceName: a.source_name ?? '', filterName: a.filter_name ?? '', sceneName: a.scene_name ?? '',
    targetState: a.enabled ?? true, duration: num(a.duration_seconds),
    minBits: num(f.min_bits), minViewers: num(f.min_viewers), automationId: a.automation_id ?? '', chatMessage: a.chat_message ?? '',
  };
}

type Required = 'name' | 'sourceName' | 'filterName' | 'sceneName' | 'chatMessage' | 'automationId';

// What each action cannot run without.
const NEEDED: Record<ActionKind, Required[]> = {
  toggle_filter: ['sourceName', 'filterName'],
  toggle_source: ['sceneName', 'sourceName'],
  switch_scene: ['sceneName'],
  send_chat: ['chatMessage'],
  run_automation: ['automationId'],
  play_sound: ['sourceName'],
};

/** A name fits one line of its card. */
export const HOOK_NAME_MAX = FIELD_RULES.hookName.max;
/** An OBS name typed by hand: one longer than this is a paste gone wrong, not a source's name. */
export const OBS_NAME_MAX = FIELD_RULES.obsName.max;
const BOUND: Partial<Record<Required, number>> = { name: HOOK_NAME_MAX, sourceName: OBS_NAME_MAX, filterName: OBS_NAME_MAX, sceneName: OBS_NAME_MAX };

export const NEEDED_TEXT: Record<Required, string> = {
  name: FIELD_RULES.hookName.blank,
  sourceName: 'Choose a source',
  filterName: 'Choose a filter',
  sceneName: 'Choose a scene',
  chatMessage: 'Enter the message to send',
  automationId: 'Choose an automation',
};

/**
 * The reason beside each field the hook cannot be saved without; empty when it can be saved. A name
 * as `stored` (the hook's record) holds it passes, as in the back end: a rule refuses a change.
 */
export function hookFormErrors(form: HookForm, stored?: HookForm): Partial<Record<Required, string>> {
  const errors: Partial<Record<Required, string>> = {};
  for (const key of ['name', ...NEEDED[form.actionType]] as Required[]) {
    const max = BOUND[key];
    const error = errorOf(max !== undefined
      ? asStored(readName(form[key], max, NEEDED_TEXT[key]), form[key], stored?.[key])
      : readRequired(form[key], NEEDED_TEXT[key]));
    if (error) errors[key] = error;
  }
  return errors;
}

function setOrDrop<T extends object>(o: T, key: keyof T, value: unknown) {
  const r = o as Record<string, unknown>;
  if (value === null || value === undefined || value === '') delete r[key as string];
  else r[key as string] = value;
}

/**
 * The record to save. An edited hook starts from its stored record, so what the editor does not
 * show (the reward filter, keys it does not know) stays as it was.
 */
export function buildHook(stored: EventHook | null, form: HookForm): EventHook {
  const hook: EventHook = {
    ...(stored ?? {}),
    id: stored?.id ?? randomId(),
    enabled: stored ? stored.enabled : true,
    name: form.name.trim() === '' ? `${form.eventType} → ${form.actionType}` : form.name,
    event_type: form.eventType,
    action_type: form.actionType,
  };
  const filter: EventFilter = { ...(stored?.event_filter ?? {}) };
  setOrDrop(filter, 'min_bits', wholeOrNone(form.minBits));
  setOrDrop(filter, 'min_viewers', wholeOrNone(form.minViewers));
  hook.event_filter = filter;
  const config: ActionConfig = { ...(stored?.action_config ?? {}) };
  setOrDrop(config, 'source_name', form.sourceName);
  setOrDrop(config, 'filter_name', form.filterName);
  setOrDrop(config, 'scene_name', form.sceneName);
  setOrDrop(config, 'automation_id', form.automationId);
  setOrDrop(config, 'chat_message', form.chatMessage);
  config.enabled = form.targetState;
  setOrDrop(config, 'duration_seconds', wholeOrNone(form.duration));
  hook.action_config = config;
  return hook;
}

/** Reads a store answer: `{hooks: [...]}` (a bare list too). */
export function hooksOf(answer: unknown): EventHook[] {
  if (Array.isArray(answer)) return answer as EventHook[];
  const list = (answer as { hooks?: unknown } | null)?.hooks;
  return Array.isArray(list) ? (list as EventHook[]) : [];
}

/** The row's action detail: "(filter or source)" and "for Ns". */
export function hookDetail(h: EventHook): string {
  const a = h.action_config ?? {};
  const parts: string[] = [];
  if (a.source_name) parts.push(`(${a.filter_name || a.source_name})`);
  if (a.duration_seconds) parts.push(`for ${a.duration_seconds}s`);
  return parts.join(' ');
}
