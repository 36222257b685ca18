import { describe, expect, it } from 'vitest';
import {
  channelLabel, channelShown, channelType, clipFileName, dbBadge, faderVolume, frameRate, meterReading, parseGain,
  recommendedBitrate, resolutionText, segmentColor, segmentLit, timecode, volumeToGain,
} from './obsLogic';

describe('channels', () => {
  it.each([
    ['Mic/Aux', 'mic', 'Mic/Aux'],
    ['Desktop Audio', 'desktop', 'Desktop'],
    ['Browser Source', 'other', 'Browser Source'],
    ['Audio Output Capture', 'desktop', ''],
    ['USB MIC Input', 'mic', 'USB MIC'],
    ['Game Capture Audio', 'desktop', 'Game'],
    ['Audiobook Player', 'desktop', 'Audiobook Player'],
  ])('%s → %s, label %j', (name, type, label) => {
    expect(channelType(name)).toBe(type);
    expect(channelLabel(name)).toBe(label);
  });

  it.each([
    ['other', 'Browser', null, undefined, true],
    ['other', 'Browser', 'All', undefined, true],
    ['other', 'Browser', 'Game', ['Browser'], true],
    ['other', 'Browser', 'Game', ['Camera'], false],
    ['other', 'Browser', 'Game', undefined, false],
    ['mic', 'Mic', 'Game', [], true],
    ['desktop', 'Desktop', 'Game', undefined, true],
  ] as const)('%s %s with filter %s', (type, name, filter, items, shown) => {
    expect(channelShown(type, name, filter, items as string[] | undefined)).toBe(shown);
  });
});

describe('meter', () => {
  it.each([
    { level: 0.5, muted: false, db: -6.02, height: 89.97 },
    { level: 1, muted: false, db: 0, height: 100 },
    { level: 2, muted: false, db: 0, height: 100 },
    { level: 0.25, muted: false, db: -12.04, height: 79.93 },
    { level: 0, muted: false, db: -60, height: 0 },
    { level: 0.000005, muted: false, db: -60, height: 0 },
    { level: 0.9, muted: true, db: -60, height: 0 },
  ])('level $level (muted $muted)', ({ level, muted, db, height }) => {
    const r = meterReading(level, muted);
    expect(r.dbValue).toBeCloseTo(db, 2);
    expect(r.level).toBeCloseTo(height, 2);
  });

  it.each([
    [89.96, 13], [100, 14], [0, 0], [0.15, 1], [50, 7],
  ])('height %d lights %d segments from the bottom', (height, count) => {
    const lit = Array.from({ length: 14 }, (_, i) => segmentLit(i, height));
    expect(lit.filter(Boolean).length).toBe(count);
    expect(lit.slice(0, count).every(Boolean)).toBe(true);
  });

  it('segment colours: two red at the top, two amber under them', () => {
    expect(Array.from({ length: 14 }, (_, i) => segmentColor(i))).toEqual([
      ...Array(10).fill('#22c55e'), '#fbbf24', '#fbbf24', '#ef4444', '#ef4444',
    ]);
  });

  it.each([
    [null, false, '--dB', 'plain'], [-3.4, false, '-3dB', 'red'], [-6, false, '-6dB', 'green'],
    [-19.9, false, '-20dB', 'green'], [-20, false, '-20dB', 'plain'], [-60, false, '-60dB', 'plain'], [-3, true, 'MUTED', 'plain'],
  ] as const)('badge for %s (muted %s) is %s', (db, muted, text, tone) => {
    expect(dbBadge(db, muted)).toEqual({ text, tone });
  });
});

describe('fader and gain', () => {
  it.each([
    [0, 180, 100], [180, 180, 0], [90, 180, 50], [-40, 180, 100], [400, 180, 0], [36, 180, 80], [1, 180, 99],
  ])('pointer %d px below the top of %d px → %d %%', (y, h, v) => expect(faderVolume(y, h)).toBe(v));

  it.each([[100, 0], [50, -6], [10, -20], [1, -40], [0, -100]])('volume %d%% → %d dB', (v, g) => expect(volumeToGain(v)).toBe(g));

  it.each([
    ['-12.6', -12.6], ['3', 3], [' -0.5 ', -0.5], ['+2', 2], ['.5', 0.5], ['abc', null], ['', null], ['-', null], ['12dB', null], ['1e3', null],
  ])('typed %j → %s', (text, v) => expect(parseGain(text)).toBe(v));
});

describe('stream settings', () => {
  const v = (w: number, h: number, n: number, d: number) => ({ video_width: w, video_height: h, fps_numerator: n, fps_denominator: d });
  it.each([
    [null, '--', 0, '--'],
    [v(1920, 1080, 60000, 1001), '1920x1080', 60, '6000-8000 Kbps'],
    [v(1920, 1080, 30, 1), '1920x1080', 30, '4500-6000 Kbps'],
    [v(1280, 720, 60, 1), '1280x720', 60, '4000-5000 Kbps'],
    [v(1280, 720, 30, 1), '1280x720', 30, '3000-4000 Kbps'],
    [v(854, 480, 60, 1), '854x480', 60, '2000-3000 Kbps'],
    [v(1920, 1080, 60, 0), '1920x1080', 0, '4500-6000 Kbps'],
  ])('%j', (settings, res, fps, rec) => {
    expect(resolutionText(settings)).toBe(res);
    expect(frameRate(settings)).toBe(fps);
    expect(recommendedBitrate(settings)).toBe(rec);
  });

  it.each([
    ['/home/me/Videos/Replay 2026-01-01.mkv', 'Replay 2026-01-01.mkv'],
    ['C:\\Users\\me\\Videos\\Replay.mp4', 'Replay.mp4'],
    ['C:/Users/me\\Replay.mp4', 'Replay.mp4'],
    ['clip.mkv', 'clip.mkv'],
  ])('clip path %j → %j', (path, name) => expect(clipFileName(path)).toBe(name));

  it.each([['01:02:03.456', '01:02:03'], ['00:00:10', '00:00:10'], ['', ''], [undefined, '']])('timecode %j', (t, out) => expect(timecode(t)).toBe(out));
});
