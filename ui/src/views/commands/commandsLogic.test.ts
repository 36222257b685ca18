import { describe, expect, test } from 'vitest';
import { sortCommands, triggerRefusal, withBang, type ChatCommand, type TriggerInUse } from './commandsLogic';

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

  // A file edited by hand gave a command Watch Together's trigger: what a rule refuses is a change,
  // so the command's other fields can still be edited, as the back end lets them.
  test('the trigger the command holds already blocks no change of its other fields', () => {
    const inUse = (trigger: string, owner: string, source: string): TriggerInUse =>
      ({ trigger, owner, description: '', group: '', moderators: false, source, also: [] });
    const triggers = [inUse('!watch', 'Watch Together', 'watch'), inUse('!watch', 'a custom command', 'command:c1')];
    expect(triggerRefusal('!watch', triggers, 'command:c1')).toBe('');
    expect(triggerRefusal('!watch', triggers, 'command:c2')).toBe('!watch is already taken by Watch Together');
    expect(triggerRefusal('!Watch', triggers, 'command:c1')).toBe('!Watch is already taken by Watch Together');
    expect(triggerRefusal('!wa tch', triggers, 'command:c1')).toBe('Enter one word starting with !, such as !hello');
  });
});
