import { Construction } from 'lucide-react';

/** Stands in for a view that has not been built yet. */
export function Placeholder({ name, standalone = false }: { name: string; standalone?: boolean }) {
  return (
    <div className={standalone ? 'placeholder standalone' : 'placeholder animate-fade-in'} data-testid="placeholder">
      <div className="card placeholder-card">
        <Construction size={28} className="placeholder-icon" />
        <h1 className="view-title">{name}</h1>
        <p className="view-subtitle">{name} is coming in a later release.</p>
      </div>
    </div>
  );
}
