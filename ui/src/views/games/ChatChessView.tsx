import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { FIELD_RULES } from '../../shared/fieldRules';
import { Play, Settings, Square as StopIcon } from 'lucide-react';
import { errorText, invoke } from '../../shell/bridge';
import { Button, Switch } from '../../shell/controls';
import { ScenePicker, useSceneSelection } from '../../shared/scenes';
import { usePoll } from '../../shared/usePoll';
import { NO_CHAT, chatStatusOf, ensureChatConnected, splitRefusal, useFirstLoad, useSettingsDraft } from './gameCommon';
import { readFreeTrigger, useChatTriggers } from '../../shared/chatTriggers';
import { CheckedTextInput, WholeNumberInput, useFieldChecks } from '../../shared/CheckedField';
import { colourError, readColour, ruleRoom } from '../../shared/fieldCheck';
import type { ChatStatus } from './gameCommon';
import { ChatWarning, Field, GameHead, ObsAddress } from './GameParts';
import { Dialog } from '../../shared/Dialog';
import { ServerNotRunning, useServerAddress } from '../../shared/ServerAddress';
import {
  BOARD_DEFAULTS, GLYPHS, chessStatus, chessStatusText, clickSquare, hasEnded, isActive, orientation, recentMoves,
} from './chessLogic';
import type { ChessSettings, ChessState, Square } from './chessLogic';
import './games.css';

const POLL_MS = 500;
const TURN_MESSAGE_MS = 2000;
const REJECTION_MS = 3000;
type SideChoice = 'white' | 'black' | 'random';

const sideName = (side: string) => (side === 'black' ? 'Black' : 'White');

function useMessage() {
  const [message, setMessage] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const clear = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setMessage(null);
  }, []);
  const show = useCallback((text: string, ms: number) => {
    if (timer.current) clearTimeout(timer.current);
    setMessage(text);
    timer.current = setTimeout(() => { timer.current = null; setMessage(null); }, ms);
  }, []);
  useEffect(() => () => { if (timer.current) clearTimeout(timer.current); }, []);
  return { message, show, clear };
}

function Board({ state, settings, side, selected, onClick }: {
  state: ChessState; settings: ChessSettings | null; side: string; selected: Square | null; onClick: (s: Square) => void;
}) {
  const { files, ranks } = orientation(side);
  const active = isActive(chessStatus(state.status).kind);
  const last = state.move_history?.[state.move_history.length - 1];
  const light = settings?.board_light_color || BOARD_DEFAULTS.light;
  const dark = settings?.board_dark_color || BOARD_DEFAULTS.dark;
  const highlight = settings?.highlight_color || BOARD_DEFAULTS.highlight;
  const isAt = (sq: Square | undefined, f: number, r: number) => !!sq && sq.file === f && sq.rank === r;
  return (
    <div className="chess-board-wrap">
      <div className="chess-ranks">{ranks.map((r) => <span key={r}>{r + 1}</span>)}</div>
      <div>
        <div className={`chess-board${active ? ' active' : ''}`} data-testid="chess-board">
          {ranks.map((r) => (
            <div className="chess-row" key={r} data-rank={r + 1}>
              {files.map((f) => {
                const piece = state.board?.[r]?.[f] ?? null;
                let bg = (r + f) % 2 === 1 ? light : dark;
                if (isAt(last?.from, f, r) || isAt(last?.to, f, r)) bg = highlight;
                if (isAt(selected ?? undefined, f, r)) bg = BOARD_DEFAULTS.selected;
                const name = `${String.fromCharCode(97 + f)}${r + 1}`;
                return (
                  <div
                    key={f} className="chess-square" data-square={name} data-selected={isAt(selected ?? undefined, f, r) ? 'true' : undefined}
                    style={{ background: bg }}
                    onClick={active ? () => onClick({ file: f, rank: r }) : undefined}
                  >
                    {piece && (
                      <span className={`chess-piece ${piece.color === 'White' ? 'white' : 'black'}`}>{GLYPHS[piece.piece_type] ?? '?'}</span>
                    )}
                  </div>
                );
              })}
            </div>
          ))}
        </div>
        <div className="chess-files">{files.map((f) => <span key={f}>{String.fromCharCode(97 + f)}</span>)}</div>
      </div>
    </div>
  );
}

