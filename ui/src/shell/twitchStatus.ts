import { useEffect, useState } from 'react';
import { invoke } from './bridge';
import { usePoll } from '../shared/usePoll';

/** Twitch counts as connected only when it is both connected and authenticated. */
export async function fetchTwitchConnected(): Promise<boolean> {
  const s = await invoke<{ connected?: boolean; authenticated?: boolean }>('get_twitch_status', {});
  return !!(s?.connected && s?.authenticated);
}

export const TWITCH_STATUS_POLL_MS = 10000;

/**
 * Whether Twitch is connected, read when the view opens and again every 10 s so a sign-in made
 * meanwhile is seen; null until the first answer (and while the status cannot be read).
 */
export function useTwitchConnected(): boolean | null {
  const [connected, setConnected] = useState<boolean | null>(null);
  const read = () => fetchTwitchConnected().then(setConnected, (err) => console.error('Failed to get Twitch status:', err));
  useEffect(() => { void read(); }, []);
  usePoll(read, TWITCH_STATUS_POLL_MS);
  return connected;
}
