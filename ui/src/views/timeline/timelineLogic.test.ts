import { describe, expect, it } from 'vitest';
import { PALETTE, barPlace, clockText, exceeds, fitDuration, fitStart, nextStart, paletteColor } from './timelineLogic';

const section = (start: number, duration: number) => ({ id: `s${start}`, key: 'x', start_minutes: start, duration_minutes: duration, color: '#fff' });

describe('timeline arithmetic', () => {
  it('clock text', () => {
    expect([3725, 65, 0, 3600, 59.9].map(clockText)).toEqual(['1:02:05', '1:05', '0:00', '1:00:00', '0:59']);
  });

  it('a new section starts at the end of the last one listed', () => {
    expect(nextStart([section(0, 30), section(60, 30), section(30, 60)])).toBe(90);
    expect(nextStart([])).toBe(0);
  });

  it('start and duration stay inside the timeline', () => {
    expect(fitStart('75', 60, 30)).toEqual({ start: 59, duration: 1 });
    expect(fitStart('', 60, 30)).toEqual({ start: 0, duration: 30 });
    expect(fitStart('-3', 60, 30)).toEqual({ start: 0, duration: 30 });
    expect(fitStart('5', 1, 30)).toEqual({ start: 0, duration: 1 });
    expect([fitDuration('45', 60, 30), fitDuration('', 60, 30), fitDuration('0', 60, 30)]).toEqual([30, 1, 1]);
  });

  it('a section past the end is marked and drawn up to the end', () => {
    expect(exceeds(section(50, 20), 60)).toBe(true);
    expect(exceeds(section(40, 20), 60)).toBe(false);
    const p = barPlace(section(50, 20), 60);
    expect(p.left + p.width).toBeCloseTo(100);
    expect(barPlace(section(90, 10), 60)).toEqual({ left: 100, width: 0 });
  });

  it('colours repeat after twelve', () => {
    expect([paletteColor(6), paletteColor(12)]).toEqual([PALETTE[6], PALETTE[0]]);
  });
});
