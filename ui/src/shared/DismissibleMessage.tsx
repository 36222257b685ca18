import { X } from 'lucide-react';
import './shared.css';

/** A message that stays until what it tells of is over, or the streamer dismisses it. */
export function DismissibleMessage({ text, onDismiss, className, testId }: {
  text: string; onDismiss: () => void; className?: string; testId?: string;
}) {
  return (
    <div className={['dismissible-message', className].filter(Boolean).join(' ')} data-testid={testId} role="alert">
      <span className="dismissible-message-text">❌ {text}</span>
      <button type="button" className="dismissible-message-close" aria-label="Dismiss message" onClick={onDismiss}><X size={14} /></button>
    </div>
  );
}
