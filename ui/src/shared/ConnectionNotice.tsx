import type { ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { AlertTriangle } from 'lucide-react';
import './shared.css';

/**
 * What a view shows while a connection it needs is missing: what is missing, what it stops,
 * and the way to Settings, where every connection is made.
 */
export function ConnectionNotice({ title, children, testId = 'connection-notice' }: {
  title: string; children: ReactNode; testId?: string;
}) {
  const navigate = useNavigate();
  return (
    <div className="card connection-notice" data-testid={testId}>
      <AlertTriangle size={20} className="connection-notice-icon" />
      <div>
        <div className="connection-notice-title">{title}</div>
        <div className="connection-notice-text">{children}</div>
        <button type="button" className="connection-notice-link" onClick={() => navigate('/settings')}>Go to Settings</button>
      </div>
    </div>
  );
}
