import type { ReactNode } from 'react';

/**
 * A card's title with what sits on its right (a badge, a count, buttons). `as` keeps the
 * title's element: a heading where the card is a section of the view, a plain line elsewhere.
 */
export function CardHeaderRow({ title, as: Title = 'h2', className, children }: {
  title: ReactNode; as?: 'h2' | 'div'; className?: string; children?: ReactNode;
}) {
  return (
    <div className="card-header-row">
      <Title className={className ? `card-header ${className}` : 'card-header'}>{title}</Title>
      {children}
    </div>
  );
}
