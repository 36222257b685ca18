import { isChatColor, type ChatLine } from '../../chat/chatRender';

export interface ChatSettings {
  show_timestamps: boolean;
  show_badges: boolean;
  font_size: number;
  max_messages: number;
  overlay_theme: string;
  overlay_opacity: number;
  message_max_width: number;
}

export interface NotificationSettings {
  enabled: boolean;
  duration_secs: number;
  max_lines: number;
}

// Used until the stored settings have been read (and when they cannot be).
export const DEFAULT_CHAT_SETTINGS: ChatSettings = {
  show_timestamps: true, show_badges: true, font_size: 14, max_messages: 100,
  overlay_theme: 'dark', overlay_opacity: 0, message_max_width: 300,
};

export const DEFAULT_NOTIFICATIONS: NotificationSettings = { enabled: false, duration_secs: 8, max_lines: 2 };
export const MAX_VISIBLE_NOTIFICATIONS = 3;
export const STORED_MESSAGES_LIMIT = 100;
export const FOLLOW_DISTANCE_PX = 50;
export const COPIED_MS = 2000;
export const CHAT_STATUS_MS = 10000;
export const TWITCH_COLOR = '#9146FF';
export const OTHER_PLATFORM_COLOR = '#FF0000';

// The stored record over the defaults, keeping only the seven fields the save takes.
export function chatSettingsFrom(stored: unknown): ChatSettings {
  const s = (stored && typeof stored === 'object' ? stored : {}) as Record<string, unknown>;
  const out = { ...DEFAULT_CHAT_SETTINGS };
  for (const key of Object.keys(out) as (keyof ChatSettings)[]) {
    const v = s[key];
    if (typeof v === typeof out[key]) (out as Record<string, unknown>)[key] = v;
  }
  return out;
}

export function notificationsFrom(stored: unknown): NotificationSettings {
  const s = (stored && typeof stored === 'object' ? stored : {}) as Record<string, unknown>;
  const num = (v: unknown, fallback: number) => (typeof v === 'number' && v > 0 ? v : fallback);
  return {
    enabled: s.enabled === true,
    duration_secs: num(s.duration_secs, DEFAULT_NOTIFICATIONS.duration_secs),
    max_lines: num(s.max_lines, DEFAULT_NOTIFICATIONS.max_lines),
  };
}

function isLine(m: unknown): m is ChatLine {
  return !!m && typeof m === 'object' && typeof (m as ChatLine).id === 'string';
}

// The back end keeps its newest 500 lines; no view shows more, whatever a settings file says.
export const MAX_SHOWN_MESSAGES = 500;

// `incoming` after `list`, each id once, the newest `limit` (at most 500) kept.
export function appendMessages(list: ChatLine[], incoming: unknown[], limit: number): ChatLine[] {
  limit = Math.min(limit, MAX_SHOWN_MESSAGES);
  const ids = new Set(list.map((m) => m.id));
  const out = [...list];
  for (const m of incoming) {
    if (!isLine(m) || ids.has(m.id)) continue;
    ids.add(m.id);
    out.push(m);
  }
  return out.length > limit ? out.slice(out.length - Math.max(0, limit)) : out;
}

export function nameColor(color: unknown): string {
  return isChatColor(color) ? color : TWITCH_COLOR;
}

export function platformColor(platform: string): string {
  return platform === 'twitch' ? TWITCH_COLOR : OTHER_PLATFORM_COLOR;
}

export function distanceFromBottom(el: { scrollHeight: number; scrollTop: number; clientHeight: number }): number {
  return el.scrollHeight - el.scrollTop - el.clientHeight;
}

export function messageTime(timestamp: string): string {
  const d = new Date(timestamp);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
}

export function chatterCount(list: ChatLine[]): number {
  return new Set(list.map((m) => m.username)).size;
}

export interface YouTubeState { apiKey: boolean; connected: boolean; connecting: boolean }

export function youtubeLabel(y: YouTubeState): string {
  if (y.connected) return 'Active';
  if (y.connecting) return 'Connecting...';
  return y.apiKey ? 'Ready' : 'Not setup';
}
