// The middle and side buttons can be push-to-talk triggers; keep the webview from
// scrolling or navigating on them. The interface's own handlers still see the events.
export function suppressMouseButtons(target: Window): () => void {
  const onDownUp = (e: MouseEvent) => {
    if (e.button === 1 || e.button === 3 || e.button === 4) e.preventDefault();
  };
  const onAux = (e: MouseEvent) => {
    if (e.button === 3 || e.button === 4) e.preventDefault();
  };
  target.addEventListener('mousedown', onDownUp, true);
  target.addEventListener('mouseup', onDownUp, true);
  target.addEventListener('auxclick', onAux, true);
  return () => {
    target.removeEventListener('mousedown', onDownUp, true);
    target.removeEventListener('mouseup', onDownUp, true);
    target.removeEventListener('auxclick', onAux, true);
  };
}
