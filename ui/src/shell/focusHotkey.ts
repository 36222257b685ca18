import { create } from 'zustand';
import { invoke } from './bridge';

/**
 * The Focus Mode hotkey as the back end holds it, for every place that shows it: Settings
 * writes it here once the back end took a new one, so the others follow at once.
 */
export interface FocusHotkeyStore {
  /** The stored text ("Control+Alt+F"); empty until read. */
  hotkey: string;
  setHotkey(hotkey: string): void;
}

export const useFocusHotkey = create<FocusHotkeyStore>()((set) => ({
  hotkey: '',
  setHotkey: (hotkey) => set({ hotkey }),
}));

/** Reads the stored hotkey into the store; a failure leaves it as it was. */
export async function readFocusHotkey(): Promise<void> {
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
