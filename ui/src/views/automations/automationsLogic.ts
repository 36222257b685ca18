import { randomId } from '../../shared/ids';
import { asStored, readName } from '../../shared/fieldCheck';
import { FIELD_RULES } from '../../shared/fieldRules';

export type StepKind =
  | 'switch_scene' | 'toggle_source' | 'toggle_filter' | 'toggle_recording' | 'toggle_stream' | 'toggle_mute'
  | 'save_replay_buffer' | 'toggle_light' | 'set_light_color' | 'set_light_brightness' | 'send_chat' | 'wait';

export interface StepConfig {
  scene_name?: string;
  source_name?: string;
  filter_name?: string;
  enabled?: boolean;
  duration_seconds?: number;
  chat_message?: string;
  input_name?: string;
  muted?: boolean;
  light_id?: string;
  hue?: number;
  saturation?: number;
  brightness?: number;
  wait_ms?: number;
}

export interface AutomationStep { id: string; action_type: StepKind; config: StepConfig; delay_ms?: number | null }

export interface Automation { id: string; enabled: boolean; name: string; steps: AutomationStep[]; hotkey?: string | null }

export type Category = 'OBS' | 'Lights' | 'App' | 'Timing';
export const CATEGORIES: Category[] = ['OBS', 'Lights', 'App', 'Timing'];

export interface StepKindInfo { kind: StepKind; label: string; category: Category }

export const STEP_KINDS: StepKindInfo[] = [
  { kind: 'switch_scene', label: 'Switch Scene', category: 'OBS' },
  { kind: 'toggle_source', label: 'Toggle Source', category: 'OBS' },
  { kind: 'toggle_filter', label: 'Toggle Filter', category: 'OBS' },
  { kind: 'toggle_recording', label: 'Toggle Recording', category: 'OBS' },
  { kind: 'toggle_stream', label: 'Toggle Stream', category: 'OBS' },
  { kind: 'toggle_mute', label: 'Toggle Mute', category: 'OBS' },
  { kind: 'save_replay_buffer', label: 'Save Replay', category: 'OBS' },
  { kind: 'toggle_light', label: 'Toggle Light', category: 'Lights' },
  { kind: 'set_light_color', label: 'Set Light Color', category: 'Lights' },
  { kind: 'set_light_brightness', label: 'Set Brightness', category: 'Lights' },
  { kind: 'send_chat', label: 'Send Chat', category: 'App' },
  { kind: 'wait', label: 'Wait', category: 'Timing' },
];

export const NO_CONFIG_KINDS: StepKind[] = ['toggle_recording', 'toggle_stream', 'save_replay_buffer'];

export function kindInfo(kind: string): StepKindInfo {
  return STEP_KINDS.find((k) => k.kind === kind) ?? STEP_KINDS[0];
}

export function newStep(kind: StepKind): AutomationStep {
  return { id: randomId(), action_type: kind, config: {} };
}

const lightName = (c: StepConfig) => c.light_id;

/** The one-line summary of a step. */
export function stepSummary(step: AutomationStep): string {
  const c = step.config ?? {};
  switch (step.action_type) {
    case 'switch_scene': return c.scene_name ? `→ ${c.scene_name}` : 'Select a scene';
    case 'toggle_source': return c.source_name ? `${c.enabled === false ? 'Hide' : 'Show'} ${c.source_name}` : 'Select a source';
    case 'toggle_filter': return c.filter_name ? `${c.enabled === false ? 'Disable' : 'Enable'} ${c.filter_name}` : 'Select a filter';
    case 'toggle_recording': return 'Toggle recording';
    case 'toggle_stream': return 'Toggle stream';
    case 'toggle_mute': return c.input_name ? `Toggle mute: ${c.input_name}` : 'Select an input';
    case 'save_replay_buffer': return 'Save replay buffer';
    case 'toggle_light': return lightName(c) ? `Light ${c.light_id} ${c.enabled === false ? 'off' : 'on'}` : 'Select a light';
    case 'set_light_color': return lightName(c) ? `Light ${c.light_id} color` : 'Select a light';
    case 'set_light_brightness': return lightName(c) ? `Light ${c.light_id} → ${c.brightness ?? 100}%` : 'Select a light';
    case 'send_chat': return c.chat_message ? `"${[...c.chat_message].slice(0, 40).join('')}"` : 'Type a message';
    case 'wait': return `Wait ${((c.wait_ms ?? 1000) / 1000).toFixed(1)}s`;
    default: return '';
  }
}

