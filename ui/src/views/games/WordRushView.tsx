import { useCallback, useMemo, useState } from 'react';
import { FIELD_RULES } from '../../shared/fieldRules';
import { Settings, Square, Play, Type } from 'lucide-react';
import { invoke } from '../../shell/bridge';
import { Button, Switch } from '../../shell/controls';
import { ScenePicker, useSceneSelection } from '../../shared/scenes';
import { usePoll } from '../../shared/usePoll';
import { NO_CHAT, chatStatusOf, ensureChatConnected, splitRefusal, useFirstLoad, useSettingsDraft } from './gameCommon';
import { readFreeTrigger, useChatTriggers } from '../../shared/chatTriggers';
import type { ChatStatus } from './gameCommon';
import { ChatWarning, Field, GameHead, ObsAddress } from './GameParts';
import { Dialog } from '../../shared/Dialog';
import { CheckedTextInput, WholeNumberInput, useFieldChecks } from '../../shared/CheckedField';
import { ruleRoom } from '../../shared/fieldCheck';
import { ServerNotRunning, useServerAddress } from '../../shared/ServerAddress';
import {
  DEFAULT_TILE_COLORS, KEYBOARD_ROWS, MAX_GUESSES_RANGE, WINNER_POINTS_RANGE, letterStates, lossesText, statusText, winsText, wordleStatus,
} from './wordLogic';
import type { Feedback, LeaderboardEntry, LoserBoardEntry, WordleSettings, WordleState } from './wordLogic';
import './games.css';

const POLL_MS = 1000;
const TRIGGER_ERROR_ID = 'word-trigger-error';
const list = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

function tileColors(s: WordleSettings | null): Record<Feedback, string> {
  return s ? { Correct: s.green_color, Present: s.yellow_color, Absent: s.gray_color } : DEFAULT_TILE_COLORS;
}

export function WordBoard({ state, rows, colors }: { state: WordleState | null; rows: number; colors: Record<Feedback, string> }) {
  return (
    <div className="word-board" data-testid="word-board">
      {Array.from({ length: rows }, (_, r) => {
        const g = state?.guesses?.[r];
        const letters = g ? [...String(g.word).toUpperCase()] : [];
        return (
          <div className="word-row" key={r}>
            {Array.from({ length: 5 }, (_, i) => {
              const f = g?.feedback?.[i];
              return (
                <div key={i} className={`word-tile${g ? ' filled' : ''}`} data-feedback={f ?? ''}
                  style={f ? { background: colors[f], borderColor: colors[f] } : undefined}>
                  {letters[i] ?? ''}
                </div>
              );
            })}
          </div>
        );
      })}
    </div>
  );
}

