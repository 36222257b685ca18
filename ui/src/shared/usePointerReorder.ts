import { useEffect, useRef, useState } from 'react';
import './reorder.css';

export interface PointerReorder<K> {
  dragged: K | null;
  target: K | null;
  /** Props for one draggable row. */
  rowProps(key: K): {
    onMouseDown(e: { button: number }): void;
    onMouseEnter(): void;
  };
}

/**
 * Reordering by dragging a row with the mouse: pressing on a row picks it up, entering another
 * row makes that the target, and releasing anywhere drops it there. A drop on the row itself,
 * or with no target, does nothing; the drag ends either way.
 */
export function usePointerReorder<K>(onDrop: (dragged: K, target: K) => void): PointerReorder<K> {
  const [dragged, setDragged] = useState<K | null>(null);
  const [target, setTarget] = useState<K | null>(null);
  const state = useRef<{ dragged: K | null; target: K | null }>({ dragged: null, target: null });
  const drop = useRef(onDrop);
  drop.current = onDrop;

  useEffect(() => {
    if (dragged === null) return undefined;
    document.body.classList.add('reorder-dragging');
    const up = () => {
      const { dragged: d, target: t } = state.current;
      state.current = { dragged: null, target: null };
      setDragged(null);
      setTarget(null);
      if (d !== null && t !== null && t !== d) drop.current(d, t);
    };
    window.addEventListener('mouseup', up);
    return () => {
      window.removeEventListener('mouseup', up);
      document.body.classList.remove('reorder-dragging');
    };
  }, [dragged]);

  return {
    dragged,
    target,
    rowProps: (key: K) => ({
      onMouseDown: (e: { button: number }) => {
        if (e.button !== 0) return;
        state.current = { dragged: key, target: null };
        setDragged(key);
        setTarget(null);
      },
      onMouseEnter: () => {
        if (state.current.dragged === null) return;
        state.current.target = key;
        setTarget(key);
      },
    }),
  };
}
