import type { ReactNode } from 'react';
import { createPortal } from 'react-dom';

/**
 * A modal over the whole window: drawn into the body, since a view's fade-in leaves a
 * transform that would hold a fixed layer inside the view. A click outside the dialog closes it.
 */
export function ModalLayer({ label, onClose, children, className }: {
  label: string; onClose: () => void; children: ReactNode; className?: string;
}) {
  return createPortal(
    <div className="modal-overlay" onMouseDown={(e) => { if (e.target === e.currentTarget) onClose(); }}>
      <div className={['modal-content', className].filter(Boolean).join(' ')} role="dialog" aria-label={label}>
        {children}
      </div>
    </div>,
    document.body,
  );
}
