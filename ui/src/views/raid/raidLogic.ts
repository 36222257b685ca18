import type { RaidCandidate } from '../../shell/raidStore';

export const RAID_COUNTDOWN_S = 90;
export const CANDIDATES_RELOAD_MS = 120000;
export const STATUS_RELOAD_MS = 30000;
export const HISTORY_SHOWN = 10;
export const TAGS_SHOWN = 3;

export const REASON_LABELS: Record<string, string> = {
  followed: 'Following', follower: 'Follows You', mutual: 'Mutual', viewer_streams: 'Viewer',
  similar_category: 'Similar', same_category: 'Same Category', raided_you: 'Raided You',
};

export const REASON_COLORS: Record<string, string> = {
  followed: '#a78bfa', follower: '#3b82f6', mutual: '#ec4899', viewer_streams: '#06b6d4',
  similar_category: '#14b8a6', same_category: '#10b981', raided_you: '#f59e0b',
};

export function reasonLabel(reason: string): string {
  return REASON_LABELS[reason] ?? reason;
}

export type Chip = 'all' | 'followed' | 'follower' | 'same_category';
export const CHIPS: { id: Chip; label: string }[] = [
  { id: 'all', label: 'All' }, { id: 'followed', label: 'Following' },
  { id: 'follower', label: 'Followers' }, { id: 'same_category', label: 'Similar' },
];

export function passesChip(c: RaidCandidate, chip: Chip): boolean {
  switch (chip) {
    case 'all': return true;
    case 'followed': return c.reason === 'followed' || c.reason === 'mutual';
    case 'follower': return c.reason === 'follower';
    case 'same_category': return c.reason === 'same_category';
  }
}

export function chipLabel(label: string, count: number): string {
  return count > 0 ? `${label} (${count})` : label;
}

export const PRIORITY_MODES: { id: string; label: string }[] = [
  { id: 'mutual', label: 'Mutual Friends' }, { id: 'followers', label: 'Followers First' },
  { id: 'following', label: 'Following First' }, { id: 'similar', label: 'Similar Content' },
];

// Pictographs, dingbats, variation selectors, joiners and tag characters.
const EMOJI = /[\u{1F300}-\u{1F9FF}\u{2600}-\u{26FF}\u{2700}-\u{27BF}\u{1F000}-\u{1F02F}\u{1F0A0}-\u{1F0FF}\u{1F100}-\u{1F64F}\u{1F680}-\u{1F6FF}\u{1FA00}-\u{1FA6F}\u{1FA70}-\u{1FAFF}\u{FE00}-\u{FE0F}\u{200D}\u{20E3}\u{E0020}-\u{E007F}]/gu;

export function cleanText(text: string): string {
  return (text ?? '').replace(EMOJI, '').trim();
}

/** Comma-separated entry → the list saved: parts trimmed, empty ones dropped. */
export function parsePatterns(text: string): string[] {
  return text.split(',').map((p) => p.trim()).filter((p) => p.length > 0);
}

export function uptimeText(startedAt: string, now: number): string | null {
  const t = Date.parse(startedAt);
  if (Number.isNaN(t)) return null;
  const minutes = Math.max(0, Math.floor((now - t) / 60000));
  const h = Math.floor(minutes / 60);
  return h >= 1 ? `${h}h ${minutes % 60}m` : `${minutes}m`;
}

export function ageText(timestamp: string, now: number): string {
  const t = Date.parse(timestamp);
  if (Number.isNaN(t)) return 'Just now';
  const minutes = Math.floor((now - t) / 60000);
  const hours = Math.floor(minutes / 60);
  const days = Math.floor(hours / 24);
  if (days >= 1) return `${days}d ago`;
  if (hours >= 1) return `${hours}h ago`;
  if (minutes >= 1) return `${minutes}m ago`;
  return 'Just now';
}

export function thousands(n: number): string {
  return (n ?? 0).toLocaleString('en-US');
}

const TWITCH_LOGIN = /^[A-Za-z0-9_]{1,25}$/;

/** The channel page of a login, or null when the login is not one Twitch could have made. */
export function channelAddress(login: string): string | null {
  return TWITCH_LOGIN.test(login ?? '') ? `https://www.twitch.tv/${login}` : null;
}

/** Up to two letters from the words of a name, for the local avatar. */
export function initials(name: string): string {
  const words = (name ?? '').trim().split(/\s+/).filter(Boolean);
  const letters = words.slice(0, 2).map((w) => Array.from(w)[0]).join('');
  return letters ? letters.toUpperCase() : '?';
}

/** Seconds left of the raid countdown, or null when none runs. */
export function countdownLeft(startedAt: number | null, now: number): number | null {
  if (startedAt === null) return null;
  return RAID_COUNTDOWN_S - Math.floor((now - startedAt) / 1000);
}