export function WordRushView() {
  const [state, setState] = useState<WordleState | null>(null);
  const { settings, setSettings, draft, open, close, patch, save, refusal } = useSettingsDraft<WordleSettings>('save_wordle_settings');
  // What else answers in chat, so a taken trigger is refused before Save.
  const triggers = useChatTriggers(draft !== null);
  const readWordTrigger = useMemo(() => readFreeTrigger(FIELD_RULES.wordTrigger, triggers, 'word'), [triggers]);
  const refusedBy = splitRefusal(refusal, draft?.trigger_command ?? '');
  const [chat, setChat] = useState<ChatStatus>(NO_CHAT);
  const [leaders, setLeaders] = useState<LeaderboardEntry[]>([]);
  const [losers, setLosers] = useState<LoserBoardEntry[]>([]);
  const { address: overlayUrl, error: overlayError } = useServerAddress('get_overlay_server_url', 'Failed to load Wordle state:');
  // Why the last game started could not be announced: chat was offline.
  const [chatFailure, setChatFailure] = useState<string | null>(null);
  const scenes = useSceneSelection('wordle_selectedScene');
  const checks = useFieldChecks();
  const loading = useFirstLoad([
    ['get_wordle_state', (v) => setState(v as WordleState)],
    ['get_wordle_settings', (v) => setSettings(v as WordleSettings)],
    ['get_chat_status', (v) => setChat(chatStatusOf(v))],
    ['get_leaderboard', (v) => setLeaders(list(v))],
    ['get_loser_board', (v) => setLosers(list(v))],
  ], 'Failed to load Wordle state:');

  usePoll(useCallback(async () => {
    const [s, l, b] = await Promise.all([
      invoke<WordleState>('get_wordle_state', {}), invoke<unknown>('get_leaderboard', {}), invoke<unknown>('get_loser_board', {}),
    ]);
    setState(s);
    setLeaders(list(l));
    setLosers(list(b));
  }, []), POLL_MS);

  const startGame = async () => {
    try {
      const offline = await ensureChatConnected(setChat);
      setState(await invoke<WordleState>('start_wordle_game_with_announcement', {}));
      setChatFailure(offline);
    } catch (err) {
      console.error('Failed to start game:', err);
    }
  };

  const endGame = async () => {
    try {
      setState(await invoke<WordleState>('end_wordle_game', {}));
    } catch (err) {
      console.error('Failed to end game:', err);
    }
  };

  if (loading) return <div className="game-loading">Loading...</div>;

  const refused = checks.invalid;

  const status = state ? wordleStatus(state.status) : null;
  const inProgress = status?.kind === 'InProgress';
  const colors = tileColors(settings);
  const marks = letterStates(state?.guesses ?? []);
  const trigger = settings?.trigger_command ?? '!guess';
  const recent = [...(state?.guesses ?? [])].slice(-5).reverse();

  return (
    <div className="game-view animate-fade-in" data-testid="word-rush">
      <GameHead
        icon={<Type size={22} />} tint={{ background: 'rgba(16, 185, 129, 0.15)', color: '#10b981' }}
        title="Ruru Vudo" chat={chat}
        line={<>Interactive word guessing game for Twitch chat • Command: <code className="game-code">{trigger} WORD</code></>}
      >
        <ScenePicker selection={scenes} />
        <Button variant="secondary" icon={<Settings size={16} />} onClick={open}>Settings</Button>
        {inProgress
          ? <Button variant="danger" icon={<Square size={16} />} onClick={() => void endGame()}>End Game</Button>
          : <Button icon={<Play size={16} />} onClick={() => void startGame()}>{chat.connected ? 'New Game' : 'Start Game'}</Button>}
      </GameHead>

      {overlayUrl && <ObsAddress address={overlayUrl} />}
      {overlayError && <ServerNotRunning error={overlayError} />}
      {!chat.connected && <ChatWarning game="Ruru Vudo requires Twitch chat to receive guesses. Connect to Twitch in Settings to play." />}
      {chatFailure && (
        <div className="game-chat-failure" role="alert" data-testid="chat-failure">
          {`The game started, but chat is offline, so it was not announced: ${chatFailure}`}
        </div>
      )}

      <div className="game-columns">
        <div className="card game-board-card">
          <div className="card-header">Game Board</div>
          <div className="game-status-line">
            <span className={`game-dot${inProgress ? ' active' : ''}`} />
            <span data-testid="game-status">{statusText(state)}</span>
            {state && state.game_number > 0 && <span className="game-number">Game #{state.game_number}</span>}
          </div>
          <WordBoard state={state} rows={settings?.max_guesses ?? 6} colors={colors} />
          {inProgress && (
            <div className="word-keyboard" data-testid="keyboard">
              <div className="game-section-title">Available Letters</div>
              {KEYBOARD_ROWS.map((row) => (
                <div className="word-key-row" key={row}>
                  {[...row].map((k) => {
                    const m = marks.get(k);
                    const style = m === 'correct' ? { background: colors.Correct, color: '#fff' }
                      : m === 'present' ? { background: colors.Present, color: '#fff' }
                        : m === 'absent' ? { background: '#2d2d2f', color: '#555' } : undefined;
                    return <span key={k} className="word-key" data-letter={k} data-mark={m ?? ''} style={style}>{k}</span>;
                  })}
                </div>
              ))}
            </div>
          )}
          {status?.kind === 'Won' && (
            <div className="game-result won" data-testid="game-result">
              <div className="game-result-title">🎉 {status.winner} wins!</div>
              <div>The word was: <strong>{state?.target_word}</strong></div>
            </div>
          )}
          {status?.kind === 'Lost' && (
            <div className="game-result lost" data-testid="game-result">
              <div className="game-result-title">Game Over!</div>
              <div>The word was: <strong>{state?.target_word}</strong></div>
            </div>
          )}
        </div>

        <div className="game-side">
          <div className="card" data-testid="recent-guesses">
            <div className="card-header">Recent Guesses</div>
            {recent.length === 0 ? <div className="game-empty">No guesses yet</div> : recent.map((g, i) => (
              <div className="game-row" key={i}><span className="game-mono">{String(g.word).toUpperCase()}</span><span className="game-muted">{g.user_name}</span></div>
            ))}
          </div>
          <div className="card" data-testid="leaderboard">
            <div className="card-header">Leaderboard</div>
            {leaders.length === 0 ? <div className="game-empty">No winners yet</div> : leaders.map((r) => (
              <div className={`game-row${r.rank === 1 ? ' gold' : ''}`} key={`${r.rank}-${r.user_name}`}>
                <span className="game-rank">#{r.rank}</span><span className="game-name">{r.user_name}</span><span className="game-count">{winsText(r.wins)}</span>
              </div>
            ))}
          </div>
          <div className="card" data-testid="loser-board">
            <div className="card-header">💩 Biggest Losers</div>
            {losers.length === 0 ? <div className="game-empty">No losers yet</div> : losers.map((r) => (
              <div className={`game-row${r.rank === 1 ? ' red' : ''}`} key={`${r.rank}-${r.user_name}`}>
                <span className="game-rank">#{r.rank}</span><span className="game-name">{r.user_name}</span><span className="game-count">{lossesText(r.losses)}</span>
              </div>
            ))}
          </div>
        </div>
      </div>

      {draft && (
        <Dialog bodyClassName="game-modal-body"
          title="Ruru Vudo Settings" onClose={close} onSubmit={() => { if (!refused) void save(); }}
          footer={<><Button variant="secondary" onClick={close}>Cancel</Button><Button disabled={refused} onClick={() => { if (!refused) void save(); }}>Save Settings</Button></>}
        >
          <Field label="Trigger Command">
            <CheckedTextInput label="Trigger Command" value={draft.trigger_command} read={readWordTrigger} checks={checks}
              errorId={TRIGGER_ERROR_ID} room={ruleRoom(FIELD_RULES.wordTrigger)} refused={refusedBy.trigger}
              onChange={(t) => patch({ trigger_command: t })} />
          </Field>
          <Field label="Max Guesses">
            <WholeNumberInput label="Max Guesses" range={MAX_GUESSES_RANGE} checks={checks} value={draft.max_guesses}
              onChange={(n) => patch({ max_guesses: n })} />
          </Field>
          <Field label="Winner Points">
            <WholeNumberInput label="Winner Points" range={WINNER_POINTS_RANGE} checks={checks} value={draft.winner_points}
              onChange={(n) => patch({ winner_points: n })} />
          </Field>
          <Switch label="Auto Start New Game" checked={draft.auto_new_game} onChange={(v) => patch({ auto_new_game: v })} />
          <div className="form-group game-colors">
            <label className="input-label">Colors</label>
            <div className="game-color-row">
              <label>Correct <input type="color" aria-label="Correct" value={draft.green_color} onChange={(e) => patch({ green_color: e.target.value })} /></label>
              <label>Present <input type="color" aria-label="Present" value={draft.yellow_color} onChange={(e) => patch({ yellow_color: e.target.value })} /></label>
              <label>Absent <input type="color" aria-label="Absent" value={draft.gray_color} onChange={(e) => patch({ gray_color: e.target.value })} /></label>
            </div>
          </div>
          <div className="game-section-title">🎁 Channel Point Redemptions</div>
          <div className="input-hint">Enable channel point redemptions for special game actions. Create the rewards in Channel Points.</div>
          <Switch label="Reveal Letter" description="Viewers can reveal a random unrevealed letter"
            checked={draft.reveal_letter_enabled === true} onChange={(v) => patch({ reveal_letter_enabled: v })} />
          {refusedBy.form && <div className="modal-error" role="alert" data-testid="settings-refused">{refusedBy.form}</div>}
        </Dialog>
      )}
    </div>
  );
}
