// Pure rules of the Music Queue view.
import type { Song } from '../../shell/musicStore';

export const QUEUE_REFRESH_MS = 2000;
export const SPOTIFY_REFRESH_MS = 5000;
export const SPOTIFY_SKIP_SETTLE_MS = 500;
export const HISTORY_SHOWN = 20;
export const SPOTIFY_QUEUE_SHOWN = 10;

export interface SpotifyNowPlaying {
  isPlaying: boolean; trackName: string; artistName: string; albumName: string;
  albumArtUrl?: string | null; durationMs: number; progressMs: number; trackUrl?: string | null;
}
export interface SpotifyQueueItem { trackName: string; artistName: string; albumArtUrl?: string | null; durationMs: number; trackUrl?: string | null }

/** Minutes and two-digit seconds: 185 → "3:05". */
export function formatDuration(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds || 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

/** Spotify's milliseconds, cut to whole seconds first. */
export function formatMs(ms: number): string {
  return formatDuration(Math.floor((ms || 0) / 1000));
}

/** How long ago a song was requested: "5m ago", "3h ago", "2d ago". */
export function ageText(requestedAt: string, now: number): string {
  const minutes = Math.max(0, Math.floor((now - Date.parse(requestedAt)) / 60000));
  if (!Number.isFinite(minutes)) return '';
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  return `${Math.floor(hours / 24)}d ago`;
}

/** The history as shown: the newest first, at most twenty. */
export function recentHistory(history: Song[]): Song[] {
  return [...history].reverse().slice(0, HISTORY_SHOWN);
}

/** The share of the track played, 0 to 100. */
export function progressPercent(progressMs: number, durationMs: number): number {
  if (!durationMs || durationMs <= 0) return 0;
  return Math.min(100, Math.max(0, (progressMs / durationMs) * 100));
}

/** The track address, only when it leaves over https; anything else gets no link. */
export function safeTrackUrl(url: string | null | undefined): string | null {
  if (!url) return null;
  try {
    return new URL(url).protocol === 'https:' ? url : null;
  } catch {
    return null;
  }
}
