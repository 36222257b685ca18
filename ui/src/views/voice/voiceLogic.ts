// Pure rules of the Voice Control view, apart from the component so they can be tested alone.
import type { WhisperModelInfo } from '../settings/Preferences';

export interface WhisperSettings {
  model_size: string;
  language: string;
  translate_to_english: boolean;
  dictation_hotkey: string;
  subtitle_enabled: boolean;
  auto_load_model: boolean;
  voice_commands_enabled: boolean;
  wake_word: string;
  subtitle_model_size: string;
  model_dir?: string | null;
}

export const INITIAL_SETTINGS: WhisperSettings = {
  model_size: 'small', language: 'en', translate_to_english: false, dictation_hotkey: 'Control+Backquote',
  subtitle_enabled: false, auto_load_model: false, voice_commands_enabled: false, wake_word: 'Hey corvane',
  subtitle_model_size: 'distil-medium.en',
};

export interface WhisperStatus {
  model_loaded: boolean;
  model_size?: string | null;
  model_downloading?: boolean;
  download_progress?: number;
  is_recording?: boolean;
  is_transcribing?: boolean;
}

export interface DownloadProgress { percent: number; progress_bytes: number; total_bytes: number }

export interface VoiceCommand { id: string; trigger: string; actionType: string; actionValue: string; enabled: boolean }

export const STATUS_POLL_MS = 3000;
export const PROGRESS_POLL_MS = 1000;
export const FALLBACK_DOWNLOAD = 'distil-medium.en';
const CPU_PREFERENCE = ['base.en', 'tiny', 'small.en', 'small'];

export function recommendedModel(backend: string): { id: string; label: string } {
  return backend === 'CPU'
    ? { id: 'base.en', label: 'Base EN (~140 MB)' }
    : { id: 'distil-medium.en', label: 'Distil Medium EN (~750 MB)' };
}

/** The model the automatic load picks, or null when none is downloaded. */
export function autoLoadChoice(models: WhisperModelInfo[], backend: string, preferred: string): string | null {
  const have = new Set(models.filter((m) => m.downloaded).map((m) => m.id));
  if (have.size === 0) return null;
  if (backend === 'CPU') {
    const cpu = CPU_PREFERENCE.find((id) => have.has(id));
    if (cpu) return cpu;
  }
  if (have.has(preferred)) return preferred;
  const rec = recommendedModel(backend).id;
  if (have.has(rec)) return rec;
  return models.find((m) => m.downloaded)!.id;
}

/** Whole megabytes of 1,000,000 bytes, as "12 MB / 140 MB". */
export function megabytes(progress: DownloadProgress): string {
  const mb = (n: number) => Math.round(n / 1_000_000);
  return `${mb(progress.progress_bytes)} MB / ${mb(progress.total_bytes)} MB`;
}

/** The bar's width: the percentage, never narrower than 2 %. */
export function barWidth(percent: number | undefined): number {
  return Math.min(100, Math.max(2, percent ?? 0));
}

export function backendLine(backend: string): string {
  return backend === 'CPU' ? 'CPU (slow — GPU off)' : `${backend} GPU`;
}

const OBS_ACTIONS: Record<string, string> = {
  start_stream: 'Start streaming', stop_stream: 'Stop streaming', mute_mic: 'Mute microphone', unmute_mic: 'Unmute microphone',
};

export function describeAction(type: string, value: string): string {
  if (type === 'switch_scene') return `Switch to ${value} scene`;
  if (type === 'obs_control') return OBS_ACTIONS[value] ?? value;
  if (type === 'hue_control') return `Set lights to ${value}%`;
  return value;
}

export const FALLBACK_SCENES = ['Main', 'BRB', 'Starting Soon', 'Ending'];

/** The value an action type starts with when it is chosen in the dialog. */
export function defaultActionValue(type: string, sceneNames: string[]): string {
  if (type === 'switch_scene') return sceneNames[0] ?? FALLBACK_SCENES[0];
  if (type === 'obs_control') return 'start_stream';
  if (type === 'hue_control') return '50';
  return '';
}

export function modelOptionText(m: WhisperModelInfo): string {
  return `${m.name} (${m.size_label})${m.recommended_for === 'subtitles' ? ' ★ Recommended' : ''}`;
}

export const SUBTITLE_STYLES: { id: string; label: string; color: string; background?: string }[] = [
  { id: 'default', label: 'Default', color: '#ffffff' },
  { id: 'pink', label: 'Pink', color: '#ff69b4' },
  { id: 'rainbow', label: 'Rainbow', color: 'linear-gradient(90deg, #ff0000, #ff7f00, #ffff00, #00ff00)' },
  { id: 'bold', label: 'Bold', color: '#ffffff' },
  { id: 'yellow', label: 'Yellow', color: '#ffd700' },
  { id: 'blue', label: 'Blue', color: '#00bfff' },
  { id: 'inverted', label: 'Inverted', color: '#000000', background: '#ffffff' },
  { id: 'shadow', label: 'Shadow', color: '#ffffff' },
  { id: 'clean', label: 'Clean', color: '#ffffff' },
  { id: 'mono', label: 'Mono', color: '#00ff00' },
  { id: 'caption', label: 'Caption', color: '#ffffff' },
];

export function subtitleOverlayUrl(style: string): string {
  return `http://localhost:9876/subtitles?style=${style}`;
}

export const NO_SPEECH = '(no speech detected — try holding the key while you talk)';

/** What a "dictation-result" shows: the text, or the no-speech line for a blank one. */
export function transcriptionText(payload: unknown): string {
  const text = typeof payload === 'string' ? payload : '';
  return text.trim() === '' ? NO_SPEECH : text;
}
