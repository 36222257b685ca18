// Pure rules of the Settings view, kept apart from the components so they can be tested alone.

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

// ---- hotkey capture ----

export const MODIFIER_NAMES = ['Command', 'Control', 'Option', 'Shift'] as const;

const MODIFIER_CODES: Record<string, string> = {
  MetaLeft: 'Command', MetaRight: 'Command', OSLeft: 'Command', OSRight: 'Command',
  ControlLeft: 'Control', ControlRight: 'Control',
  AltLeft: 'Option', AltRight: 'Option',
  ShiftLeft: 'Shift', ShiftRight: 'Shift',
};

// Physical keys the back end's hotkey parser knows, by their names there.
const NAMED_CODES = new Set([
  'Space', 'Enter', 'Tab', 'Escape', 'Backspace', 'Backquote', 'Backslash', 'BracketLeft', 'BracketRight',
  'Comma', 'Equal', 'Minus', 'Period', 'Quote', 'Semicolon', 'Slash',
]);

/** The parser's name for a physical key, or null when the parser would refuse it. */
export function keyNameFromCode(code: string): string | null {
  if (code in MODIFIER_CODES) return MODIFIER_CODES[code];
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  m = /^F([1-9]|1[0-2])$/.exec(code);
  if (m) return code;
  if (code === 'NumpadEnter') return 'Enter';
  return NAMED_CODES.has(code) ? code : null;
}

export interface KeyPress {
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/** The keys a press makes: the held modifiers in fixed order, then the key unless it is a modifier. */
export function keysForPress(e: KeyPress): string[] | null {
  const name = keyNameFromCode(e.code);
  if (name === null) return null;
  const held = new Set<string>();
  if (e.metaKey) held.add('Command');
  if (e.ctrlKey) held.add('Control');
  if (e.altKey) held.add('Option');
  if (e.shiftKey) held.add('Shift');
  const isModifier = (MODIFIER_NAMES as readonly string[]).includes(name);
  if (isModifier) held.add(name);
  const mods = MODIFIER_NAMES.filter((m) => held.has(m));
  return isModifier ? mods : [...mods, name];
}

/** The hotkey text to store on release, or null while the keys are not a complete hotkey. */
export function hotkeyOnRelease(keys: string[]): string | null {
  if (keys.length === 0) return null;
  const isMod = (k: string) => (MODIFIER_NAMES as readonly string[]).includes(k);
  if (isMod(keys[keys.length - 1]) || !keys.some((k) => !isMod(k))) return null;
  return keys.join('+');
}

const MOUSE_BUTTONS: Record<number, string> = { 1: 'Mouse3', 3: 'Mouse4', 4: 'Mouse5' };

export function mouseHotkey(button: number): string | null {
  return MOUSE_BUTTONS[button] ?? null;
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

/** A resolution field as an integer, or the fallback. */
export function readDimension(text: string, fallback: number): number {
  const n = Number.parseInt(text, 10);
  return Number.isNaN(n) ? fallback : n;
}
