// The New Reward wizard's form and its creation sequence: create the Twitch
// reward and register what a redemption does, all or nothing.
import { errorText } from '../../shell/bridge';
import { newId } from '../../shared/uuid';
import { kindById } from './rewardKinds';
import type { RewardKindId } from './rewardKinds';

export type GameType = 'chess' | 'wordle';
export type GameAction = 'undo_move' | 'flip_board' | 'reveal_letter';
export type ScAction = 'toggle_filter' | 'toggle_source' | 'switch_scene';

export interface RewardForm {
  title: string;
  cost: number;
  description: string;
  prompt: string;
  background_color: string;
  tts_voice_rate: number;
  tts_voice_pitch: number;
  tts_volume: number;
  tts_profanity_filter: boolean;
  hue_scene_id: string | null;
  hue_group_id: string | null;
  hue_auto_fulfill: boolean;
  hue_duration_seconds: number | null;
  hue_return_scene_id: string | null;
  game_type: GameType | null;
  game_action: GameAction | null;
  automation_id: string | null;
  sc_action_type: ScAction | null;
  sc_scene_name: string | null;
  sc_source_name: string | null;
  sc_filter_name: string | null;
  sc_enabled: boolean;
  sc_duration_seconds: number | null;
}

export const defaultForm = (): RewardForm => ({
  title: '', cost: 500, description: '', prompt: '', background_color: '#9146FF',
  tts_voice_rate: 0.5, tts_voice_pitch: 1, tts_volume: 1, tts_profanity_filter: true,
  hue_scene_id: null, hue_group_id: null, hue_auto_fulfill: true, hue_duration_seconds: null, hue_return_scene_id: null,
  game_type: null, game_action: null, automation_id: null,
  sc_action_type: null, sc_scene_name: null, sc_source_name: null, sc_filter_name: null, sc_enabled: true,
  sc_duration_seconds: 10,
});

export const SC_ACTIONS: { value: ScAction; label: string; line: string }[] = [
  { value: 'toggle_filter', label: 'Toggle Filter', line: 'Enable/disable a source filter' },
  { value: 'toggle_source', label: 'Toggle Source', line: 'Show/hide a source' },
  { value: 'switch_scene', label: 'Switch Scene', line: 'Change the active scene' },
];

export interface Automation { id: string; name: string; enabled: boolean }

export interface Availability { obs: boolean; hue: boolean }

/** Whether the chosen Stream Control action names what it acts on. */
export function scTargetChosen(f: RewardForm): boolean {
  switch (f.sc_action_type) {
    case 'toggle_filter': return !!f.sc_source_name && !!f.sc_filter_name;
    case 'toggle_source': return !!f.sc_scene_name && !!f.sc_source_name;
    case 'switch_scene': return !!f.sc_scene_name;
    default: return false;
  }
}

/** Whether "Create Reward" may run: a title, and what the kind needs. */
export function canCreate(kind: RewardKindId, f: RewardForm, a: Availability): boolean {
  if (f.title.trim() === '') return false;
  switch (kind) {
    case 'interruption': return a.obs && scTargetChosen(f);
    case 'smarthome': return a.hue;
    case 'games': return !!f.game_type && !!f.game_action;
    case 'automation': return !!f.automation_id;
    case 'meme': case 'ai': return false;
    default: return true;
  }
}

const orNone = (text: string) => (text === '' ? null : text);

/** The `create_custom_reward` request for a kind. */
export function createRequest(kind: RewardKindId, f: RewardForm) {
  const color = kindById(kind).color;
  const base = { title: f.title, cost: f.cost, is_enabled: true, background_color: color };
  switch (kind) {
    case 'tts':
      return { ...base, prompt: 'Enter your TTS message', is_user_input_required: true, should_redemptions_skip_request_queue: true };
    case 'smarthome': {
      const choose = !f.hue_scene_id;
      return { ...base, prompt: choose ? 'Which Hue scene do you want?' : null, is_user_input_required: choose,
        should_redemptions_skip_request_queue: f.hue_auto_fulfill };
    }
    case 'games':
      return { ...base, prompt: null, is_user_input_required: false, should_redemptions_skip_request_queue: true };
    case 'automation': case 'interruption':
      return { ...base, prompt: orNone(f.prompt), is_user_input_required: false, should_redemptions_skip_request_queue: true };
    default:
      return { ...base, prompt: orNone(f.prompt), is_user_input_required: false, should_redemptions_skip_request_queue: false };
  }
}

