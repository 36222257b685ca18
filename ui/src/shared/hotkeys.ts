// Hotkey capture for every view that lets the streamer press a shortcut: keys are
// read from `event.code` (the physical key) and named as the back end's parser names them.
import { SHORTCUT_RULE } from './fieldRules';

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
  'Pause', 'MediaPlayPause', 'MediaTrackNext', 'MediaTrackPrevious',
  // The keys that move the caret: taken only with Ctrl, Alt or Super held.
  'Home', 'End', 'PageUp', 'PageDown', 'Insert', 'Delete',
]);

/** The parser's name for a physical key, or null when the parser would refuse it. */
export function keyNameFromCode(code: string): string | null {
  if (code in MODIFIER_CODES) return MODIFIER_CODES[code];
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  m = /^F([1-9]|1[0-9]|2[0-4])$/.exec(code);
  if (m) return code;
  if (code === 'NumpadEnter') return 'Enter';
  m = /^Arrow(Left|Right|Up|Down)$/.exec(code);
  if (m) return m[1];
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

/** Whether the physical key is a modifier (Control, Alt, Shift, Meta on either side). */
export function isModifierCode(code: string): boolean {
  return code in MODIFIER_CODES;
}

/**
 * The hotkey a key release makes, in the dictation hotkey's naming: the modifiers held as
 * "Control", "Alt", "Shift", "Super" in that order, then the released key; null for a modifier alone.
 */
export function hotkeyOfRelease(e: KeyPress): string | null {
  if (isModifierCode(e.code)) return null;
  const mods: string[] = [];
  if (e.ctrlKey) mods.push('Control');
  if (e.altKey) mods.push('Alt');
  if (e.shiftKey) mods.push('Shift');
  if (e.metaKey) mods.push('Super');
  return [...mods, keyNameFromCode(e.code) ?? e.code].join('+');
}

export const IS_MAC = typeof navigator !== 'undefined' && /Mac/i.test(navigator.platform);

// "Option" and "Command" are the global-shortcut parser's names for Alt and the Windows key.
const MAC_SYMBOLS: Record<string, string> = {
  Control: '⌃', Alt: '⌥', Option: '⌥', Shift: '⇧', Super: '⌘', Command: '⌘', Space: '␣', Backquote: '`',
};
const PC_NAMES: Record<string, string> = { Control: 'Ctrl', Super: 'Win', Command: 'Win', Option: 'Alt', Backquote: '`' };

/** A stored hotkey as the streamer reads it on this platform ("Control+Backquote" → "Ctrl+`"). */
export function displayHotkey(hotkey: string, mac: boolean): string {
  const names = mac ? MAC_SYMBOLS : PC_NAMES;
  return hotkey.split('+').map((part) => names[part] ?? part).join(mac ? '' : '+');
}

const HOLDING_MODIFIERS = new Set(['control', 'ctrl', 'alt', 'option', 'super', 'meta', 'command', 'cmd']);

/** Keys meant to be pressed alone, by the back end's rule: F1 to F24, Pause and the media keys. */
export function isLoneKey(key: string): boolean {
  const f = /^F([1-9][0-9]?)$/.exec(key);
  if (f) return Number(f[1]) <= SHORTCUT_RULE.loneFunctionKeys;
  return (SHORTCUT_RULE.loneKeys as readonly string[]).includes(key);
}

/**
 * Why a hotkey may not be taken from the whole desktop, or null: a key that types or moves,
 * alone or with Shift only, needs Ctrl, Alt or Super; keys meant to be pressed alone go without.
 */
export function hotkeyRefusal(hotkey: string): string | null {
  const parts = hotkey.split('+').map((p) => p.trim());
  const key = parts[parts.length - 1];
  if (parts.some((p) => HOLDING_MODIFIERS.has(p.toLowerCase()))) return null;
  return isLoneKey(key) ? null : SHORTCUT_RULE.refused;
}
