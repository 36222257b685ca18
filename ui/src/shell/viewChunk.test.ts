import { describe, expect, it } from 'vitest';
import { chunk } from './viewChunk';

// A module import that settles when the test says so.
function deferredImport() {
  const calls: { ok: (m: Record<string, string>) => void; fail: (e: Error) => void }[] = [];
  const load = () => new Promise<Record<string, string>>((ok, fail) => calls.push({ ok, fail }));
  return { load, calls };
}

describe('view chunk', () => {
  it('fetches once for every early caller and keeps the view', async () => {
    const { load, calls } = deferredImport();
    const c = chunk(load, 'HelpView');
    const first = c.fetch();
    const second = c.fetch();
    expect(calls).toHaveLength(1);
    expect(c.loaded).toBeUndefined();
    calls[0].ok({ HelpView: 'help' });
    expect(await first).toBe('help');
    expect(await second).toBe('help');
    expect(c.loaded).toBe('help');
    expect(await c.fetch()).toBe('help');
    expect(calls).toHaveLength(1);
  });

  it('tries again on the next visit after a failed fetch', async () => {
    const { load, calls } = deferredImport();
    const c = chunk(load, 'HelpView');
    const failed = c.fetch();
    calls[0].fail(new Error('offline'));
    await expect(failed).rejects.toThrow('offline');
    expect(c.loaded).toBeUndefined();
    const retry = c.fetch();
    expect(calls).toHaveLength(2);
    calls[1].ok({ HelpView: 'help' });
    expect(await retry).toBe('help');
  });

  it('fails, and tries again later, when the chunk lacks the named view', async () => {
    const { load, calls } = deferredImport();
    const c = chunk(load, 'HelpView');
    const wrong = c.fetch();
    calls[0].ok({ SettingsView: 'settings' });
    await expect(wrong).rejects.toThrow('the chunk has no HelpView');
    void c.fetch();
    expect(calls).toHaveLength(2);
  });
});
