import { tagOf } from './gameCommon';
import { FIELD_RULES } from '../../shared/fieldRules';

export type Feedback = 'Correct' | 'Present' | 'Absent';

export interface WordleGuess { word: string; feedback: Feedback[]; user_name: string }

export interface WordleState {
  target_word: string;
  guesses: WordleGuess[];
  max_guesses: number;
  game_number: number;
  status: unknown;
}

export interface WordleSettings {
  trigger_command: string;
  word_length: number;
  max_guesses: number;
  winner_points: number;
  auto_new_game: boolean;
  cooldown_seconds: number;
  green_color: string;
  yellow_color: string;
  gray_color: string;
  enabled: boolean;
  reveal_letter_enabled?: boolean;
  reveal_letter_reward_id?: string | null;
}

// Settings fields: a game needs at least one guess, and more rows than ten no longer fit the board.
// A cleared field takes the game's default.
export const MAX_GUESSES_RANGE = { ...FIELD_RULES.wordGuesses, empty: 6 };
export const WINNER_POINTS_RANGE = { ...FIELD_RULES.winnerPoints, empty: 100 };

export interface LeaderboardEntry { user_name: string; wins: number; rank: number }
export interface LoserBoardEntry { user_name: string; losses: number; rank: number }

export const DEFAULT_TILE_COLORS = { Correct: '#538d4e', Present: '#b59f3b', Absent: '#3a3a3c' };
export const KEYBOARD_ROWS = ['QWERTYUIOP', 'ASDFGHJKL', 'ZXCVBNM'];

export type GameKind = 'NotStarted' | 'InProgress' | 'Won' | 'Lost' | 'Unknown';

export function wordleStatus(status: unknown): { kind: GameKind; winner: string } {
  const { tag, body } = tagOf(status);
  const winner = typeof body.winner === 'string' ? body.winner : '';
  if (tag === 'NotStarted' || tag === 'InProgress' || tag === 'Won' || tag === 'Lost') return { kind: tag, winner };
  return { kind: 'Unknown', winner };
}

/** The view's status line. */
export function statusText(state: WordleState | null): string {
  if (!state) return 'Loading...';
  const s = wordleStatus(state.status);
  switch (s.kind) {
    case 'NotStarted': return 'Not Started';
    case 'InProgress': return 'In Progress';
    case 'Won': return `Won by ${s.winner}!`;
    case 'Lost': return 'Game Over';
    default: return 'Unknown';
  }
}

/** The overlay's status line. */
export function overlayStatusText(state: WordleState | null): string {
  if (!state) return 'Loading...';
  const s = wordleStatus(state.status);
  switch (s.kind) {
    case 'NotStarted': return 'Waiting for game...';
    case 'InProgress': return `Guess ${state.guesses?.length ?? 0}/${state.max_guesses}`;
    case 'Won': return `🎉 ${s.winner} wins!`;
    case 'Lost': return `Game Over! Word: ${state.target_word}`;
    default: return '';
  }
}

export type LetterMark = 'correct' | 'present' | 'absent';

/** Keyboard marks from every guess in order: correct wins over present, present over absent. */
export function letterStates(guesses: WordleGuess[]): Map<string, LetterMark> {
  const marks = new Map<string, LetterMark>();
  for (const g of guesses ?? []) {
    const letters = [...String(g.word ?? '').toUpperCase()];
    letters.forEach((letter, i) => {
      const f = g.feedback?.[i];
      const had = marks.get(letter);
      if (f === 'Correct') marks.set(letter, 'correct');
      else if (f === 'Present') { if (had !== 'correct') marks.set(letter, 'present'); }
      else if (f === 'Absent') { if (had === undefined) marks.set(letter, 'absent'); }
    });
  }
  return marks;
}

export const winsText = (n: number) => `${n} win${n === 1 ? '' : 's'}`;
export const lossesText = (n: number) => `${n} loss${n === 1 ? '' : 'es'}`;
