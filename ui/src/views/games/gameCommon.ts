// Pieces both chat games share: the chat status, the number fields and the state-kind reading.

export interface ChatStatus { connected: boolean; channel: string | null }

export const NO_CHAT: ChatStatus = { connected: false, channel: null };

export function chatStatusOf(v: unknown): ChatStatus {
  const o = (v && typeof v === 'object' ? v : {}) as { connected?: unknown; channel?: unknown };
  return { connected: o.connected === true, channel: typeof o.channel === 'string' ? o.channel : null };
}

/**
 * A tagged value written as a text ("InProgress") or an object ({"Won": {...}}):
 * its tag and the object's content.
 */
export function tagOf(v: unknown): { tag: string | null; body: Record<string, unknown> } {
  if (typeof v === 'string') return { tag: v, body: {} };
  if (v && typeof v === 'object' && !Array.isArray(v)) {
    const keys = Object.keys(v as object);
    if (keys.length >= 1) {
      const inner = (v as Record<string, unknown>)[keys[0]];
      return { tag: keys[0], body: inner && typeof inner === 'object' ? (inner as Record<string, unknown>) : {} };
    }
  }
  return { tag: null, body: {} };
}

/**
 * A settings number typed into a field: text that is not a number gives the fallback; the back end
 * takes whole non-negative numbers only, so the fraction and sign are dropped.
 */
export function settingNumber(text: string, fallback: number): number {
  const n = Number(text);
  if (text.trim() === '' || !Number.isFinite(n)) return fallback;
  return Math.max(0, Math.trunc(n));
}

export const CHAT_CONNECT_WAIT_MS = 1000;

export const wait = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
