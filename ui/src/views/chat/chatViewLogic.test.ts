import { describe, expect, test } from 'vitest';
import { appendMessages, chatSettingsFrom, nameColor, notificationsFrom } from './chatViewLogic';

const line = (id: string) => ({ id, platform: 'twitch', username: `u${id}`, message: 'hi', color: '', timestamp: '' });

describe('chat view logic', () => {
  test('appending keeps each id once, skips non-messages and trims to the newest', () => {
    const list = appendMessages([line('1'), line('2')], [line('2'), null, 'x', { id: 3 }, line('3'), line('4')], 3);
    expect(list.map((m) => m.id)).toEqual(['2', '3', '4']);
    expect(appendMessages(list, [], 2).map((m) => m.id)).toEqual(['3', '4']);
  });

  test('a limit past the back end\'s 500 lines keeps 500', () => {
    const many = Array.from({ length: 700 }, (_, i) => line(String(i)));
    const kept = appendMessages([], many, 100000);
    expect(kept.length).toBe(500);
    expect(kept[0].id).toBe('200');
  });

  test.each([
    ['#1a2B3c', '#1a2B3c'],
    ['red;background:url(http://x)', '#9146FF'],
    ['#12345', '#9146FF'],
    ['#1234567', '#9146FF'],
    ['', '#9146FF'],
    [null, '#9146FF'],
  ])('name colour %s gives %s', (given, shown) => {
    expect(nameColor(given)).toBe(shown);
  });

  test('stored settings win over the defaults; fields of the wrong type do not', () => {
    expect(chatSettingsFrom({ font_size: 20, overlay_opacity: 0.6, max_messages: '50', extra: 1 })).toEqual({
      show_timestamps: true, show_badges: true, font_size: 20, max_messages: 100,
      overlay_theme: 'dark', overlay_opacity: 0.6, message_max_width: 300,
    });
  });

  test('notification settings: 0 or absent duration and lines fall back', () => {
    expect(notificationsFrom({ enabled: true, duration_secs: 0, max_lines: 0 })).toEqual({ enabled: true, duration_secs: 8, max_lines: 2 });
    expect(notificationsFrom({ duration_secs: 12, max_lines: 10 })).toEqual({ enabled: false, duration_secs: 12, max_lines: 10 });
  });
});
