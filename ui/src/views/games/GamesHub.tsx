import { useNavigate } from 'react-router';
import { ArrowRight, Gamepad2, Sparkles, Type } from 'lucide-react';
import { ViewHeader } from '../../shared/ViewHeader';
import './games.css';

interface GameCard {
  id: string;
  name: string;
  description: string;
  color: string;
  shade: string;
  route: string;
  available: boolean;
  icon: React.ReactNode;
}

const GAMES: GameCard[] = [
  {
    id: 'word-rush', name: 'Ruru Vudo', description: 'Chat guesses a 5-letter word in 6 tries. Classic word-guessing fun!',
    color: '#10b981', shade: '#059669', route: '/games/word-rush', available: true, icon: <Type size={28} />,
  },
  {
    id: 'chess', name: 'Chat Chess', description: 'Play chess with your chat! Viewers make moves and compete together.',
    color: '#8b5cf6', shade: '#6d28d9', route: '/games/chess', available: true, icon: <span className="hub-glyph">♟️</span>,
  },
];

export function GamesHub() {
  const navigate = useNavigate();
  return (
    <div className="game-view animate-fade-in" data-testid="games-hub">
      <ViewHeader icon={<Gamepad2 size={22} />} title="Stream Games"
        subtitle="Interactive games for your stream chat. Choose a game to configure and play!" />
      <div className="hub-grid">
        {GAMES.map((g) => (
          <button
            key={g.id} type="button" data-game={g.id}
            className={`card hub-card${g.available ? ' available' : ''}`}
            style={{ '--hub-color': g.color } as React.CSSProperties}
            onClick={() => { if (g.available) navigate(g.route); }}
          >
            <div className="hub-icon" style={{ background: `linear-gradient(135deg, ${g.color}, ${g.shade})` }}>{g.icon}</div>
            <div className="hub-name">{g.name}{g.available && <ArrowRight size={16} className="hub-arrow" />}</div>
            <div className="hub-description">{g.description}</div>
            {g.available && <div className="hub-configure" style={{ color: g.color }}>Click to Configure</div>}
          </button>
        ))}
      </div>
      <div className="card hub-soon">
        <Sparkles size={20} />
        <div>
          <div className="hub-soon-title">More Games Coming Soon!</div>
          <div className="game-muted">More games coming soon! Have a game idea? Let us know!</div>
        </div>
      </div>
    </div>
  );
}
