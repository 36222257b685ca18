// What a form field holds, read as the value it stands for or the reason it is refused.
// The reason is shown beside the field, and nothing is saved while any field has one.

export type FieldRead<T> = { value: T } | { error: string };

export interface WholeRange {
  min: number;
  max: number;
  /** The value an empty field stands for; without it an empty field is refused. */
  empty?: number;
  /** Takes decimals too ("1.5"), for a field of seconds that steps in halves. */
  decimal?: boolean;
  /** Takes thousands set apart by commas ("2,500"), as large counts are written; its bounds are said so too. */
  grouped?: boolean;
}

const grouping = new Intl.NumberFormat('en-US');

export const wholeRangeError = ({ min, max, decimal, grouped }: WholeRange) => {
  const shown = (n: number) => (grouped ? grouping.format(n) : String(n));
  return `Enter a ${decimal ? '' : 'whole '}number from ${shown(min)} to ${shown(max)}`;
};

/** Digits only (a leading minus where the range goes below 0): "1e3", "1.5" and "12abc" are refused. */
export function readWhole(text: string, range: WholeRange): FieldRead<number> {
  let t = text.trim();
  if (range.grouped && /^\d{1,3}(,\d{3})+$/.test(t)) t = t.replaceAll(',', '');
  if (t === '' && range.empty !== undefined) return { value: range.empty };
  if (!(range.decimal ? /^-?\d+(\.\d+)?$/ : /^-?\d+$/).test(t)) return { error: wholeRangeError(range) };
  const n = Number(t);
  return n >= range.min && n <= range.max ? { value: n } : { error: wholeRangeError(range) };
}

/** A text that must not be blank; the value is the trimmed text. */
export function readRequired(text: string, error: string): FieldRead<string> {
  const t = text.trim();
  return t === '' ? { error } : { value: t };
}

export const errorOf = (read: FieldRead<unknown>): string => ('error' in read ? read.error : '');

const graphemes = typeof Intl.Segmenter === 'function' ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null;
/** Characters as a person counts them: an emoji is one, with its skin tone or as a family, and so is "é" written as e and its accent. */
const charCount = (t: string) => (graphemes ? Array.from(graphemes.segment(t)).length : [...t].length);

export const nameBoundHint = (max: number) => `Up to ${max} characters`;
/** The room a name's reason keeps: its longest (a pasted page is ten times the bound). */
export const nameBoundRoom = (max: number) => `${nameBoundHint(max)}, this has ${max * 10}`;

/**
 * A name: trimmed, at most `max` characters (the room its place gives it), and not blank unless
 * `blank` is given (the message for a blank one).
 */
export function readName(text: string, max: number, blank?: string): FieldRead<string> {
  const t = text.trim();
  if (t === '' && blank !== undefined) return { error: blank };
  return charCount(t) > max ? { error: `${nameBoundHint(max)}, this has ${charCount(t)}` } : { value: t };
}

export const chatCommandError = (example: string) => `Enter one word starting with !, such as ${example}`;

/** What chat types to call a command: "!" and one word of letters, digits, "_" or "-". */
export function readChatCommand(text: string, example: string): FieldRead<string> {
  const t = text.trim();
  return /^![\p{L}\p{N}_-]{1,24}$/u.test(t) ? { value: t } : { error: chatCommandError(example) };
}

export const colourError = 'Enter a colour as #rrggbb, such as #f0d9b5';

/** A colour the picker beside it can show: "#" and six hex digits. */
export function readColour(text: string): FieldRead<string> {
  const t = text.trim();
  return /^#[0-9a-fA-F]{6}$/.test(t) ? { value: t.toLowerCase() } : { error: colourError };
}
