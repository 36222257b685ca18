import { afterEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from './bridge';
import { checkForUpdate, progressReducer, type DownloadProgress } from './updater';
import { Reject, createFakeTransport } from '../test-support/fakeTransport';

afterEach(() => { setTransport(null); vi.restoreAllMocks(); });

describe('download progress', () => {
  type E = Parameters<typeof progressReducer>[1];
  const run = (events: E[]) => events.reduce<DownloadProgress>(progressReducer, { downloaded: 0, total: null });
  it.each([
    { name: 'known length', events: [{ event: 'Started', data: { contentLength: 100 } }, { event: 'Progress', data: { chunkLength: 30 } },
      { event: 'Progress', data: { chunkLength: 30 } }] as E[], want: { downloaded: 60, total: 100 } },
    { name: 'finished fills up to the total', events: [{ event: 'Started', data: { contentLength: 100 } }, { event: 'Progress', data: { chunkLength: 30 } },
      { event: 'Finished' }] as E[], want: { downloaded: 100, total: 100 } },
    { name: 'unknown length', events: [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 7 } }, { event: 'Finished' }] as E[],
      want: { downloaded: 7, total: null } },
  ])('$name', ({ events, want }) => expect(run(events)).toEqual(want));
});

describe('checkForUpdate', () => {
  it.each([
    { answer: new Reject('network down'), want: null, logged: true },
    { answer: null, want: null, logged: false },
    { answer: { version: '1.1.0', currentVersion: '1.0.1' }, want: { version: '1.1.0', currentVersion: '1.0.1' }, logged: false },
  ])('answer $answer', async ({ answer, want, logged }) => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    setTransport(createFakeTransport({ 'plugin:updater|check': answer }).transport);
    expect(await checkForUpdate()).toEqual(want);
    expect(err.mock.calls.some((c) => c[0] === '[Updater] Check failed:')).toBe(logged);
  });
});
