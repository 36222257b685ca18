import { describe, expect, it } from 'vitest';
import { ageText, formatDuration, formatMs, progressPercent, recentHistory, safeTrackUrl } from './musicLogic';
import type { Song } from '../../shell/musicStore';

const NOW = Date.parse('2026-01-01T12:00:00Z');

describe('music view rules', () => {
  it.each([[0, '0:00'], [5, '0:05'], [185, '3:05'], [3600, '60:00'], [59.9, '0:59']])('%d s → %s', (s, text) => {
    expect(formatDuration(s)).toBe(text);
  });

  it('cuts Spotify milliseconds to whole seconds', () => {
    expect(formatMs(185_999)).toBe('3:05');
  });

  it.each([
    ['2026-01-01T11:59:30Z', '0m ago'],
    ['2026-01-01T11:01:00Z', '59m ago'],
    ['2026-01-01T11:00:00Z', '1h ago'],
    ['2025-12-31T12:00:01Z', '23h ago'],
    ['2025-12-31T12:00:00Z', '1d ago'],
    ['2025-12-20T12:00:00+02:00', '12d ago'],
  ])('requested at %s → %s', (at, text) => {
    expect(ageText(at, NOW)).toBe(text);
  });

  it('shows the newest 20 of a long history, newest first', () => {
    const history = Array.from({ length: 25 }, (_, i) => ({ id: `s${i}` }) as Song);
    expect(recentHistory(history).map((s) => s.id)).toEqual(Array.from({ length: 20 }, (_, i) => `s${24 - i}`));
  });

  it('bounds the progress bar', () => {
    expect(progressPercent(30_000, 120_000)).toBe(25);
    expect(progressPercent(5, 0)).toBe(0);
    expect(progressPercent(200, 100)).toBe(100);
  });

  it.each([
    ['https://open.spotify.com/track/1', 'https://open.spotify.com/track/1'],
    ['http://open.spotify.com/track/1', null],
    ['javascript:alert(1)', null],
    ['spotify:track:1', null],
    ['', null],
    [null, null],
  ])('track address %s → %s', (url, want) => {
    expect(safeTrackUrl(url)).toBe(want);
  });
});
