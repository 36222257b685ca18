import { useEffect } from 'react';
import './shared.css';

/** An overlay route draws on a transparent page while it is shown. */
export function useTransparentPage(): void {
  useEffect(() => {
    document.documentElement.classList.add('transparent-page');
    return () => document.documentElement.classList.remove('transparent-page');
  }, []);
}
