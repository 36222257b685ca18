import { useLayoutEffect } from 'react';
import './shared.css';

/** An overlay route draws on a transparent page while it is shown. Set before
 * the browser paints: OBS must never get a frame of the overlay on the app's own
 * background. */
export function useTransparentPage(): void {
  useLayoutEffect(() => {
    document.documentElement.classList.add('transparent-page');
    return () => document.documentElement.classList.remove('transparent-page');
  }, []);
}
