import { useCallback, useRef, useState } from 'react';
import { hotkeyOnRelease, keysForPress } from './hotkeys';

/** Capture of a key combination from physical keys, named as the back end's hotkey parser names them. */
export function useKeyCapture(onHotkey: (hotkey: string) => void) {
  const [capturing, setCapturing] = useState(false);
  const [keys, setKeys] = useState<string[]>([]);
  const keysRef = useRef<string[]>([]);
  const start = useCallback(() => { keysRef.current = []; setKeys([]); setCapturing(true); }, []);
  const stop = useCallback(() => { keysRef.current = []; setKeys([]); setCapturing(false); }, []);
  const onKeyDown = (e: React.KeyboardEvent) => {
    if (!capturing) return;
    e.preventDefault();
    e.stopPropagation();
    const next = keysForPress(e);
    if (next) { keysRef.current = next; setKeys(next); }
  };
  const onKeyUp = (e: React.KeyboardEvent) => {
    if (!capturing) return;
    e.preventDefault();
    const hotkey = hotkeyOnRelease(keysRef.current);
    if (hotkey) { stop(); onHotkey(hotkey); }
  };
  return { capturing, keys, start, stop, onKeyDown, onKeyUp };
}