// What the settings fields take; a cleared field takes the game's default.
const VOTING_RANGE = { ...FIELD_RULES.chessVotingSeconds, empty: 30 };
const USER_COOLDOWN_RANGE = { ...FIELD_RULES.chessCooldownSeconds, empty: 0 };
const FOLLOW_MINUTES_RANGE = { ...FIELD_RULES.followMinutes, empty: 0 };
function SettingsPanel({ draft, patch, onSave, refusal }: {
  draft: ChessSettings; patch: (p: Partial<ChessSettings>) => void; onSave: () => void; refusal: string;
}) {
  const checks = useFieldChecks();
  // What else answers in chat, so a taken trigger is refused before Save.
  const triggers = useChatTriggers(true);
  const readChessTrigger = useMemo(() => readFreeTrigger(FIELD_RULES.chessTrigger, triggers, 'chess'), [triggers]);
  const refusedBy = splitRefusal(refusal, draft.trigger_command);
  const refused = checks.invalid;
  const mode = draft.chat_mode || 'first';
  const cooldown = draft.user_cooldown_seconds ?? 0;
  const voting = draft.voting_duration_seconds ? draft.voting_duration_seconds : 30;
  const colour = (label: string, key: 'board_light_color' | 'board_dark_color' | 'highlight_color') => (
    <Field label={label}>
      <div className="chess-color-field">
        <input type="color" aria-label={`${label} picker`} value={draft[key]} onChange={(e) => patch({ [key]: e.target.value })} />
        <CheckedTextInput label={label} value={draft[key]} read={readColour} checks={checks} room={colourError}
          onChange={(c) => patch({ [key]: c })} />
      </div>
    </Field>
  );
  return (
    <div className="card chess-settings" data-testid="chess-settings">
      <div className="card-header">Game Settings</div>
      <Field label="Chat Command">
        <CheckedTextInput label="Chat Command" placeholder="!move" value={draft.trigger_command} read={readChessTrigger} checks={checks}
          errorId="chess-trigger-error" room={ruleRoom(FIELD_RULES.chessTrigger)} refused={refusedBy.trigger}
          onChange={(t) => patch({ trigger_command: t })} />
      </Field>
      <Field label="Streamer Plays As" note={draft.streamer_color === 'random'
        ? 'Anyone can make moves - collaborative game'
        : `You control ${sideName(draft.streamer_color)} pieces, chat controls the other`}>
        <select className="select-input" aria-label="Streamer Plays As" value={draft.streamer_color || 'white'} onChange={(e) => patch({ streamer_color: e.target.value })}>
          <option value="white">White (moves first)</option>
          <option value="black">Black (chat moves first)</option>
          <option value="random">Either side (open game)</option>
        </select>
      </Field>
      <Switch label="Game Enabled" checked={draft.enabled} onChange={(v) => patch({ enabled: v })} />
      <Switch label="Flip Overlay Perspective" checked={draft.flip_overlay} onChange={(v) => patch({ flip_overlay: v })}
        description={draft.flip_overlay ? "Overlay shows streamer's view" : "Overlay shows chat's view (opposite of streamer)"} />

      <div className="game-section-title">💬 Chat Mode Settings</div>
      <Field label="Move Selection Mode" note={mode === 'voting' ? 'Chat votes on moves, most popular wins after timer'
        : mode === 'random' ? 'Randomly picks from all valid moves suggested' : 'First person to type a valid move wins'}>
        <select className="select-input" aria-label="Move Selection Mode" value={mode} onChange={(e) => patch({ chat_mode: e.target.value })}>
          <option value="first">First Valid Move Wins</option>
          <option value="voting">Voting Mode</option>
          <option value="random">Random from Valid Moves</option>
        </select>
      </Field>
      {mode === 'voting' && (
        <Field label="Voting Duration (seconds)">
          <WholeNumberInput label="Voting Duration (seconds)" range={VOTING_RANGE} checks={checks} value={voting}
            onChange={(n) => patch({ voting_duration_seconds: n })} />
        </Field>
      )}
      <Field label="User Cooldown (seconds)" note={cooldown > 0 ? `Each user must wait ${cooldown}s between moves` : 'No cooldown - users can move immediately'}>
        <WholeNumberInput label="User Cooldown (seconds)" range={USER_COOLDOWN_RANGE} checks={checks} value={cooldown}
          onChange={(n) => patch({ user_cooldown_seconds: n })} />
      </Field>
      <Switch label="Subscriber Only" description="Only subs can make moves" checked={draft.sub_only} onChange={(v) => patch({ sub_only: v })} />
      <Switch label="Follower Only" description="Only followers can make moves" checked={draft.follower_only} onChange={(v) => patch({ follower_only: v })} />
      {draft.follower_only && (
        <Field label="Minimum Follow Time (minutes)" note={draft.follower_min_minutes > 0
          ? `Must have followed for at least ${draft.follower_min_minutes} minutes` : 'Any follower can participate'}>
          <WholeNumberInput label="Minimum Follow Time (minutes)" range={FOLLOW_MINUTES_RANGE} checks={checks} value={draft.follower_min_minutes ?? 0}
            onChange={(n) => patch({ follower_min_minutes: n })} />
        </Field>
      )}
      {(draft.sub_only || draft.follower_only || cooldown > 0) && (
        <Switch label="VIPs/Mods Bypass" description="VIPs and mods ignore restrictions"
          checked={draft.allow_vips_bypass ?? true} onChange={(v) => patch({ allow_vips_bypass: v })} />
      )}

      <div className="game-section-title">🎨 Board Colors</div>
      {colour('Light Square Color', 'board_light_color')}
      {colour('Dark Square Color', 'board_dark_color')}
      {colour('Highlight Color (last move)', 'highlight_color')}

      <div className="game-section-title">🎁 Channel Point Redemptions</div>
      <div className="input-hint">Enable channel point redemptions for special game actions. Create the rewards in Channel Points.</div>
      <Switch label="Undo Move" description="Viewers can undo the last move" checked={draft.undo_move_enabled === true} onChange={(v) => patch({ undo_move_enabled: v })} />
      <Switch label="Flip Board" description="Viewers can flip the board perspective" checked={draft.flip_board_enabled === true} onChange={(v) => patch({ flip_board_enabled: v })} />
      {refusedBy.form && <div className="modal-error" role="alert" data-testid="settings-refused">{refusedBy.form}</div>}
      <Button disabled={refused} onClick={() => { if (!refused) onSave(); }}>Save Settings</Button>
    </div>
  );
}

