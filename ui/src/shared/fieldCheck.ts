// What a form field holds, read as the value it stands for or the reason it is refused.
// The reason is shown beside the field, and nothing is saved while any field has one. A kept
// value's rule comes from the back end's table (fieldRules.ts), so the field refuses what the
// command storing it refuses, in the same words.
import { FIELD_RULES, FIELD_TEXTS, NAME_BYTES_PER_CHARACTER, TEXT_RULES } from './fieldRules';

/** A note beside a value that passes: a stored value its rule would refuse as a change. */
export type FieldRead<T> = { value: T; note?: string } | { error: string };

// The back end's text handling (TEXT_RULES): what is trimmed, refused and blank.
const trimStart = new RegExp(`^[${TEXT_RULES.trim}]+`, 'u');
const trimCharacter = new RegExp(`^[${TEXT_RULES.trim}]$`, 'u');
const refusedCharacter = new RegExp(`[${TEXT_RULES.refused}]`, 'u');
const blankText = new RegExp(`^[${TEXT_RULES.blank}]*$`, 'u');
const flagTags = new RegExp(TEXT_RULES.flagTags, 'gu');
const mark = new RegExp(`[${TEXT_RULES.mark}]`, 'gu');

/**
 * The text without what the back end trims off its ends. The end is walked back by hand: a pattern
 * anchored at the end tries every start inside a run of white space, quadratic in a pasted one.
 */
export function trimmed(text: string): string {
  const t = text.replace(trimStart, '');
  let end = t.length;
  while (end > 0) {
    const pair = end > 1 && /[\udc00-\udfff]/.test(t[end - 1]) && /[\ud800-\udbff]/.test(t[end - 2]);
    const last = pair ? end - 2 : end - 1;
    if (!trimCharacter.test(t.slice(last, end))) break;
    end = last;
  }
  return t.slice(0, end);
}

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
  let t = trimmed(text);
  if (range.grouped && /^\d{1,3}(,\d{3})+$/.test(t)) t = t.replaceAll(',', '');
  if (t === '' && range.empty !== undefined) return { value: range.empty };
  if (!(range.decimal ? /^-?\d+(\.\d+)?$/ : /^-?\d+$/).test(t)) return { error: wholeRangeError(range) };
  const n = Number(t);
  return n >= range.min && n <= range.max ? { value: n } : { error: wholeRangeError(range) };
}

/** A text that must not be blank; the value is the trimmed text. */
export function readRequired(text: string, error: string): FieldRead<string> {
  const t = trimmed(text);
  return t === '' ? { error } : { value: t };
}

export const errorOf = (read: FieldRead<unknown>): string => ('error' in read ? read.error : '');
export const noteOf = (read: FieldRead<unknown>): string => ('note' in read ? read.note ?? '' : '');

const graphemes = typeof Intl.Segmenter === 'function' ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null;
/** Characters as a person counts them: an emoji is one, with its skin tone or as a family, and so is "é" written as e and its accent. */
const charactersOf = (t: string) => (graphemes ? Array.from(graphemes.segment(t), (g) => g.segment) : [...t]);
const tooManyMarks = (t: string) =>
  charactersOf(t).some((c) => (c.match(mark)?.length ?? 0) > TEXT_RULES.marksPerCharacter);

export const nameBoundHint = (max: number) => `Up to ${max} characters`;
/** The room a name's reason keeps: its longest (a pasted page is ten times the bound). */
export const nameBoundRoom = (max: number) => `${nameBoundHint(max)}, this has ${max * 10}`;

const utf8 = new TextEncoder();

/**
 * A name: trimmed, at most `max` characters (the room its place gives it), none the back end refuses,
 * and not blank (showing nothing) when `blank` is given, the message for a blank one; where it is not, blank reads as empty.
 */
export function readName(text: string, max: number, blank?: string): FieldRead<string> {
  const t = trimmed(text);
  if (blankText.test(t)) return blank !== undefined ? { error: blank } : { value: '' };
  if (refusedCharacter.test(t.replace(flagTags, ''))) return { error: FIELD_TEXTS.control };
  const count = charactersOf(t).length;
  if (count > max) return { error: `${nameBoundHint(max)}, this has ${count}` };
  // Marks stacked on each letter count as one character yet can fill kilobytes.
  const heavy = utf8.encode(t).length > max * NAME_BYTES_PER_CHARACTER || tooManyMarks(t);
  return heavy ? { error: FIELD_TEXTS.marks } : { value: t };
}

