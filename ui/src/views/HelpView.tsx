import { useState } from 'react';
import { BookOpen, Search } from 'lucide-react';
import { Input } from '../shell/controls';
import { iconFor } from '../shell/navigation';
import { searchFeatures } from './helpFeatures';
import { ViewHeader } from '../shared/ViewHeader';

export function HelpView() {
  const [query, setQuery] = useState('');
  const groups = searchFeatures(query);
  return (
    <div className="help-view animate-fade-in">
      <ViewHeader icon={<BookOpen size={22} color="#fff" />} tint={{ background: 'linear-gradient(135deg, #06b6d4, #0891b2)' }}
        title="Feature Guide" subtitle="Learn about all the features in Corvane" />
      <div className="help-search">
        <Input icon={<Search size={16} />} placeholder="Search features..." value={query} onChange={(e) => setQuery(e.target.value)} />
      </div>
      {groups.map((g) => (
        <section key={g.category} className="help-group" data-category={g.category}>
          {g.category !== 'Main' && <h2 className="help-group-heading">{g.category}</h2>}
          <div className="help-grid">
            {g.features.map((f) => {
              const Icon = iconFor(f.name) ?? BookOpen;
              return (
                <div key={f.name} className="card help-card">
                  <div className="help-card-icon"><Icon size={20} /></div>
                  <div>
                    <h3 className="help-card-name">{f.name}</h3>
                    <p className="help-card-text">{f.description}</p>
                  </div>
                </div>
              );
            })}
          </div>
        </section>
      ))}
      {groups.length === 0 && (
        <div className="card help-empty">
          <Search size={24} />
          <p>No features match "{query}"</p>
        </div>
      )}
    </div>
  );
}
