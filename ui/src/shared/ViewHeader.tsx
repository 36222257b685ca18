import type { CSSProperties, ReactNode } from 'react';

/** The tile colours most views use; a view with its own colour passes another pair. */
export const ACCENT_TINT: CSSProperties = { background: 'var(--color-accent-primary-muted)', color: 'var(--color-accent-secondary)' };
export const TWITCH_TINT: CSSProperties = { background: 'rgba(145, 70, 255, 0.15)', color: 'var(--color-accent-twitch)' };

/**
 * A view's heading: the icon tile, the title and the line under it; `badge` sits beside the
 * title. Given a `className`, the heading goes in a bar of that name with the children (the
 * view's buttons) on its right.
 */
export function ViewHeader({ icon, tint = ACCENT_TINT, tileClassName, title, subtitle, badge, className, children }: {
  icon?: ReactNode; tint?: CSSProperties; tileClassName?: string; title: string; subtitle?: ReactNode;
  badge?: ReactNode; className?: string; children?: ReactNode;
}) {
  const h1 = <h1 className="view-title">{title}</h1>;
  const head = (
    <div className="view-head">
      {icon !== undefined && (
        <div className={tileClassName ? `view-icon-tile ${tileClassName}` : 'view-icon-tile'} style={tint}>{icon}</div>
      )}
      {subtitle === undefined ? <>{h1}{badge}</> : (
        <div>
          {badge ? <div className="view-title-row">{h1}{badge}</div> : h1}
          <p className="view-subtitle">{subtitle}</p>
        </div>
      )}
    </div>
  );
  if (className === undefined) return head;
  // A one-line heading is as tall as its tile: the buttons centre on it; under a two-line one they keep to the top.
  const bar = subtitle === undefined ? 'view-bar one-line' : 'view-bar';
  return <div className={`${bar} ${className}`}>{head}{children}</div>;
}
