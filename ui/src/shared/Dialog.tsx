import type { ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { X } from 'lucide-react';

export interface DialogProps {
  /** The header's title and the dialog's accessible name. */
  title: string;
  subtitle?: string;
  icon?: ReactNode;
  onClose: () => void;
  /** False where a stray click must not throw away what the dialog holds: a form being filled, a confirm. */
  closeOnOutside?: boolean;
  /** False where only the footer's buttons may close it. */
  closeButton?: boolean;
  /** More header content, beside the close button. */
  headerAside?: ReactNode;
  footer?: ReactNode;
  /** Classes of the dialog's box and of its body. */
  className?: string;
  bodyClassName?: string;
  /** On the overlay, which is what a dialog's tests look for. */
  testId?: string;
  children: ReactNode;
}

const classes = (...names: (string | undefined)[]) => names.filter(Boolean).join(' ');

/**
 * A modal over the whole window. Drawn into the body: a view's fade-in leaves a transform that
 * would otherwise hold a fixed layer inside the view (and WebKitGTK then cuts the dialog off).
 */
export function Dialog({
  title, subtitle, icon, onClose, closeOnOutside = true, closeButton = true, headerAside, footer,
  className, bodyClassName, testId, children,
}: DialogProps) {
  const close = closeButton && (
    <button type="button" className="modal-close" aria-label="Close" onClick={onClose}><X size={18} /></button>
  );
  const heading = subtitle || icon ? (
    <div className="modal-title-wrap">
      {icon && <div className="modal-icon">{icon}</div>}
      <div>
        <div className="modal-title">{title}</div>
        {subtitle && <div className="modal-subtitle">{subtitle}</div>}
      </div>
    </div>
  ) : <div className="modal-title">{title}</div>;

  return createPortal(
    <div className="modal-overlay" data-testid={testId}
      onMouseDown={(e) => { if (closeOnOutside && e.target === e.currentTarget) onClose(); }}>
      <div className={classes('modal-content', className)} role="dialog" aria-label={title}>
        <div className="modal-header">
          {heading}
          {headerAside ? <div className="row-gap modal-header-aside">{headerAside}{close}</div> : close}
        </div>
        <div className={classes('modal-body', bodyClassName)}>{children}</div>
        {footer && <div className="modal-footer">{footer}</div>}
      </div>
    </div>,
    document.body,
  );
}
