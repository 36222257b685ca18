import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { displayHotkey, hotkeyOfRelease, hotkeyOnRelease, hotkeyRefusal, keysForPress, mouseHotkey } from './hotkeys';

const press = (code: string, mods: string = '') => ({
  code, metaKey: mods.includes('m'), ctrlKey: mods.includes('c'), altKey: mods.includes('a'), shiftKey: mods.includes('s'),
});

describe('hotkey capture', () => {
  it.each([
    // code, modifiers held, keys captured, stored on release
    ['KeyK', 'cs', ['Control', 'Shift', 'K'], 'Control+Shift+K'],
    ['Digit1', 's', ['Shift', '1'], 'Shift+1'],
    ['Space', 'cs', ['Control', 'Shift', 'Space'], 'Control+Shift+Space'],
    ['F5', '', ['F5'], 'F5'],
    ['Slash', 'a', ['Option', 'Slash'], 'Option+Slash'],
    ['KeyA', 'mcas', ['Command', 'Control', 'Option', 'Shift', 'A'], 'Command+Control+Option+Shift+A'],
    ['ShiftLeft', 'cs', ['Control', 'Shift'], null],
    ['ControlRight', 'c', ['Control'], null],
    ['NumpadEnter', '', ['Enter'], 'Enter'],
    ['ArrowLeft', 'c', ['Control', 'Left'], 'Control+Left'],
    ['ArrowUp', 'a', ['Option', 'Up'], 'Option+Up'],
    ['Home', 'm', ['Command', 'Home'], 'Command+Home'],
    ['PageDown', 'cs', ['Control', 'Shift', 'PageDown'], 'Control+Shift+PageDown'],
    ['Delete', 'c', ['Control', 'Delete'], 'Control+Delete'],
    ['ArrowRight', '', ['Right'], 'Right'],
  ])('%s with %s', (code, mods, keys, stored) => {
    const got = keysForPress(press(code, mods));
    expect(got).toEqual(keys);
    expect(hotkeyOnRelease(got!)).toBe(stored);
  });

  it.each([['F13', 'F13'], ['F24', 'F24'], ['Pause', 'Pause'], ['MediaPlayPause', 'MediaPlayPause'], ['MediaTrackNext', 'MediaTrackNext']])(
    '%s alone is named as the parser names it', (code, name) => expect(keysForPress(press(code))).toEqual([name]));

  it.each(['Numpad1', 'F25', 'Unidentified'])('ignores %s, which the parser refuses', (code) => {
    expect(keysForPress(press(code, 'c'))).toBeNull();
  });

  it('stores nothing for an empty list', () => expect(hotkeyOnRelease([])).toBeNull());

  it.each([[1, 'Mouse3'], [3, 'Mouse4'], [4, 'Mouse5'], [0, null], [2, null]])('mouse button %d → %s', (b, name) => {
    expect(mouseHotkey(b)).toBe(name);
  });
});

// The shared table (tests/data/shortcut-rule.json), read by the back end's hotkey test as well.
const shortcutCases: { hotkey: string; refused?: string }[] =
  JSON.parse(readFileSync(new URL('../../../tests/data/shortcut-rule.json', import.meta.url), 'utf8'));

describe('what a global shortcut may take, as the back end says', () => {
  it.each(shortcutCases.map((c) => [c.hotkey, c.refused ?? null] as const))('%s → %s', (hotkey, want) =>
    expect(hotkeyRefusal(hotkey)).toBe(want));
});

describe('dictation hotkey on release', () => {
  it.each([
    ['KeyK', 'cs', 'Control+Shift+K'],
    ['Digit1', 's', 'Shift+1'],
    ['Space', '', 'Space'],
    ['Backquote', '', 'Backquote'],
    ['KeyA', 'mcas', 'Control+Alt+Shift+Super+A'],
    ['ShiftLeft', 's', null],
    ['MetaRight', 'm', null],
    ['ArrowLeft', 'c', 'Control+Left'],
    ['End', 'a', 'Alt+End'],
  ])('%s with %s', (code, mods, want) => {
    expect(hotkeyOfRelease(press(code, mods))).toBe(want);
  });

  it.each([
    ['Backquote', false, '`'],
    ['Control+Shift+Space', false, 'Ctrl+Shift+Space'],
    ['Super+Alt+K', false, 'Win+Alt+K'],
    // The global-shortcut parser's names for the same keys.
    ['Control+Option+G', false, 'Ctrl+Alt+G'],
    ['Command+Option+G', false, 'Win+Alt+G'],
    ['Command+Option+G', true, '⌘⌥G'],
    ['Control+Alt+Shift+Super+Space', true, '⌃⌥⇧⌘␣'],
    ['Backquote', true, '`'],
  ])('%s (mac %s) shows as %s', (hotkey, mac, shown) => {
    expect(displayHotkey(hotkey, mac)).toBe(shown);
  });
});
