import { create } from 'zustand';
import { invoke, listen } from './bridge';

export interface OBSStore {
  connected: boolean;
  connecting: boolean;
  host: string;
  port: number;
  password: string;
  isStreaming: boolean;
  isRecording: boolean;
  isReplayBuffer: boolean;
  /** Why the last stream start asked for here never went out (OBS accepted it, then ended it). */
  streamFailure: string | null;
  /** The same for the recording and the replay buffer. */
  recordFailure: string | null;
  replayFailure: string | null;
  setConnected(flag: boolean): void;
  setConnecting(flag: boolean): void;
  /** `asked`, a `streamFailureMark()` taken before the status was asked for: a failure said since then stays. */
  setStreamingStatus(flag: boolean, asked?: number): void;
  setRecordingStatus(flag: boolean, asked?: number): void;
  setReplayBufferStatus(flag: boolean, asked?: number): void;
  setStreamFailure(text: string | null): void;
  setOutputFailure(output: 'record' | 'replay_buffer', text: string | null): void;
}

// Counts the failures said: a status asked for before the latest one cannot end it.
let failuresSaid = 0;
export const streamFailureMark = () => failuresSaid;
const liveSince = (asked: number | undefined) => asked === undefined || asked === failuresSaid;

export const useOBSStore = create<OBSStore>()((set) => ({
  connected: false,
  connecting: false,
  host: 'localhost',
  port: 4455,
  password: '',
  isStreaming: false,
  isRecording: false,
  isReplayBuffer: false,
  streamFailure: null,
  recordFailure: null,
  replayFailure: null,
  setConnected: (flag) => set({ connected: flag, connecting: false }),
  setConnecting: (flag) => set({ connecting: flag }),
  // A stream seen live again ends the failure's word.
  setStreamingStatus: (flag, asked) => set(!flag ? { isStreaming: false } : liveSince(asked) ? { isStreaming: true, streamFailure: null } : {}),
  // So does a recording or replay buffer seen running again.
  setRecordingStatus: (flag, asked) => set(!flag ? { isRecording: false } : liveSince(asked) ? { isRecording: true, recordFailure: null } : {}),
  setReplayBufferStatus: (flag, asked) => set(!flag ? { isReplayBuffer: false } : liveSince(asked) ? { isReplayBuffer: true, replayFailure: null } : {}),
  setStreamFailure: (text) => {
    if (text !== null) failuresSaid += 1;
    set({ streamFailure: text });
  },
  setOutputFailure: (output, text) => {
    if (text !== null) failuresSaid += 1;
    set(output === 'record' ? { recordFailure: text } : { replayFailure: text });
  },
}));

/** The back end's word that a start it sent OBS ended without a stop. */
export const STREAM_START_FAILED = 'obs-stream-start-failed';

/** The same word for the recording and the replay buffer: `{ output, message }`. */
export const OUTPUT_START_FAILED = 'obs-output-start-failed';

/**
 * Listens for failed starts of the stream, the recording and the replay buffer from any road (the
 * page, voice, automations); answers the function that stops.
 */
export function watchStreamStarts(): () => void {
  let alive = true;
  const offs: (() => void)[] = [];
  const keep = (u: () => void) => { if (alive) offs.push(u); else u(); };
  listen<string>(STREAM_START_FAILED, (e) => {
    const text = String(e.payload);
    console.warn('⚠️ Stream start failed:', text);
    useOBSStore.setState({ isStreaming: false });
    useOBSStore.getState().setStreamFailure(text);
  }).then(keep, (err) => console.error('Failed to listen for stream starts:', err));
  listen<{ output?: unknown; message?: unknown }>(OUTPUT_START_FAILED, ({ payload }) => {
    const output = payload?.output;
    if (output !== 'record' && output !== 'replay_buffer') return;
    const text = String(payload?.message ?? '');
    console.warn(`⚠️ ${output === 'record' ? 'Recording' : 'Replay buffer'} start failed:`, text);
    useOBSStore.setState(output === 'record' ? { isRecording: false } : { isReplayBuffer: false });
    useOBSStore.getState().setOutputFailure(output, text);
  }).then(keep, (err) => console.error('Failed to listen for output starts:', err));
  return () => { alive = false; offs.splice(0).forEach((u) => u()); };
}

/** The back end's word that one of OBS's outputs started or stopped, whichever client moved it. */
export const OUTPUT_STATE = 'obs-output-state';

/** Follows OBS's stream, recording and replay buffer as OBS reports them; answers the function that stops. */
export function watchOutputStates(): () => void {
  let alive = true;
  let off: (() => void) | null = null;
  listen<{ output?: unknown; active?: unknown }>(OUTPUT_STATE, ({ payload }) => {
    const active = payload?.active === true;
    const s = useOBSStore.getState();
    if (payload?.output === 'stream') s.setStreamingStatus(active);
    else if (payload?.output === 'record') s.setRecordingStatus(active);
    else if (payload?.output === 'replay_buffer') s.setReplayBufferStatus(active);
  }).then((u) => { if (alive) off = u; else u(); }, (err) => console.error('Failed to listen for OBS outputs:', err));
  return () => { alive = false; off?.(); };
}

export const OBS_STATUS_POLL_MS = 2000;

/** The back end's word that the connection ended on its own (OBS killed or closing). */
export const OBS_CONNECTION_LOST = 'obs-connection-lost';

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
    const asked = failuresSaid;
    let status: { connected?: boolean; streaming?: boolean } | null;
    try {
      status = await invoke<{ connected?: boolean; streaming?: boolean } | null>('get_obs_status', {});
    } catch {
      return; // the next check will do
    }
    const now = useOBSStore.getState();
    // A stream seen live, started from any road (voice, an automation, OBS itself), ends the failure's word.
    if (alive && status?.streaming === true && now.streamFailure !== null && liveSince(asked)) useOBSStore.setState({ streamFailure: null });
    if (!alive || attempt !== attempts || status?.connected !== false) return;
    lost();
  };
  const lost = () => {
    const now = useOBSStore.getState();
    if (!now.connected || now.connecting) return;
    console.warn('⚠️ OBS connection lost');
    useOBSStore.setState({ connected: false, connecting: false, isStreaming: false, isRecording: false, isReplayBuffer: false });
  };
  // Told at once; the poll stays for a word that did not reach the page.
  let offLost: (() => void) | null = null;
  listen(OBS_CONNECTION_LOST, () => { if (alive) lost(); })
    .then((u) => { if (alive) offLost = u; else u(); }, (err) => console.error('Failed to listen for a lost OBS:', err));
  const arm = (connected: boolean) => {
    if (connected && !timer && alive) timer = setInterval(() => void check(), OBS_STATUS_POLL_MS);
    if (!connected && timer) { clearInterval(timer); timer = null; }
  };
  arm(useOBSStore.getState().connected);
  const off = useOBSStore.subscribe((s, prev) => {
    if (s.connecting && !prev.connecting) attempts += 1;
    arm(s.connected);
  });
  return () => { alive = false; off(); offLost?.(); arm(false); };
}