/** The one-step automation a Stream Control reward runs. */
export function streamControlAutomation(f: RewardForm) {
  const config: Record<string, unknown> = {};
  if (f.sc_source_name) config.source_name = f.sc_source_name;
  if (f.sc_filter_name) config.filter_name = f.sc_filter_name;
  if (f.sc_scene_name) config.scene_name = f.sc_scene_name;
  config.enabled = f.sc_enabled;
  if (f.sc_duration_seconds) config.duration_seconds = f.sc_duration_seconds;
  return {
    id: newId(), enabled: true, name: `SC: ${f.title}`,
    steps: [{ id: newId(), action_type: f.sc_action_type, config }],
  };
}

type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export interface Created { id: string; title: string }

/**
 * Runs the whole creation. On a failure after something was made, takes back
 * what exists (the reward, the saved automation) before passing the failure on,
 * so no live reward is left that does nothing.
 */
export async function createReward(
  invoke: Invoke, kind: RewardKindId, f: RewardForm, automations: Automation[],
): Promise<{ reward: Created; message: string }> {
  let savedAutomation: string | null = null;
  let reward: Created | null = null;
  try {
    if (kind === 'interruption') {
      const automation = streamControlAutomation(f);
      await invoke('save_automation', { automation });
      savedAutomation = automation.id;
    }
    const request = createRequest(kind, f);
    const answer = await invoke<Created>('create_custom_reward', { request });
    reward = { id: answer.id, title: answer.title };
    await register(invoke, kind, f, reward, savedAutomation);
  } catch (err) {
    if (reward) {
      const id = reward.id;
      await invoke('delete_custom_reward', { rewardId: id }).catch((e) => console.error('Failed to take back the reward:', e));
    }
    if (savedAutomation) {
      const id = savedAutomation;
      await invoke('delete_automation', { automationId: id }).catch((e) => console.error('Failed to take back the automation:', e));
    }
    throw err;
  }
  return { reward, message: successText(kind, f, reward.title, automations) };
}

async function register(invoke: Invoke, kind: RewardKindId, f: RewardForm, reward: Created, savedAutomation: string | null) {
  switch (kind) {
    case 'tts':
      await invoke('register_tts_reward', { config: {
        reward_id: reward.id, reward_title: reward.title, auto_fulfill: true, voice_rate: f.tts_voice_rate,
        voice_pitch: f.tts_voice_pitch, volume: f.tts_volume, profanity_filter: f.tts_profanity_filter,
      } });
      return;
    case 'smarthome':
      await invoke('register_smart_home_reward', { config: {
        reward_id: reward.id, reward_title: reward.title, hue_scene_id: f.hue_scene_id, hue_group_id: f.hue_group_id,
        auto_fulfill: f.hue_auto_fulfill, duration_seconds: f.hue_duration_seconds, return_scene_id: f.hue_return_scene_id,
      } });
      return;
    case 'games':
      if (f.game_type === 'chess') {
        const settings = await invoke<Record<string, unknown>>('get_chess_settings', {});
        const change = f.game_action === 'undo_move'
          ? { undo_move_enabled: true, undo_move_reward_id: reward.id }
          : { flip_board_enabled: true, flip_board_reward_id: reward.id };
        await invoke('save_chess_settings', { settings: { ...settings, ...change } });
      } else {
        const settings = await invoke<Record<string, unknown>>('get_wordle_settings', {});
        await invoke('save_wordle_settings', { settings: { ...settings, reveal_letter_enabled: true, reveal_letter_reward_id: reward.id } });
      }
      return;
    case 'automation': case 'interruption':
      await invoke('save_automation_reward_mapping', { rewardId: reward.id, automationId: savedAutomation ?? f.automation_id });
      return;
    default:
  }
}

function successText(kind: RewardKindId, f: RewardForm, title: string, automations: Automation[]): string {
  const q = `"${title}"`;
  switch (kind) {
    case 'definition': return `Announcement reward ${q} created!`;
    case 'tts': return `TTS reward ${q} created successfully!`;
    case 'smarthome': return `Smart Home reward ${q} created successfully!`;
    case 'games': return `Game reward ${q} created successfully! The action is now enabled in the game settings.`;
    case 'automation': {
      const name = automations.find((a) => a.id === f.automation_id)?.name ?? '';
      return `Automation reward ${q} created! It will trigger the "${name}" automation when redeemed.`;
    }
    case 'interruption':
      return `Stream Control reward ${q} created! Action: ${SC_ACTIONS.find((a) => a.value === f.sc_action_type)?.label ?? ''}`;
    default: return `Reward ${q} created!`;
  }
}

export const failureText = (err: unknown) => `Failed to create reward: ${errorText(err)}`;
