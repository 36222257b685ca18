import { describe, expect, it } from 'vitest';
import { ageText, channelAddress, cleanText, initials, parsePatterns, reasonLabel, uptimeText } from './raidLogic';

describe('raid card texts', () => {
  it.each([
    ['🎮 Gaming', 'Gaming'], ['☀ sunny ☕', 'sunny'], ['✂ cut ✨', 'cut'], ['🀄 tile', 'tile'], ['🂡 card', 'card'],
    ['🅰 letter', 'letter'], ['🚀 launch', 'launch'], ['🨀 chess', 'chess'], ['🩰 shoes', 'shoes'],
    ['red❤️heart', 'redheart'], ['👩‍💻 code', 'code'], ['1⃣ keycap', '1 keycap'], ['flag🏴󠁧󠁢󠁳󠁣󠁴󠁿', 'flag'],
    ['café – naïve ✓ 中文', 'café – naïve  中文'], ['  plain  ', 'plain'],
  ])('%j cleans to %j', (raw, clean) => {
    expect(cleanText(raw)).toBe(clean);
  });

  it('keeps characters just outside the ranges', () => {
    // U+25FF and U+2800 border the symbol blocks; U+1F030 lies between two removed ranges.
    expect(cleanText('\u25FF\u2800\u{1F030}')).toBe('\u25FF\u2800\u{1F030}');
  });

  it('labels known reasons and shows others as they come', () => {
    expect(['followed', 'follower', 'mutual', 'viewer_streams', 'similar_category', 'same_category', 'raided_you', 'starred'].map(reasonLabel))
      .toEqual(['Following', 'Follows You', 'Mutual', 'Viewer', 'Similar', 'Same Category', 'Raided You', 'starred']);
  });

  it('uptime and age', () => {
    const now = Date.parse('2026-03-01T12:00:00Z');
    expect(uptimeText('2026-03-01T09:55:30Z', now)).toBe('2h 4m');
    expect(uptimeText('2026-03-01T11:15:00Z', now)).toBe('45m');
    expect(uptimeText('not a time', now)).toBeNull();
    expect(['2026-02-27T11:00:00Z', '2026-03-01T09:00:00Z', '2026-03-01T11:58:00Z', '2026-03-01T11:59:30Z'].map((t) => ageText(t, now)))
      .toEqual(['2d ago', '3h ago', '2m ago', 'Just now']);
  });
});

describe('raid inputs', () => {
  it('pattern lists', () => {
    expect(parsePatterns('chill stream, hangout')).toEqual(['chill stream', 'hangout']);
    expect(parsePatterns(' , a,,b , ')).toEqual(['a', 'b']);
    expect(parsePatterns('')).toEqual([]);
  });

  it('channel pages only for logins Twitch could have made', () => {
    expect(channelAddress('cozy_Streamer42')).toBe('https://www.twitch.tv/cozy_Streamer42');
    for (const bad of ['', 'a/b', '../x', 'evil.com', 'a b', 'x'.repeat(26), 'javascript:alert(1)', 'ünïcode']) expect(channelAddress(bad)).toBeNull();
  });

  it('initials for the local avatar', () => {
    expect([initials('Cozy Corner'), initials('ninja'), initials('  '), initials('élan vital x')]).toEqual(['CC', 'N', '?', 'ÉV']);
  });
});
