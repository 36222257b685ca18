import { tagOf } from './gameCommon';

export type Side = 'White' | 'Black';
export interface Piece { piece_type: string; color: Side }
export interface Square { file: number; rank: number }
export interface ChessMove { from: Square; to: Square; promotion?: string | null; user_name: string }

export interface ChessState {
  board: (Piece | null)[][] | null;
  current_turn: Side;
  status: unknown;
  move_history: ChessMove[];
  game_number: number;
}

export interface ChessSettings {
  trigger_command: string;
  enabled: boolean;
  board_light_color: string;
  board_dark_color: string;
  highlight_color: string;
  streamer_color: string;
  flip_overlay: boolean;
  chat_mode: string;
  voting_duration_seconds: number;
  user_cooldown_seconds: number;
  sub_only: boolean;
  follower_only: boolean;
  follower_min_minutes: number;
  allow_vips_bypass: boolean;
  undo_move_enabled?: boolean;
  undo_move_reward_id?: string | null;
  flip_board_enabled?: boolean;
  flip_board_reward_id?: string | null;
}

export const BOARD_DEFAULTS = { light: '#f0d9b5', dark: '#b58863', highlight: '#aaa23a', selected: '#7c3aed' };

// The filled glyphs for both colours; U+FE0E asks for the text form, not an emoji.
export const GLYPHS: Record<string, string> = {
  King: '♚\uFE0E', Queen: '♛\uFE0E', Rook: '♜\uFE0E', Bishop: '♝\uFE0E', Knight: '♞\uFE0E', Pawn: '♟\uFE0E',
};

export type ChessKind = 'NotStarted' | 'InProgress' | 'Check' | 'Checkmate' | 'Stalemate' | 'Draw' | 'Unknown';

export function chessStatus(status: unknown): { kind: ChessKind; color: string; winner: string } {
  const { tag, body } = tagOf(status);
  const color = typeof body.color === 'string' ? body.color : '';
  const winner = typeof body.winner === 'string' ? body.winner : '';
  const known: ChessKind[] = ['NotStarted', 'InProgress', 'Check', 'Checkmate', 'Stalemate', 'Draw'];
  return { kind: known.includes(tag as ChessKind) ? (tag as ChessKind) : 'Unknown', color, winner };
}

export const isActive = (kind: ChessKind) => kind === 'InProgress' || kind === 'Check';
export const hasEnded = (kind: ChessKind) => kind === 'Checkmate' || kind === 'Stalemate' || kind === 'Draw';

export function chessStatusText(state: ChessState | null): string {
  if (!state) return 'Loading...';
  const s = chessStatus(state.status);
  switch (s.kind) {
    case 'NotStarted': return 'Not Started';
    case 'InProgress': return 'In Progress';
    case 'Stalemate': return 'Stalemate - Draw';
    case 'Draw': return 'Draw';
    case 'Check': return `${s.color} is in Check!`;
    case 'Checkmate': return `Checkmate! ${s.winner} wins!`;
    default: return 'Unknown';
  }
}

export const squareName = (file: number, rank: number) => `${String.fromCharCode(97 + file)}${rank + 1}`;

/** Files and ranks in drawing order: from Black's side when the streamer plays black. */
export function orientation(side: string): { files: number[]; ranks: number[] } {
  const up = [0, 1, 2, 3, 4, 5, 6, 7];
  return side === 'black' ? { files: [...up].reverse(), ranks: up } : { files: up, ranks: [...up].reverse() };
}

/** Whether the streamer may move now: never on chat's turn, either side when playing both. */
export function streamersTurn(side: string, turn: Side): boolean {
  if (side === 'white') return turn === 'White';
  if (side === 'black') return turn === 'Black';
  return true;
}

export function recentMoves(history: ChessMove[] | undefined): string {
  return (history ?? []).slice(-10)
    .map((m) => `${squareName(m.from.file, m.from.rank)}${squareName(m.to.file, m.to.rank)} (${m.user_name})`)
    .join(' → ');
}

export type ClickResult =
  | { kind: 'none' }
  | { kind: 'chats-turn' }
  | { kind: 'select'; square: Square | null }
  | { kind: 'move'; notation: string };

/** What a click on a square does, given the selection. */
export function clickSquare(state: ChessState, side: string, selected: Square | null, at: Square): ClickResult {
  if (!isActive(chessStatus(state.status).kind)) return { kind: 'none' };
  if (!streamersTurn(side, state.current_turn)) return { kind: 'chats-turn' };
  const piece = state.board?.[at.rank]?.[at.file] ?? null;
  const own = piece !== null && piece.color === state.current_turn;
  if (!selected) return own ? { kind: 'select', square: at } : { kind: 'none' };
  if (selected.file === at.file && selected.rank === at.rank) return { kind: 'select', square: null };
  if (own) return { kind: 'select', square: at };
  return { kind: 'move', notation: squareName(selected.file, selected.rank) + squareName(at.file, at.rank) };
}
