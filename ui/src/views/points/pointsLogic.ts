// What the Channel Points view computes from the back end's answers.
import { sameColor } from './rewardKinds';
import { FIELD_RULES } from '../../shared/fieldRules';

export interface CustomReward {
  id: string;
  title: string;
  cost: number;
  prompt?: string | null;
  is_enabled: boolean;
  is_user_input_required?: boolean;
  background_color?: string | null;
  should_redemptions_skip_request_queue?: boolean;
}

export interface RewardRow {
  id: string;
  title: string;
  cost: number;
  description: string;
  is_enabled: boolean;
  background_color: string;
  prompt: string | null;
  skip_request_queue: boolean;
}

export interface Redemption {
  id: string;
  reward_id: string;
  reward_title: string;
  reward_cost: number;
  user_name: string;
  user_input?: string | null;
  redeemed_at: string;
  status: string;
}

export interface TTSSettings {
  enabled: boolean;
  voice_rate: number;
  voice_pitch: number;
  volume: number;
  queue_enabled: boolean;
  max_queue_length: number;
  profanity_filter: boolean;
  chaos_mode: boolean;
}

export const DEFAULT_TTS_SETTINGS: TTSSettings = {
  enabled: true, voice_rate: 0.5, voice_pitch: 1, volume: 1, queue_enabled: true,
  max_queue_length: 10, profanity_filter: true, chaos_mode: false,
};

export interface TTSRedemption {
  id: string;
  user_name: string;
  text: string;
  reward_id: string;
  reward_title: string;
  cost: number;
  queued_at: number;
}

export interface TTSHistoryEntry {
  id: string;
  user_name: string;
  text: string;
  reward_title: string;
  cost: number;
  completed_at: number;
}

export interface QueuedSceneSwitch {
  id: string;
  user_name: string;
  reward_title: string;
  target_scene: string;
  duration_seconds?: number | null;
  queued_at: number;
}

export interface SceneChangeHistoryEntry {
  id: string;
  user_name: string;
  scene_id: string;
  duration_seconds?: number | null;
  completed_at: number;
  was_temporary: boolean;
}

export interface SmartHomeStatus { active_changes?: unknown[]; history?: SceneChangeHistoryEntry[] }
export interface SceneSwitchStatus { active_switch?: unknown; history?: QueuedSceneSwitch[] }

export function toRewardRow(r: CustomReward): RewardRow {
  return {
    id: r.id,
    title: r.title,
    cost: Math.trunc(Number(r.cost) || 0),
    description: r.prompt ?? '',
    is_enabled: !!r.is_enabled,
    background_color: r.background_color ?? '',
    prompt: r.is_user_input_required ? (r.prompt ?? null) : null,
    skip_request_queue: !!r.should_redemptions_skip_request_queue,
  };
}

export const isPending = (r: Redemption) => r.status === 'UNFULFILLED';

/** Keeps digits only: "1,500" → "1500". */
export const digitsOnly = (text: string) => text.replace(/\D/g, '');

