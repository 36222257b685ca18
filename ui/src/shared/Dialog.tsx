import { useEffect, useRef } from 'react';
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
  /** The dialog's one primary action, which Enter in one of its fields also takes. */
  onSubmit?: () => void;
  /** Classes of the dialog's box and of its body. */
  className?: string;
  bodyClassName?: string;
  /** On the overlay, which is what a dialog's tests look for. */
  testId?: string;
  children: ReactNode;
}

const classes = (...names: (string | undefined)[]) => names.filter(Boolean).join(' ');

// Open dialogs, the newest last: only the one on top answers the keyboard.
const openDialogs: object[] = [];

const FIRST_FIELD = ['input:not([type=hidden]):not([disabled])', 'select:not([disabled])', 'textarea:not([disabled])']
  .map((f) => `.modal-body ${f}`).join(', ');
// Inputs where Enter means "done"; in a text area it is a new line, on a check box or a button it is theirs.
const NOT_SUBMITTING = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'color', 'file', 'range']);

function submitsOnEnter(target: EventTarget | null): boolean {
  return target instanceof HTMLInputElement && !NOT_SUBMITTING.has(target.type) && !target.readOnly;
}

/**
 * A modal over the whole window. Drawn into the body: a view's fade-in leaves a transform that
 * would otherwise hold a fixed layer inside the view (and WebKitGTK then cuts the dialog off).
 */
export function Dialog({
  title, subtitle, icon, onClose, closeOnOutside = true, closeButton = true, headerAside, footer,
  className, bodyClassName, testId, children, onSubmit,
}: DialogProps) {
  const box = useRef<HTMLDivElement>(null);
  // Read at key time, so the handlers below see the props of the last render.
  const latest = useRef({ onClose, onSubmit });
  latest.current = { onClose, onSubmit };

  useEffect(() => {
    const me = {};
    openDialogs.push(me);
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const content = box.current;
    const first = content?.querySelector<HTMLElement>(`[autofocus], ${FIRST_FIELD}`);
    (first ?? content)?.focus();
    const onKey = (e: KeyboardEvent) => {
      // A key capture inside the dialog keeps its keys.
      if (openDialogs[openDialogs.length - 1] !== me || e.defaultPrevented || e.isComposing) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        latest.current.onClose();
      } else if (e.key === 'Enter' && latest.current.onSubmit && submitsOnEnter(e.target) && content?.contains(e.target as Node)) {
        e.preventDefault();
        latest.current.onSubmit();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      openDialogs.splice(openDialogs.indexOf(me), 1);
      if (before?.isConnected) before.focus();
    };
  }, []);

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
      <div className={classes('modal-content', className)} role="dialog" aria-modal="true" aria-label={title} ref={box} tabIndex={-1}>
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

/**
 * A dialog's message about its last attempt ("Connection failed: …"). Its room is kept while there
 * is none, two lines high (a longer one scrolls), so its coming moves nothing under the pointer.
 */
export function DialogMessage({ text, testId }: { text: string | null; testId?: string }) {
  return <div className="modal-error modal-error-kept" role={text ? 'alert' : undefined} data-testid={testId}>{text}</div>;
}
