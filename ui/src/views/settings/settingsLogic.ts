// Pure rules of the Settings view, kept apart from the components so they can be tested alone.
import { readWhole, wholeRangeError } from '../../shared/fieldCheck';
import { FIELD_RULES } from '../../shared/fieldRules';

/** Decimal byte sizes: KB below a million, MB below a thousand million, else GB to one decimal. */
export function formatBytes(bytes: number): string {
  if (bytes < 1_000_000) return `${(bytes / 1000).toFixed(0)} KB`;
  if (bytes < 1_000_000_000) return `${(bytes / 1_000_000).toFixed(0)} MB`;
  return `${(bytes / 1_000_000_000).toFixed(1)} GB`;
}

/** A sensitive text as blocks, one per character, at most twelve. */
export function maskText(text: string): string {
  return '█'.repeat(Math.min([...text].length, 12));
}

/** The description with its sensitive part masked unless revealed. */
export function maskedDescription(description: string, sensitive: string | undefined, masked: boolean): string {
  if (!masked || !sensitive || !description.includes(sensitive)) return description;
  return description.replace(sensitive, maskText(sensitive));
}

export function delayLine(seconds: number): string {
  if (seconds === 0) return 'No delay';
  return `${Math.floor(seconds / 60)}m ${seconds % 60}s delay`;
}

export function delayClock(seconds: number): string {
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

// ---- connections ----

export function youtubeConfigureLabel(connected: boolean, apiKey: string, videoId: string): string {
  if (connected) return 'Change';
  return apiKey && videoId ? 'Connect' : 'Setup';
}

export type CallbackParse = { code: string; state: string } | { error: string };

export function parseSpotifyCallback(text: string): CallbackParse {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch (err) {
    return { error: err instanceof Error ? err.message : String(err) };
  }
  const code = url.searchParams.get('code');
  const state = url.searchParams.get('state');
  if (!code || !state) return { error: 'Invalid callback URL - missing code or state parameter' };
  return { code, state };
}

/** The model named at the start of a download error ("small: timed out"), or null. */
export function failedModelId(payload: string): string | null {
  const id = payload.split(':')[0].trim();
  return id === '' ? null : id;
}

export function moveOfferText(count: number): string {
  return `${count} model${count === 1 ? '' : 's'} in your previous folder. Move ${count === 1 ? 'it' : 'them'} to the new location?`;
}

/** The source address without its secure-web scheme. */
export function sourceHost(url: string): string {
  return url.replace(/^https:\/\//, '');
}

/** What OBS takes for an output resolution. */
export const DIMENSION_RANGE = FIELD_RULES.outputDimension;
export const DIMENSION_ERROR = wholeRangeError(DIMENSION_RANGE);

/** A resolution field as the number the settings record can hold: one out-of-range value would make every later save fail. */
export const readDimension = (text: string) => readWhole(text, DIMENSION_RANGE);
