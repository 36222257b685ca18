import { create } from 'zustand';
import { invoke } from './bridge';

/**
 * The Focus Mode hotkey as the back end holds it, for every place that shows it: Settings
 * writes it here once the back end took a new one, so the others follow at once.
 */
export interface FocusHotkeyStore {
  /** The shortcut in force ("Control+Alt+F"); empty until read, or when none is. */
  hotkey: string;
  /** The saved text, which differs from the one in force when the back end did not register it. */
  saved: string;
  /** Why the saved text is not in force; empty when it is. */
  refused: string;
  /** The saved text as read; a new one is taken as in force until the back end says otherwise. */
  setHotkey(hotkey: string): void;
  /** A hotkey the back end just took and registered. */
  took(hotkey: string): void;
}

export const useFocusHotkey = create<FocusHotkeyStore>()((set) => ({
  hotkey: '',
  saved: '',
  refused: '',
  setHotkey: (hotkey) => set((s) => (hotkey === s.saved ? {} : { hotkey, saved: hotkey, refused: '' })),
  took: (hotkey) => set({ hotkey, saved: hotkey, refused: '' }),
}));

interface InForce { hotkey: string; inForce: string; refused: string }

/** Reads the saved hotkey and the one in force into the store; a failure leaves it as it was. */
export async function readFocusHotkey(): Promise<void> {
  try {
    const r = await invoke<InForce>('get_focus_mode_hotkey_in_force', {});
    if (r && typeof r.hotkey === 'string') {
      useFocusHotkey.setState({ saved: r.hotkey, hotkey: r.refused ? r.inForce : r.hotkey, refused: r.refused ?? '' });
      return;
    }
  } catch (err) {
    console.error('Failed to read the Focus Mode hotkey in force:', err);
  }
  try {
    const h = await invoke<string>('get_focus_mode_hotkey', {});
    if (typeof h === 'string') useFocusHotkey.getState().setHotkey(h);
  } catch (err) {
    console.error('Failed to read the Focus Mode hotkey:', err);
  }
}

// A shortcut field taking keys now: the Focus Mode hotkey pressed there is a choice being made, not
// a wish for Focus Mode (the back end's global grab hands the press over before the field sees it).
let keyField: (() => void) | null = null;

/** While held, a Focus Mode hotkey press goes to `onPressed` instead of Focus Mode; returns the release. */
export function holdFocusHotkey(onPressed: () => void): () => void {
  keyField = onPressed;
  return () => { if (keyField === onPressed) keyField = null; };
}

/** Hands a Focus Mode hotkey press to the field holding it; false when none does. */
export function focusHotkeyHeld(): boolean {
  if (!keyField) return false;
  keyField();
  return true;
}

/** What a shortcut field says when the key pressed is Focus Mode's. */
export const focusHotkeyTaken = (shown: string) => `${shown} opens Focus Mode: choose another`;
