import { describe, expect, it } from 'vitest';
import {
  delayClock, delayLine, failedModelId, formatBytes, maskedDescription,
  DIMENSION_ERROR, moveOfferText, parseSpotifyCallback, readDimension, youtubeConfigureLabel,
} from './settingsLogic';

describe('formatBytes', () => {
  it.each([
    [999_999, '1000 KB'], [2500, '3 KB'], [1_500_000, '2 MB'], [999_999_999, '1000 MB'],
    [2_500_000_000, '2.5 GB'], [1_000_000_000, '1.0 GB'],
  ])('%d → %s', (n, text) => expect(formatBytes(n)).toBe(text));
});

describe('masking', () => {
  it.each([
    ['Connected to 192.168.100.200', '192.168.100.200', true, 'Connected to ████████████'],
    ['Connected to localhost:4455', 'localhost:4455', true, 'Connected to ████████████'],
    ['Connected to 10.0.0.2', '10.0.0.2', true, 'Connected to ████████'],
    ['Connected to 10.0.0.2', '10.0.0.2', false, 'Connected to 10.0.0.2'],
    ['Not connected', undefined, true, 'Not connected'],
  ])('%s', (desc, part, masked, shown) => expect(maskedDescription(desc, part, masked)).toBe(shown));
});

describe('stream delay', () => {
  it.each([[0, 'No delay', '0:00'], [135, '2m 15s delay', '2:15'], [900, '15m 0s delay', '15:00']])(
    '%d s', (s, line, clock) => {
      expect(delayLine(s)).toBe(line);
      expect(delayClock(s)).toBe(clock);
    });
});

describe('dialog rules', () => {
  it.each([
    [false, '', '', 'Setup'], [false, 'AIza', '', 'Setup'], [false, 'AIza', 'abc', 'Connect'], [true, '', '', 'Change'],
  ])('YouTube connected=%s key=%s video=%s → %s', (c, k, v, label) => expect(youtubeConfigureLabel(c, k, v)).toBe(label));

  it.each([
    ['http://127.0.0.1:19847/callback?code=abc&state=xyz', { code: 'abc', state: 'xyz' }],
    ['http://127.0.0.1:19847/callback?code=abc', { error: 'Invalid callback URL - missing code or state parameter' }],
    ['http://127.0.0.1:19847/callback?error=access_denied', { error: 'Invalid callback URL - missing code or state parameter' }],
  ])('Spotify callback %s', (text, want) => expect(parseSpotifyCallback(text)).toEqual(want));

  it('an unparseable callback address is an error', () => {
    expect('error' in parseSpotifyCallback('not a url')).toBe(true);
  });
});

describe('models', () => {
  it.each([['small: timed out', 'small'], [' base.en :x:y', 'base.en'], [': nothing', null], ['plain', 'plain']])(
    '%s → %s', (p, id) => expect(failedModelId(p)).toBe(id));

  it.each([
    [1, '1 model in your previous folder. Move it to the new location?'],
    [3, '3 models in your previous folder. Move them to the new location?'],
  ])('offer for %d', (n, text) => expect(moveOfferText(n)).toBe(text));

  it.each([
    ['1280', { value: 1280 }],
    [' 720 ', { value: 720 }],
    ['1', { value: 1 }],
    ['4096', { value: 4096 }],
    ['0', { error: DIMENSION_ERROR }],
    ['4097', { error: DIMENSION_ERROR }],
    ['4294967295', { error: DIMENSION_ERROR }],
    ['99999999999', { error: DIMENSION_ERROR }],
    ['-5', { error: DIMENSION_ERROR }],
    ['abc', { error: DIMENSION_ERROR }],
    ['12abc', { error: DIMENSION_ERROR }],
    ['1.5', { error: DIMENSION_ERROR }],
    ['1e3', { error: DIMENSION_ERROR }],
    ['', { error: DIMENSION_ERROR }],
  ])('dimension %j', (t, read) => {
    expect(readDimension(t)).toEqual(read);
  });
});
