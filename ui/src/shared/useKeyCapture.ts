import { useCallback, useRef, useState } from 'react';
import { hotkeyOnRelease, hotkeyRefusal, keysForPress } from './hotkeys';

/**
 * Capture of a key combination from physical keys, named as the back end's hotkey parser names them.
 * Escape ends the capture and keeps what was there; a key the rule refuses is not handed on, and
 * `refused` says why until the next capture.
 */
export function useKeyCapture(onHotkey: (hotkey: string) => void) {
  const [capturing, setCapturing] = useState(false);
  const [keys, setKeys] = useState<string[]>([]);
  const [refused, setRefused] = useState('');
  const keysRef = useRef<string[]>([]);
  const start = useCallback(() => { keysRef.current = []; setKeys([]); setRefused(''); setCapturing(true); }, []);
  const stop = useCallback(() => { keysRef.current = []; setKeys([]); setCapturing(false); }, []);
  const onKeyDown = (e: React.KeyboardEvent) => {
    if (!capturing) return;
    e.preventDefault();
    e.stopPropagation();
    if (e.code === 'Escape' && !e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey) {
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