/** Age of an RFC 3339 time: "now", "5m", "3h", "2d". */
export function ageText(redeemedAt: string, nowMs: number): string {
  const minutes = Math.floor((nowMs - Date.parse(redeemedAt)) / 60000);
  if (!(minutes >= 1)) return 'now';
  if (minutes < 60) return `${minutes}m`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h`;
  return `${Math.floor(hours / 24)}d`;
}

export function filterRewards(rows: RewardRow[], search: string, color: string | null, notes: Notes): RewardRow[] {
  const q = search.toLowerCase();
  return rows.filter((r) => {
    if (color && !sameColor(r.background_color, color)) return false;
    if (!q) return true;
    return [r.title, r.description, notes[r.id] ?? ''].some((t) => t.toLowerCase().includes(q));
  });
}

export type HistoryItem =
  | { kind: 'scene'; time: number; key: string; entry: QueuedSceneSwitch }
  | { kind: 'smart'; time: number; key: string; entry: SceneChangeHistoryEntry }
  | { kind: 'tts'; time: number; key: string; entry: TTSHistoryEntry };

/** The three histories as one list, newest first (times in seconds since the epoch). */
export function mergeHistory(scene: QueuedSceneSwitch[], smart: SceneChangeHistoryEntry[], tts: TTSHistoryEntry[]): HistoryItem[] {
  const all: HistoryItem[] = [
    ...scene.map((e, i) => ({ kind: 'scene' as const, time: e.queued_at, key: `scene-${e.id}-${i}`, entry: e })),
    ...smart.map((e, i) => ({ kind: 'smart' as const, time: e.completed_at, key: `smart-${e.id}-${i}`, entry: e })),
    ...tts.map((e, i) => ({ kind: 'tts' as const, time: e.completed_at, key: `tts-${e.id}-${i}`, entry: e })),
  ];
  return all.sort((a, b) => b.time - a.time);
}

const WEEK_S = 7 * 24 * 3600;
/** History entries of the last seven days. */
export const weekCount = (items: HistoryItem[], nowMs: number) =>
  items.filter((i) => i.time >= nowMs / 1000 - WEEK_S).length;

/** The History tab's badge: active smart-home changes plus one for an active scene switch. */
export function historyBadge(smart: SmartHomeStatus | null, scene: SceneSwitchStatus | null): number {
  return (smart?.active_changes?.length ?? 0) + (scene?.active_switch ? 1 : 0);
}

// The Description is the streamer's own note: Twitch never sees it, it lives
// here by reward id.
export const NOTES_KEY = 'corvane-reward-notes';
export type Notes = Record<string, string>;

export function loadNotes(): Notes {
  try {
    const v = JSON.parse(localStorage.getItem(NOTES_KEY) ?? '{}');
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Notes) : {};
  } catch {
    return {};
  }
}

export function saveNote(rewardId: string, text: string): Notes {
  const notes = loadNotes();
  if (text.trim()) notes[rewardId] = text;
  else delete notes[rewardId];
  try {
    localStorage.setItem(NOTES_KEY, JSON.stringify(notes));
  } catch (err) {
    console.error('Failed to save reward note:', err);
  }
  return notes;
}

export function forgetNote(rewardId: string): Notes {
  return saveNote(rewardId, '');
}

export interface RewardEdit {
  id: string;
  title: string;
  cost: number;
  background_color: string;
  prompt: string;
  loadedPrompt: string;
  is_enabled: boolean;
  skip_request_queue: boolean;
}

/** The `update_custom_reward` request of "Save Changes". The note is never part of it;
 *  an emptied User Prompt clears the reward's prompt instead of leaving it as it was. */
export function updateRequest(e: RewardEdit) {
  const prompt = e.prompt !== '' ? e.prompt : e.loadedPrompt !== '' ? '' : null;
  return {
    id: e.id,
    title: e.title,
    cost: e.cost,
    prompt,
    is_enabled: e.is_enabled,
    background_color: e.background_color,
    should_redemptions_skip_request_queue: e.skip_request_queue,
  };
}

export function testRedemption(message: string, userName: string, nowMs: number): TTSRedemption {
  return {
    id: `test-${nowMs}`, user_name: userName, text: message, reward_id: 'test-reward',
    reward_title: 'Test TTS', cost: 0, queued_at: nowMs,
  };
}

/** Whether the webview can speak at all. */
export function speechAvailable(): boolean {
  return typeof window !== 'undefined' && 'speechSynthesis' in window && typeof window.SpeechSynthesisUtterance === 'function';
}

/** Speaks a sample with the webview's own synthesis; false when it has none. */
export function speakSample(text: string, rate: number, pitch: number, volume: number): boolean {
  if (!speechAvailable()) return false;
  window.speechSynthesis.cancel();
  const u = new SpeechSynthesisUtterance(text);
  u.rate = rate * 2;
  u.pitch = pitch;
  u.volume = volume;
  window.speechSynthesis.speak(u);
  return true;
}

// Twitch's own bounds on a reward's title and prompt, and on its cost (at least 1, in a 32-bit count).
export const REWARD_COST_RANGE = FIELD_RULES.rewardCost;
export const REWARD_TITLE_MAX = FIELD_RULES.rewardTitle.max;
export const REWARD_PROMPT_MAX = FIELD_RULES.rewardPrompt.max;
export const REWARD_TITLE_BLANK = FIELD_RULES.rewardTitle.blank;
