import { useCallback, useEffect, useState } from 'react';
import { errorText, invoke } from '../../shell/bridge';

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

export const CHAT_CONNECT_WAIT_MS = 1000;

export const wait = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/**
 * Reads chat's status; when it is offline, connects it and gives it a second before going on.
 * Answers why chat is still offline (the connection's error, or that it did not connect), or
 * null when chat is connected: the game goes on either way, without chat.
 */
export async function ensureChatConnected(show: (s: ChatStatus) => void): Promise<string | null> {
  const status = chatStatusOf(await invoke('get_chat_status', {}));
  show(status);
  if (status.connected) return null;
  try {
    const after = chatStatusOf(await invoke('connect_twitch_chat', {}));
    show(after);
    await wait(CHAT_CONNECT_WAIT_MS);
    return after.connected ? null : 'Twitch chat did not connect';
  } catch (err) {
    console.error('Failed to connect chat:', err);
    return errorText(err);
  }
}

/**
 * The first reads of a view, each answer taken on its own (one failing read leaves the others
 * shown); `loading` ends when all have answered.
 */
export function useFirstLoad(reads: [string, (v: unknown) => void][], failure: string): boolean {
  const [loading, setLoading] = useState(true);
  useEffect(() => {
    let alive = true;
    void Promise.all(reads.map(([cmd, set]) => invoke(cmd, {}).then(
      (v) => { if (alive) set(v); }, (err) => console.error(failure, cmd, err)))).then(() => { if (alive) setLoading(false); });
    return () => { alive = false; };
    // The reads are made once, when the view opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return loading;
}

/**
 * A settings record and the copy a dialog edits: saving stores the copy, closing drops it (a copy
 * edited while its save was on the way stays). A refused save keeps the copy and the back end's
 * reason (`refusal`) until the next edit.
 */
export function useSettingsDraft<T extends object>(saveCommand: string) {
  const [settings, setSettings] = useState<T | null>(null);
  const [draft, setDraft] = useState<T | null>(null);
  const [refusal, setRefusal] = useState('');
  const open = useCallback(() => setDraft((d) => d ?? (settings ? { ...settings } : null)), [settings]);
  const close = useCallback(() => { setDraft(null); setRefusal(''); }, []);
  const patch = useCallback((p: Partial<T>) => { setRefusal(''); setDraft((d) => (d ? { ...d, ...p } : d)); }, []);
  const save = async () => {
    if (!draft) return;
    const sent = draft;
    try {
      await invoke(saveCommand, { settings: sent });
      setSettings(sent);
      // What was typed after Save stays open, to be saved in its turn.
      setDraft((d) => (d === sent ? null : d));
      setRefusal('');
    } catch (err) {
      console.error('Failed to save settings:', err);
      setRefusal(errorText(err));
    }
  };
  return { settings, setSettings, draft, open, close, patch, save, refusal };
}

/** A refusal that begins with the trigger ("!sr is already taken by song requests") is about the trigger's field. */
export function splitRefusal(refusal: string, trigger: string): { trigger: string; form: string } {
  const aboutTrigger = refusal !== '' && trigger !== '' && refusal.startsWith(`${trigger} `);
  return { trigger: aboutTrigger ? refusal : '', form: aboutTrigger ? '' : refusal };
}