const HOW_TO = (trigger: string) => [
  ['1. Start a Game', <>Click &quot;Start Game&quot; to begin. Configure in Settings which color you want to play.</>],
  ['2. Make Your Moves', <>Click a piece to select it, then click a destination square. Or use the chat command.</>],
  ['3. Chat Plays Too', <>Viewers type <code className="game-code">{trigger} e2e4</code> in chat.</>],
  ['4. Promotion', <>Add piece letter for pawn promotion: <code className="game-code">{trigger} e7e8q</code></>],
  ['OBS Browser Source', <>Add the overlay URL to OBS as a Browser Source (800x900) to display the game on stream.</>],
] as const;

export function ChatChessView() {
  const [state, setState] = useState<ChessState | null>(null);
  const { settings, setSettings, draft, open, close, patch, save, refusal } = useSettingsDraft<ChessSettings>('save_chess_settings');
  const [chat, setChat] = useState<ChatStatus>(NO_CHAT);
  const server = useServerAddress('get_overlay_server_url', 'Failed to load Chess state:');
  const overlayUrl = server.address?.replace('/overlay', '/chess') ?? null;
  const [selected, setSelected] = useState<Square | null>(null);
  const [dialog, setDialog] = useState<{ side: SideChoice; points: boolean } | null>(null);
  // Why chat did not connect when the last game started.
  const [chatFailure, setChatFailure] = useState<string | null>(null);
  const { message, show, clear } = useMessage();
  const scenes = useSceneSelection('chess_selectedScene');
  const panelOpen = draft !== null;
  const loading = useFirstLoad([
    ['get_chess_state', (v) => setState(v as ChessState)],
    ['get_chess_settings', (v) => setSettings(v as ChessSettings)],
    ['get_chat_status', (v) => setChat(chatStatusOf(v))],
  ], 'Failed to load Chess state:');

  usePoll(useCallback(() => {
    invoke<ChessState>('get_chess_state', {}).then(setState, () => {});
    if (!panelOpen) invoke<ChessSettings>('get_chess_settings', {}).then(setSettings, () => {});
  }, [panelOpen]), POLL_MS);

  const side = settings?.streamer_color || 'white';

  const openDialog = () => setDialog({
    side: (['white', 'black', 'random'].includes(side) ? side : 'white') as SideChoice,
    points: settings?.undo_move_enabled === true || settings?.flip_board_enabled === true,
  });

  const startGame = async () => {
    if (!dialog) return;
    try {
      if (settings) {
        const chosen = dialog.side === 'random' ? (Math.random() < 0.5 ? 'white' : 'black') : dialog.side;
        const next = { ...settings, streamer_color: chosen, undo_move_enabled: dialog.points, flip_board_enabled: dialog.points };
        await invoke('save_chess_settings', { settings: next });
        setSettings(next);
      }
      const offline = await ensureChatConnected(setChat);
      setState(await invoke<ChessState>('start_chess_game', {}));
      setChatFailure(offline);
      setSelected(null);
      clear();
      setDialog(null);
    } catch (err) {
      console.error('Failed to start game:', err);
    }
  };

  const endGame = async () => {
    try {
      setState(await invoke<ChessState>('end_chess_game', {}));
      setSelected(null);
      clear();
    } catch (err) {
      console.error('Failed to end game:', err);
    }
  };

  const click = async (at: Square) => {
    if (!state) return;
    const r = clickSquare(state, side, selected, at);
    if (r.kind === 'chats-turn') show("It's chat's turn!", TURN_MESSAGE_MS);
    else if (r.kind === 'select') { setSelected(r.square); if (r.square) clear(); }
    else if (r.kind === 'move') {
      try {
        setState(await invoke<ChessState>('submit_chess_move', { moveNotation: r.notation, userName: 'Streamer' }));
        setSelected(null);
        clear();
      } catch (err) {
        show(errorText(err), REJECTION_MS);
      }
    }
  };

  if (loading) return <div className="game-loading">Loading...</div>;

  const st = state ? chessStatus(state.status) : null;
  const active = st ? isActive(st.kind) : false;
  const ended = st ? hasEnded(st.kind) : false;
  const trigger = settings?.trigger_command ?? '!move';
  const moves = recentMoves(state?.move_history);
  // Chat's move can never come while chat is offline: said in the message line until chat connects.
  const chatsTurn = active && !!state && side !== 'random' && state.current_turn !== sideName(side);
  const chatOffline = chatsTurn && !chat.connected
    ? `Chat is offline, so chat cannot move: ${chatFailure ?? 'Twitch chat is not connected'}` : null;

  return (
    <div className="game-view animate-fade-in" data-testid="chat-chess">
      <GameHead
        icon="♟️" tileClassName="chess-icon-tile" title="Chat Chess" chat={chat}
        line={<>Play chess with Twitch chat • Command: <code className="game-code">{trigger} e2e4</code></>}
      >
        <ScenePicker selection={scenes} />
        <Button variant="secondary" icon={<Settings size={16} />} onClick={panelOpen ? close : open}>Settings</Button>
        {active
          ? <Button variant="danger" icon={<StopIcon size={16} />} onClick={() => void endGame()}>End Game</Button>
          : <Button icon={<Play size={16} />} onClick={openDialog}>{ended ? 'New Game' : 'Start Game'}</Button>}
      </GameHead>

      {overlayUrl && <ObsAddress address={overlayUrl} />}
      {server.error && <ServerNotRunning error={server.error} />}
      {!chat.connected && <ChatWarning game="Chess requires Twitch chat to receive moves. Connect to Twitch in Settings to play." />}

      <div className="game-columns">
        <div className="card game-board-card">
          <div className="card-header">Game Board</div>
          <div className="game-status-line">
            <span className={`game-dot${active ? ' active' : ended ? ' ended' : ''}`} data-testid="status-dot" />
            <span data-testid="game-status">{chessStatusText(state)}</span>
            {state && state.game_number > 0 && <span className="game-number">Game #{state.game_number}</span>}
          </div>
          {active && state && (
            <div className="chess-turn">
              <span className={`chess-turn-marker ${state.current_turn === 'Black' ? 'black' : 'white'}`} />
              <span>{state.current_turn}&apos;s turn</span>
              {side !== 'random' && <span className="badge chess-you">You: {sideName(side)}</span>}
            </div>
          )}
          {/* The line keeps its place while the game runs, so a message never moves the board under the pointer. */}
          {active && (
            <div className={`chess-message${message || chatOffline ? '' : ' empty'}`} data-testid="chess-message-line" title={message ?? chatOffline ?? undefined}>
              {message ? <span data-testid="chess-message">{message}</span>
                : chatOffline && <span data-testid="chess-chat-offline">{chatOffline}</span>}
            </div>
          )}
          {state?.board
            ? <Board state={state} settings={settings} side={side} selected={selected} onClick={(s) => void click(s)} />
            : <div className="game-empty">No game in progress</div>}
          {active && <div className="game-muted chess-hint">Click a piece to select, then click a square to move</div>}
          {moves && (
            <div className="chess-moves" data-testid="recent-moves">
              <div className="game-section-title">Recent Moves</div>
              <div className="game-mono">{moves}</div>
            </div>
          )}
        </div>
        <div className="game-side">
          {draft ? (
            <SettingsPanel draft={draft} patch={patch} onSave={() => void save()} refusal={refusal} />
          ) : (
            <div className="card" data-testid="how-to-play">
              <div className="card-header">How to Play</div>
              {HOW_TO(trigger).map(([title, text]) => (
                <div className="chess-howto" key={title}><div className="chess-howto-title">{title}</div><div className="game-muted">{text}</div></div>
              ))}
            </div>
          )}
        </div>
      </div>

      {dialog && (
        <Dialog bodyClassName="game-modal-body" title="♟️ New Game" subtitle="Choose your side and game options" onClose={() => setDialog(null)}>
          <div className="input-label">Play As</div>
          <div className="chess-sides">
            {([['white', 'White', 'You move first'], ['black', 'Black', 'Chat moves first'], ['random', 'Random', 'Surprise me']] as const).map(([v, label, note]) => (
              <button key={v} type="button" className={`chess-side${dialog.side === v ? ' chosen' : ''}`} onClick={() => setDialog({ ...dialog, side: v })}>
                <span className="chess-side-label">{label}</span><span className="game-muted">{note}</span>
              </button>
            ))}
          </div>
          <Switch label="Channel Points" description="Undo move & flip board redemptions" checked={dialog.points} onChange={(v) => setDialog({ ...dialog, points: v })} />
          <Button className="chess-start" onClick={() => void startGame()}>Start Game</Button>
        </Dialog>
      )}
    </div>
  );
}
