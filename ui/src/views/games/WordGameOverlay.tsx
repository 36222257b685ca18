import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../../shell/bridge';
import { usePoll } from '../../shared/usePoll';
import { useTransparentPage } from '../../shared/useTransparentPage';
import { DEFAULT_TILE_COLORS, overlayStatusText, wordleStatus } from './wordLogic';
import type { LeaderboardEntry, WordleSettings, WordleState } from './wordLogic';
import { WordBoard } from './WordRushView';
import './games.css';

const POLL_MS = 1000;
const TOP_ROWS = 5;

export function WordGameOverlay() {
  useTransparentPage();
  const [state, setState] = useState<WordleState | null>(null);
  const [leaders, setLeaders] = useState<LeaderboardEntry[]>([]);
  const [trigger, setTrigger] = useState('!guess');

  const fetchAll = useCallback(async () => {
    try {
      const [s, l] = await Promise.all([invoke<WordleState>('get_wordle_state', {}), invoke<unknown>('get_leaderboard', {})]);
      setState(s);
      setLeaders(Array.isArray(l) ? (l as LeaderboardEntry[]).slice(0, TOP_ROWS) : []);
    } catch (err) {
      console.error('Failed to fetch:', err);
    }
  }, []);

  useEffect(() => {
    void fetchAll();
    invoke<WordleSettings>('get_wordle_settings', {}).then(
      (s) => { if (typeof s?.trigger_command === 'string' && s.trigger_command !== '') setTrigger(s.trigger_command); },
      (err) => console.error('Failed to fetch:', err));
  }, [fetchAll]);
  usePoll(fetchAll, POLL_MS);

  const kind = state ? wordleStatus(state.status).kind : null;
  const showGrid = kind === 'InProgress' || kind === 'Won' || kind === 'Lost';

  return (
    <div className="wov-page" data-testid="wordle-overlay">
      <div className="wov-card">
        <div className="wov-header">
          <span className="wov-title">RURU VUDO</span>
          {state && state.game_number > 0 && <span className="wov-number">#{state.game_number}</span>}
        </div>
        <div className="wov-status" data-testid="overlay-status">{overlayStatusText(state)}</div>
        {showGrid && state && (
          <div className="wov-grid">
            <WordBoard state={state} rows={state.max_guesses || 6} colors={DEFAULT_TILE_COLORS} />
            <div className="wov-names">
              {Array.from({ length: state.max_guesses || 6 }, (_, r) => (
                <div className="wov-name" key={r}>{state.guesses?.[r] ? `@${state.guesses[r].user_name}` : ''}</div>
              ))}
            </div>
          </div>
        )}
        {leaders.length > 0 && (
          <div className="wov-leaders" data-testid="overlay-leaders">
            <div className="wov-leaders-title">🏆 Leaderboard</div>
            {leaders.map((r, i) => (
              <div className={`wov-leader${i === 0 ? ' gold' : ''}`} key={`${r.rank}-${r.user_name}`}>
                <span>#{r.rank}</span><span className="wov-leader-name">{r.user_name}</span><span>{r.wins}</span>
              </div>
            ))}
          </div>
        )}
        <div className="wov-hint" data-testid="overlay-hint">Type <code>{trigger} WORD</code> in chat to play!</div>
      </div>
    </div>
  );
}