export const chatCommandError = (example: string) => `Enter one word starting with !, such as ${example}`;

/** What chat types to call a command: "!" and one word of letters, digits, "_" or "-", at most `max` of them. */
export function readChatCommand(text: string, example: string, max = 24): FieldRead<string> {
  const t = trimmed(text);
  return new RegExp(`^![\\p{L}\\p{N}_-]{1,${max}}$`, 'u').test(t) ? { value: t } : { error: chatCommandError(example) };
}

export const colourError = FIELD_TEXTS.colour;

/** A colour the picker beside it can show: "#" and six hex digits. */
export function readColour(text: string): FieldRead<string> {
  const t = trimmed(text);
  return /^#[0-9a-fA-F]{6}$/.test(t) ? { value: t.toLowerCase() } : { error: colourError };
}

/** A host name or address: letters, digits, dots and hyphens, no label beginning or ending with a hyphen. */
export function readHost(text: string, max: number): FieldRead<string> {
  const t = trimmed(text);
  const hyphenAtLabelEnd = /(^|\.)-|-(\.|$)/.test(t);
  return new RegExp(`^[A-Za-z0-9.-]{1,${max}}$`).test(t) && !hyphenAtLabelEnd ? { value: t } : { error: FIELD_TEXTS.host };
}

/** A time of day as "HH:MM" on a 24-hour clock. */
export function readTimeOfDay(text: string): FieldRead<string> {
  const t = trimmed(text);
  return /^([01]\d|2[0-3]):[0-5]\d$/.test(t) ? { value: t } : { error: FIELD_TEXTS.time };
}

/** A rule of the back end's table (fieldRules.ts is written from it). */
export type FieldRule =
  | { kind: 'name'; max: number; blank?: string }
  | { kind: 'whole'; min: number; max: number; grouped?: boolean }
  | { kind: 'decimal'; min: number; max: number }
  | { kind: 'time' }
  | { kind: 'trigger'; example: string; max: number }
  | { kind: 'colour' }
  | { kind: 'host'; max: number };
export type FieldRuleKey = keyof typeof FIELD_RULES;

/** A kept value's text read through its rule from the back end's table. */
export function readRule(rule: FieldRule, text: string): FieldRead<string> {
  switch (rule.kind) {
    case 'name': return readName(text, rule.max, rule.blank);
    case 'trigger': return readChatCommand(text, rule.example, rule.max);
    case 'colour': return readColour(text);
    case 'host': return readHost(text, rule.max);
    case 'time': return readTimeOfDay(text);
    case 'whole':
    case 'decimal': {
      const read = readWhole(text, { ...rule, decimal: rule.kind === 'decimal' });
      return 'value' in read ? { value: String(read.value) } : read;
    }
  }
}

/**
 * A kept value's text read through its rule, `stored` being what its record holds now. What a rule
 * refuses is a change, as in the back end: the stored text (kept under an older rule, or edited by hand)
 * passes unchanged, its refusal a note beside the field that blocks no save.
 */
export function readStoredRule(rule: FieldRule, text: string, stored?: string): FieldRead<string> {
  return asStored(readRule(rule, text), text, stored);
}

/**
 * A field's read while `draft` (null before it is typed in) is typed over `value`, what its record
 * holds: only a valid value ever replaces that, so `value` is the stored text or passes anyway. A
 * blank value is what a new record starts as, and is read as typed.
 */
export function readField(read: (text: string) => FieldRead<string>, draft: string | null, value: string): FieldRead<string> {
  const text = draft ?? value;
  return asStored(read(text), text, trimmed(value) === '' ? undefined : value);
}

/** A field's read, with the stored text let through as readStoredRule says. */
export function asStored(read: FieldRead<string>, text: string, stored?: string): FieldRead<string> {
  if (!('error' in read) || stored === undefined || (text !== stored && trimmed(text) !== stored)) return read;
  return { value: stored, note: read.error };
}

/** The longest reason a field of this rule can show, for the room its line keeps. */
export function ruleRoom(rule: FieldRule): string {
  switch (rule.kind) {
    case 'name': return nameBoundRoom(rule.max);
    case 'trigger': return chatCommandError(rule.example);
    case 'colour': return FIELD_TEXTS.colour;
    case 'host': return FIELD_TEXTS.host;
    case 'time': return FIELD_TEXTS.time;
    case 'whole': return wholeRangeError(rule);
    case 'decimal': return wholeRangeError({ ...rule, decimal: true });
  }
}