export const AUTOMATION_NAME_ERROR = FIELD_RULES.automationName.blank;
/** A name fits one line of its card. */
export const AUTOMATION_NAME_MAX = FIELD_RULES.automationName.max;

/** The name read as the back end reads it: the one the automation holds already (`stored`) passes. */
export const automationNameRead = (name: string, stored?: string) =>
  asStored(readName(name, AUTOMATION_NAME_MAX, AUTOMATION_NAME_ERROR), name, stored);

// What the step fields take: a revert of 0 (or empty) is none; a wait in seconds, halves too.
export const REVERT_RANGE = { ...FIELD_RULES.revertSeconds, empty: 0 };
export const HUE_RANGE = { ...FIELD_RULES.hue };
export const PERCENT_RANGE = { ...FIELD_RULES.percent };
export const WAIT_RANGE = { min: 0.1, max: 86400, decimal: true };

export function buildAutomation(
  editing: Automation | null, name: string, hotkey: string, steps: AutomationStep[],
): Automation {
  const record: Automation = {
    id: editing?.id ?? randomId(),
    enabled: editing ? editing.enabled : true,
    name: name.trim(),
    steps,
  };
  if (hotkey !== '') record.hotkey = hotkey;
  return record;
}

/** A wait's seconds as the whole milliseconds stored (a field's refusal keeps anything under 0.1 s out). */
export const waitMsOf = (seconds: number) => Math.round(seconds * 1000);

/** Merges an edit into a step's config; `undefined` removes the key. */
export function mergeConfig(config: StepConfig, patch: Partial<Record<keyof StepConfig, unknown>>): StepConfig {
  const next: Record<string, unknown> = { ...config };
  for (const [k, v] of Object.entries(patch)) {
    if (v === undefined) delete next[k];
    else next[k] = v;
  }
  return next as StepConfig;
}

/** The drop slot for a pointer at `y`: the first step whose middle lies below it, else the end. */
export function dropSlot(middles: number[], y: number): number {
  const i = middles.findIndex((m) => m > y);
  return i === -1 ? middles.length : i;
}

/** The list after dropping step `from` on `slot`; the same list when the drop changes nothing. */
export function moveStep<T>(list: T[], from: number, slot: number): T[] {
  if (from < 0 || from >= list.length || slot < 0 || slot > list.length) return list;
  if (slot === from || slot === from + 1) return list;
  const next = [...list];
  const [item] = next.splice(from, 1);
  next.splice(slot > from ? slot - 1 : slot, 0, item);
  return next;
}

/** Where the marker goes: before the step at `slot`, or 'end' after the last one; null for none. */
export function markerAt(from: number | null, slot: number | null, count: number): number | 'end' | null {
  if (from === null || slot === null) return null;
  if (slot < count) return slot;
  return from === count - 1 ? null : 'end';
}

/** Reads a store answer: `{automations: [...]}` (a bare list too). */
export function automationsOf(answer: unknown): Automation[] {
  if (Array.isArray(answer)) return answer as Automation[];
  const list = (answer as { automations?: unknown } | null)?.automations;
  return Array.isArray(list) ? (list as Automation[]) : [];
}

/** The labels of the first three steps joined by arrows, and how many more there are. */
export function stepChain(steps: AutomationStep[]): string {
  const head = steps.slice(0, 3).map((s) => kindInfo(s.action_type).label).join(' → ');
  return steps.length > 3 ? `${head} +${steps.length - 3} more` : head;
}
