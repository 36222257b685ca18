import { invoke } from './bridge';

/** Twitch counts as connected only when it is both connected and authenticated. */
export async function fetchTwitchConnected(): Promise<boolean> {
  const s = await invoke<{ connected?: boolean; authenticated?: boolean }>('get_twitch_status', {});
  return !!(s?.connected && s?.authenticated);
}
