import { useCallback, useRef, useState } from 'react';
import { hotkeyOnRelease, hotkeyRefusal, keysForPress } from './hotkeys';

/**
 * Capture of a key combination from physical keys, named as the back end's hotkey parser names them.
 * Enter or Space starts it from the keyboard, Tab leaves, Escape ends it and keeps what was there; a key
 * the rule refuses is not handed on, and `refused` says why until the next capture.
 */
export function useKeyCapture(onHotkey: (hotkey: string) => void) {
  const [capturing, setCapturing] = useState(false);
  const [keys, setKeys] = useState<string[]>([]);
  const [refused, setRefused] = useState('');
  const keysRef = useRef<string[]>([]);
  const start = useCallback(() => { keysRef.current = []; setKeys([]); setRefused(''); setCapturing(true); }, []);
  const stop = useCallback(() => { keysRef.current = []; setKeys([]); setCapturing(false); }, []);
  const onKeyDown = (e: React.KeyboardEvent) => {
    const plain = !e.ctrlKey && !e.altKey && !e.metaKey;
    // From the keyboard alone: Enter or Space starts a capture, Tab still leaves the field (which ends it).
    if (!capturing) {
      if (plain && !e.shiftKey && (e.code === 'Enter' || e.code === 'Space')) { e.preventDefault(); start(); }
      return;
    }
    if (plain && e.code === 'Tab') return;
    e.preventDefault();
    e.stopPropagation();
    if (e.code === 'Escape' && plain && !e.shiftKey) {
      setRefused('');
      stop();
      return;
    }
    const next = keysForPress(e);
    if (next) { keysRef.current = next; setKeys(next); }
  };
  const onKeyUp = (e: React.KeyboardEvent) => {
    if (!capturing) return;
    e.preventDefault();
    const hotkey = hotkeyOnRelease(keysRef.current);
    if (!hotkey) return;
    const why = hotkeyRefusal(hotkey);
    keysRef.current = [];
    setKeys([]);
    setRefused(why ?? '');
    if (why) return;
    stop();
    onHotkey(hotkey);
  };
  return { capturing, keys, refused, start, stop, onKeyDown, onKeyUp };
}
