// Which keys a global shortcut may take without Ctrl, Alt or Super, as the back end's rule says.
export const NEEDS_MODIFIER = 'Add Ctrl, Alt or Super to this key';

const LONE_NAMED_KEYS = new Set(['Pause', 'MediaPlayPause', 'MediaTrackNext', 'MediaTrackPrevious']);

/** Keys meant to be pressed alone: F1 to F24, Pause and the media keys, by the parser's names. */
export function isLoneKey(key: string): boolean {
  const f = /^F([1-9][0-9]?)$/.exec(key);
  if (f) return Number(f[1]) <= 24;
  return LONE_NAMED_KEYS.has(key);
}
