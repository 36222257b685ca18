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
