export interface VideoEntry {
  id: string; url: string; video_id: string; platform: string; title?: string | null;
  submitted_by: string; approved: boolean; played: boolean;
}
export interface WatchState { queue: VideoEntry[]; current: VideoEntry | null; is_playing: boolean; volume: number }
export interface WatchSettings {
  trigger_command: string; require_approval: boolean; auto_mute_mic: boolean; mic_source_name: string;
  audio_source_name: string; auto_restore_audio: boolean; ptt_enabled: boolean; ptt_hotkey: string; ptt_duck_volume: number;
}

export const DEFAULT_WATCH_SETTINGS: WatchSettings = {
  trigger_command: '!watch', require_approval: true, auto_mute_mic: false, mic_source_name: 'Mic/Aux',
  audio_source_name: 'Browser', auto_restore_audio: false, ptt_enabled: true, ptt_hotkey: 'Control+Shift+Space',
  ptt_duck_volume: 20,
};

export function splitQueue(queue: VideoEntry[]) {
  return {
    pending: queue.filter((e) => !e.approved),
    upNext: queue.filter((e) => e.approved && !e.played),
    played: queue.filter((e) => e.played),
  };
}

const VIDEO_ID = /^[A-Za-z0-9_-]{11}$/;

/** YouTube's small thumbnail, only for a well-formed video id: nothing else reaches an address. */
export function thumbnailUrl(videoId: string): string | null {
  return VIDEO_ID.test(videoId) ? `https://i.ytimg.com/vi/${videoId}/default.jpg` : null;
}

/** The up-next entry Pick Random moves to the front: any but the first, with equal chance. */
export function pickRandom(upNext: VideoEntry[], random: () => number = Math.random): VideoEntry | null {
  if (upNext.length < 2) return null;
  return upNext[1 + Math.floor(random() * (upNext.length - 1))];
}

/** Fisher–Yates on a copy. */
export function shuffled<T>(list: T[], random: () => number = Math.random): T[] {
  const out = [...list];
  for (let i = out.length - 1; i >= 1; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

/** Shown when there is no thumbnail address or the image cannot load (offline). */
export const PLACEHOLDER_THUMB = 'data:image/svg+xml,' + encodeURIComponent(
  '<svg xmlns="http://www.w3.org/2000/svg" width="120" height="90" viewBox="0 0 120 90">'
  + '<rect width="120" height="90" fill="#27272a"/><path d="M50 30v30l26-15z" fill="#71717a"/></svg>');
