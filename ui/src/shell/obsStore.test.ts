import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from './bridge';
import { OBS_STATUS_POLL_MS, streamFailureMark, useOBSStore, watchObsConnection } from './obsStore';
import { Reject, createFakeTransport, type Answer } from '../test-support/fakeTransport';

let stop: (() => void) | null = null;
beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  useOBSStore.setState({ connected: false, connecting: false, isStreaming: false, isRecording: false });
});
afterEach(() => {
  stop?.();
  stop = null;
  setTransport(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function watch(status: Answer) {
  const fake = createFakeTransport({ get_obs_status: status });
  setTransport(fake.transport);
  stop = watchObsConnection();
  return fake;
}
const polls = (fake: ReturnType<typeof createFakeTransport>) => fake.names().filter((n) => n === 'get_obs_status').length;

describe('watchObsConnection', () => {
  it('shows a connection the back end lost as lost, then stops asking', async () => {
    let up = true;
    const fake = watch(() => ({ connected: up }));
    useOBSStore.setState({ connected: true, isStreaming: true, isRecording: true });
    await vi.advanceTimersByTimeAsync(OBS_STATUS_POLL_MS);
    expect(useOBSStore.getState().connected).toBe(true);
    up = false;
    await vi.advanceTimersByTimeAsync(OBS_STATUS_POLL_MS);
    expect(useOBSStore.getState()).toMatchObject({ connected: false, isStreaming: false, isRecording: false });
    const asked = polls(fake);
    await vi.advanceTimersByTimeAsync(OBS_STATUS_POLL_MS * 3);
    expect(polls(fake)).toBe(asked);
    // Connecting again starts the watch again.
    useOBSStore.getState().setConnected(true);
    await vi.advanceTimersByTimeAsync(OBS_STATUS_POLL_MS);
    expect(polls(fake)).toBe(asked + 1);
  });

  it.each<[string, Answer]>([
    ['a failed status call', new Reject('Command get_obs_status not found')],
    ['no answer', null],
  ])('keeps the flag on %s', async (_name, answer) => {
    watch(answer);
    useOBSStore.setState({ connected: true });
    await vi.advanceTimersByTimeAsync(OBS_STATUS_POLL_MS * 2);
    expect(useOBSStore.getState().connected).toBe(true);
  });

  it('asks nothing while not connected', async () => {
    const fake = watch({ connected: false });
    await vi.advanceTimersByTimeAsync(OBS_STATUS_POLL_MS * 3);
    expect(polls(fake)).toBe(0);
  });

  it('drops an answer asked for before a connect attempt', async () => {
    let release: (v: unknown) => void = () => {};
    watch(() => new Promise((ok) => { release = ok; }));
    useOBSStore.setState({ connected: true });
    await vi.advanceTimersByTimeAsync(OBS_STATUS_POLL_MS);
    // The user reconnects while the check is under way; it succeeds first.
    useOBSStore.getState().setConnecting(true);
    useOBSStore.getState().setConnected(true);
    release({ connected: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(useOBSStore.getState().connected).toBe(true);
  });

  it('a live status asked for before a failure was said leaves it; one asked after ends it', async () => {
    const FAILED = 'OBS could not start the stream';
    let release: (v: unknown) => void = () => {};
    watch(() => new Promise((ok) => { release = ok; }));
    useOBSStore.setState({ connected: true, streamFailure: null });
    await vi.advanceTimersByTimeAsync(OBS_STATUS_POLL_MS);
    // The stream went live, then OBS ended it while the answers were on their way.
    const asked = streamFailureMark();
    useOBSStore.getState().setStreamFailure(FAILED);
    release({ connected: true, streaming: true });
    await vi.advanceTimersByTimeAsync(0);
    useOBSStore.getState().setStreamingStatus(true, asked);
    expect(useOBSStore.getState()).toMatchObject({ streamFailure: FAILED, isStreaming: false });
    await vi.advanceTimersByTimeAsync(OBS_STATUS_POLL_MS);
    release({ connected: true, streaming: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(useOBSStore.getState().streamFailure).toBe(null);
  });
});
