import { describe, expect, test } from 'vitest';
import { sortCommands, withBang, type ChatCommand } from './commandsLogic';

const cmd = (id: string, created_at: string, last_used: string | null): ChatCommand => ({
  id, trigger: `!${id}`, response: '', description: '', enabled: true, cooldown_seconds: 5,
  user_cooldown_seconds: 30, created_at, use_count: last_used ? 1 : 0, last_used,
});

describe('chat command logic', () => {
  test.each([['hello', '!hello'], ['!hello', '!hello'], ['!!x', '!!x'], ['', '!']])('trigger %s is stored as %s', (typed, stored) => {
    expect(withBang(typed)).toBe(stored);
  });

  test('used commands first, newest use first; then never used, newest first', () => {
    const list = [
      cmd('new', '2026-01-02T10:00:00Z', null),
      cmd('old', '2025-12-01T10:00:00Z', null),
      cmd('usedYesterday', '2025-11-01T10:00:00Z', '2026-01-01T09:00:00Z'),
      cmd('usedToday', '2025-10-01T10:00:00Z', '2026-01-02T09:00:00Z'),
    ];
    expect(sortCommands(list).map((c) => c.id)).toEqual(['usedToday', 'usedYesterday', 'new', 'old']);
  });
});
