import { create } from 'zustand';
import { invoke } from './bridge';

export interface OBSStore {
  connected: boolean;
  connecting: boolean;
  host: string;
  port: number;
  password: string;
  isStreaming: boolean;
  isRecording: boolean;
  setConnected(flag: boolean): void;
  setConnecting(flag: boolean): void;
  setStreamingStatus(flag: boolean): void;
  setRecordingStatus(flag: boolean): void;
}

export const useOBSStore = create<OBSStore>()((set) => ({
  connected: false,
  connecting: false,
  host: 'localhost',
  port: 4455,
  password: '',
  isStreaming: false,
  isRecording: false,
  setConnected: (flag) => set({ connected: flag, connecting: false }),
  setConnecting: (flag) => set({ connecting: flag }),
  setStreamingStatus: (flag) => set({ isStreaming: flag }),
  setRecordingStatus: (flag) => set({ isRecording: flag }),
}));

export const OBS_STATUS_POLL_MS = 2000;

/** While the page counts OBS as connected, asks the back end every
 * OBS_STATUS_POLL_MS whether it still is, so that a connection OBS ended (OBS
 * closed or crashed) shows as lost in every view. Nothing reconnects: the user
 * connects again. Answers the function that stops watching. */
export function watchObsConnection(): () => void {
  let timer: ReturnType<typeof setInterval> | null = null;
  let alive = true;
  // Counts connect attempts: an answer asked for before one is stale.
  let attempts = 0;
  const check = async () => {
    const before = useOBSStore.getState();
    if (!before.connected || before.connecting) return;
    const attempt = attempts;
    let status: { connected?: boolean } | null;
    try {
      status = await invoke<{ connected?: boolean } | null>('get_obs_status', {});
    } catch {
      return; // the next check will do
    }
    const now = useOBSStore.getState();
    if (!alive || attempt !== attempts || status?.connected !== false || !now.connected || now.connecting) return;
    console.warn('⚠️ OBS connection lost');
    useOBSStore.setState({ connected: false, connecting: false, isStreaming: false, isRecording: false });
  };
  const arm = (connected: boolean) => {
    if (connected && !timer && alive) timer = setInterval(() => void check(), OBS_STATUS_POLL_MS);
    if (!connected && timer) { clearInterval(timer); timer = null; }
  };
  arm(useOBSStore.getState().connected);
  const off = useOBSStore.subscribe((s, prev) => {
    if (s.connecting && !prev.connecting) attempts += 1;
    arm(s.connected);
  });
  return () => { alive = false; off(); arm(false); };
}
