import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from './bridge';
import { EventSubUpkeep, HEALTH_CHECK_MS, SIGN_IN_CHECK_MS } from './eventSubUpkeep';
import { Reject, createFakeTransport } from '../test-support/fakeTransport';

let signedIn: boolean;
let connectedAnswers: boolean[];
let fake: ReturnType<typeof createFakeTransport>;
let upkeep: EventSubUpkeep;

beforeEach(() => {
  vi.useFakeTimers();
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  signedIn = true;
  connectedAnswers = [];
  fake = createFakeTransport({
    restore_twitch: () => (signedIn ? { connected: true } : new Reject('not signed in')),
    start_eventsub: true,
    start_background_redemption_polling: null,
    stop_background_redemption_polling: null,
    is_eventsub_connected: () => connectedAnswers.shift() ?? true,
  });
  setTransport(fake.transport);
  upkeep = new EventSubUpkeep();
});
afterEach(() => {
  upkeep.stop();
  setTransport(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const count = (cmd: string) => fake.names().filter((n) => n === cmd).length;

describe('EventSub upkeep', () => {
  it('starts EventSub and polling on sign-in, once', async () => {
    upkeep.start();
    await vi.advanceTimersByTimeAsync(SIGN_IN_CHECK_MS * 2 + 10);
    expect(count('restore_twitch')).toBe(3);
    expect(count('start_eventsub')).toBe(1);
    expect(count('start_background_redemption_polling')).toBe(1);
    expect(upkeep.eventSubStarted).toBe(true);
  });

  it('sign-out stops polling and clears the EventSub flag; a new sign-in starts both again', async () => {
    upkeep.start();
    await vi.advanceTimersByTimeAsync(10);
    signedIn = false;
    await vi.advanceTimersByTimeAsync(SIGN_IN_CHECK_MS);
    expect(count('stop_background_redemption_polling')).toBe(1);
    expect(upkeep.eventSubStarted).toBe(false);
    expect(upkeep.pollingStarted).toBe(false);
    signedIn = true;
    await vi.advanceTimersByTimeAsync(SIGN_IN_CHECK_MS);
    expect(count('start_eventsub')).toBe(2);
    expect(count('start_background_redemption_polling')).toBe(2);
  });

  it.each([
    { name: 'false then true five seconds later: no restart', answers: [false, true], restarts: 0 },
    { name: 'false twice: a manual restart', answers: [false, false], restarts: 1 },
    { name: 'connected: nothing', answers: [true], restarts: 0 },
  ])('health check $name', async ({ answers, restarts }) => {
    upkeep.start();
    await vi.advanceTimersByTimeAsync(10);
    connectedAnswers = [...answers];
    await vi.advanceTimersByTimeAsync(HEALTH_CHECK_MS - 10);
    expect(count('is_eventsub_connected')).toBe(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(count('is_eventsub_connected')).toBe(answers[0] ? 1 : 2);
    expect(count('start_eventsub') - 1).toBe(restarts);
  });

  it('no health check while signed out', async () => {
    signedIn = false;
    upkeep.start();
    await vi.advanceTimersByTimeAsync(HEALTH_CHECK_MS * 2);
    expect(count('is_eventsub_connected')).toBe(0);
    expect(count('start_eventsub')).toBe(0);
  });

  it('stopping the root stops the polling it started', async () => {
    upkeep.start();
    await vi.advanceTimersByTimeAsync(10);
    upkeep.stop();
    expect(count('stop_background_redemption_polling')).toBe(1);
  });
});
