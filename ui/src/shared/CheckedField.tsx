import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState } from 'react';
import type { KeyboardEvent } from 'react';
import './shared.css';
import { errorText } from '../shell/bridge';
import { errorOf, nameBoundHint, nameBoundRoom, noteOf, readField, readName, readWhole, wholeRangeError } from './fieldCheck';
import type { FieldRead, WholeRange } from './fieldCheck';

/**
 * The reason a field is refused, beside it. Its line keeps the room of `room` (the reason the field
 * can show) while the field is valid, and never widens the field: a refusal shifts nothing around it.
 */
export function FieldError({ id, error, room = error, hint }: { id: string; error: string; room?: string; hint?: string }) {
  return (
    <span className="field-error-line">
      <span className="field-error-room" aria-hidden="true">{room}</span>
      {error ? <span className="field-error" id={id} role="alert">{error}</span> : hint && <span className="field-hint">{hint}</span>}
    </span>
  );
}

/** What an input carries so that its message is read with it. */
export function invalidProps(id: string, error: string) {
  return { 'aria-invalid': error !== '', 'aria-describedby': error ? id : undefined };
}

export interface FieldChecks {
  /** True while any field that reports here is refused. */
  invalid: boolean;
  report: (key: string, invalid: boolean) => void;
}

/**
 * Which of a form's fields are refused now, for the fields that keep their own text
 * (a submit stays refused while any is).
 */
export function useFieldChecks(): FieldChecks {
  const [refused, setRefused] = useState<ReadonlySet<string>>(() => new Set());
  const report = useCallback((key: string, invalid: boolean) => setRefused((now) => {
    if (now.has(key) === invalid) return now;
    const next = new Set(now);
    if (invalid) next.add(key); else next.delete(key);
    return next;
  }), []);
  return { invalid: refused.size > 0, report };
}

/** What a field hands its value to: a form's draft, or a store (whose promise's refusal the field shows). */
export type FieldHandler<T> = (value: T) => void | Promise<unknown>;

export interface WholeNumberInputProps {
  label: string;
  value: number;
  range: WholeRange;
  /** Called with valid values only. */
  onChange: FieldHandler<number>;
  /** The form's checks, told whenever this field becomes refused or valid again. */
  checks?: Pick<FieldChecks, 'report'>;
  /** The message's element id; one of React's own when not given. */
  errorId?: string;
  placeholder?: string;
  className?: string;
  /** The range's empty value shows as an empty field, with its placeholder ("Permanent"). */
  blank?: boolean;
  /**
   * For a field that stores what it is handed: the value goes on when the field is left or Enter
   * is pressed, so "9999" on the way to "99999" is never stored. A refusal of the store's promise
   * shows beside the field.
   */
  commitOnLeave?: boolean;
  /** Said under the field while it is valid. */
  hint?: string;
  /** A refusal from outside the field (the back end's answer to the form's save), shown beside it. */
  refused?: string;
  /** Where the store's refusal goes when it comes after the field is gone (its panel closed). */
  onUnseenRefusal?: (reason: string) => void;
}

/**
 * The text being edited and what it hands on. In a form every accepted edit reaches the form and a
 * refused one hands back the value from before the edit, so nothing computed from the form (a hint,
 * another field's bound) follows a refused draft. A field that stores hands on only on Enter,
 * leaving, or its going away while focused (the view left by a shortcut), and never a value the
 * store has already. Escape drops the draft and keeps the value from before the edit.
 */
function useDraft<T>(value: T, read: (text: string) => FieldRead<T>, onChange: FieldHandler<T>, commitOnLeave: boolean | undefined,
  onUnseenRefusal?: (reason: string) => void) {
  const [draft, setDraftState] = useState<string | null>(null);
  const [rejected, setRejected] = useState('');
  const current = useRef<string | null>(null);
  const base = useRef(value);
  const latest = useRef({ value, read, onChange, onUnseenRefusal });
  latest.current = { value, read, onChange, onUnseenRefusal };
  // A field left by closing its panel is gone when the store answers: its refusal goes to the view.
  const mounted = useRef(true);
  // The draft last handed to the store, so Enter pressed again (or the field left) before the
  // store's value has caught up does not hand the same value on twice; any edit forgets it.
  const handed = useRef<string | null>(null);
  const setDraft = (text: string | null) => { current.current = text; setDraftState(text); };

  const edit = (text: string) => {
    if (current.current === null) base.current = latest.current.value;
    setDraft(text);
    handed.current = null;
    setRejected('');
    if (commitOnLeave) return;
    const r = latest.current.read(text);
    const next = 'value' in r ? r.value : base.current;
    if (next !== latest.current.value) latest.current.onChange(next);
  };
  const commit = () => {
    const d = current.current;
    if (!commitOnLeave || d === null || handed.current === d) return;
    const r = latest.current.read(d);
    if (!('value' in r) || r.value === latest.current.value) return;
    handed.current = d;
    const stored = latest.current.onChange(r.value);
    if (stored && typeof stored.then === 'function') {
      stored.then(undefined, (err: unknown) => {
        if (!mounted.current) {
          latest.current.onUnseenRefusal?.(errorText(err));
          return;
        }
        // The refused text comes back into the field with the reason, unless it was edited since.
        if (handed.current !== d) return;
        setDraft(d);
        setRejected(errorText(err));
      });
    }
  };
  const cancel = () => {
    if (current.current === null) return;
    setDraft(null);
    setRejected('');
    if (!commitOnLeave && base.current !== latest.current.value) latest.current.onChange(base.current);
  };
  // A refused draft, the window's or the store's, stays in the field with its reason.
  const leave = (refused: boolean) => {
    commit();
    if (!refused && !rejected) setDraft(null);
  };
  const commitOnUnmount = useRef(commit);
  commitOnUnmount.current = commit;
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (commitOnLeave) commitOnUnmount.current();
    };
  }, [commitOnLeave]);
  const onKeyDown = (e: KeyboardEvent) => {
    // The Enter or Escape that ends an input method's composition is the method's, not the field's.
    if (e.nativeEvent.isComposing || e.keyCode === 229) return;
    if (e.key === 'Enter') commit();
    else if (e.key === 'Escape') cancel();
  };
  return { draft, rejected, edit, leave, onKeyDown };
}

/** Tells the form's checks, before paint, whether this field is refused now, and forgets it when it goes. */
function useReport(checks: Pick<FieldChecks, 'report'> | undefined, key: string, error: string) {
  const report = checks?.report;
  // Before paint, so the form's submit is never seen enabled beside a refused field.
  useLayoutEffect(() => { report?.(key, error !== ''); }, [report, key, error]);
  useLayoutEffect(() => () => report?.(key, false), [report, key]);
}

/**
 * A whole-number field: what is typed stays in the field; only a value in range reaches the
 * form, anything else keeps the last good one and shows the range beside the field.
 */
export function WholeNumberInput({ label, value, range, onChange, checks, errorId, placeholder, className, blank, commitOnLeave, hint, refused = '', onUnseenRefusal }: WholeNumberInputProps) {
  const ownId = useId();
  const id = errorId ?? `${ownId}-error`;
  // Letters in a number field leave the browser with no text to hand over: that is refused, not empty.
  // The text stays "" as the letters come and go, so the refusal is state of its own to be drawn.
  const unreadable = useRef(false);
  const [unreadableShown, setUnreadableShown] = useState(false);
  const read = (text: string) => (unreadable.current ? { error: wholeRangeError(range) } : readWhole(text, range));
  const field = useDraft(value, read, onChange, commitOnLeave, onUnseenRefusal);
  const own = unreadableShown ? wholeRangeError(range) : field.draft === null ? '' : errorOf(read(field.draft));
  const error = own || field.rejected || refused;
  useReport(checks, useRef(id).current, own || refused);
  // Both the change and the input event bring each edit: the first one to arrive takes it.
  const taken = useRef<string | null>(null);
  const take = (input: HTMLInputElement) => {
    const text = input.value;
    const bad = input.validity?.badInput === true;
    const seen = `${bad}:${text}`;
    if (taken.current === seen) return;
    taken.current = seen;
    unreadable.current = bad;
    setUnreadableShown(bad);
    field.edit(text);
  };
  return (
    <span className={['checked-field', className].filter(Boolean).join(' ')}>
      <input className="input" aria-label={label} placeholder={placeholder}
        // A number field would refuse the commas of "2,500" before this check sees them.
        {...(range.grouped ? { inputMode: 'numeric' as const } : { type: 'number', min: range.min, max: range.max, step: range.decimal ? 'any' : undefined })}
        value={field.draft ?? (blank && value === range.empty ? '' : String(value))} {...invalidProps(id, error)}
        onChange={(e) => take(e.target)}
        // Letters typed into an empty field, or such a field emptied, leave its value empty: React sees no change.
        onInput={(e) => take(e.currentTarget)}
        // A letter that leaves an empty number field empty may bring no change React sees: the key's
        // release reads the field again.
        onKeyUp={(e) => take(e.currentTarget)}
        onKeyDown={(e) => { if (e.key === 'Escape') { taken.current = null; unreadable.current = false; setUnreadableShown(false); } field.onKeyDown(e); }}
        onBlur={() => { field.leave(own !== ''); if (!own) taken.current = null; }} />
      <FieldError id={id} error={error} room={wholeRangeError(range)} hint={hint} />
    </span>
  );
}

export interface CheckedTextInputProps {
  label: string;
  value: string;
  /** Reads the typed text as the value to keep, or the reason it is refused. */
  read: (text: string) => FieldRead<string>;
  /** Called with valid values only. */
  onChange: FieldHandler<string>;
  checks?: Pick<FieldChecks, 'report'>;
  /** The longest reason the field can show, so that showing it moves nothing. */
  room: string;
  /** Said under the field while it is valid ("Up to 40 characters"). */
  hint?: string;
  errorId?: string;
  placeholder?: string;
  className?: string;
  commitOnLeave?: boolean;
  /** A refusal from outside the field (the back end's answer to the form's save), shown beside it. */
  refused?: string;
  /** Where the store's refusal goes when it comes after the field is gone (its panel closed). */
  onUnseenRefusal?: (reason: string) => void;
}

/** For a field of free text (a list of words, a wake word): any text is taken as it is. */
export const readAnyText = (text: string): FieldRead<string> => ({ value: text });

/** A text field checked as it is typed: only a valid value reaches the form, the reason shows beside it. */
export function CheckedTextInput({ label, value, read, onChange, checks, room, hint, errorId, placeholder, className, commitOnLeave, refused = '', onUnseenRefusal }: CheckedTextInputProps) {
  const ownId = useId();
  const id = errorId ?? `${ownId}-error`;
  const field = useDraft(value, read, onChange, commitOnLeave, onUnseenRefusal);
  // What the record holds passes as the back end lets it, its refusal said as the hint.
  const shown = readField(read, field.draft, value);
  const refusal = errorOf(shown);
  // A blank field not yet typed in keeps its submit refused without a word against it.
  const own = field.draft === null && value.trim() === '' ? '' : refusal;
  const error = own || field.rejected || refused;
  useReport(checks, useRef(id).current, refusal || refused);
  return (
    // A field of free text (readAnyText) has nothing to refuse: marked so.
    <span className={['checked-field', read === readAnyText && 'any-text', className].filter(Boolean).join(' ')}>
      <input className="input" aria-label={label} placeholder={placeholder} value={field.draft ?? value} {...invalidProps(id, error)}
        onChange={(e) => field.edit(e.target.value)}
        onKeyDown={field.onKeyDown}
        onBlur={() => field.leave(own !== '')} />
      <FieldError id={id} error={error} room={room} hint={noteOf(shown) || hint} />
    </span>
  );
}

export type NameInputProps = Omit<CheckedTextInputProps, 'read' | 'room' | 'hint'> & {
  /** The most characters the name's place has room for; said under the field. */
  max: number;
  /** The message for a blank name; without it a blank name is taken. */
  blank?: string;
};

/** A name field: its bound said under it, refused past the bound (and when blank, if `blank` is given). */
export function NameInput({ max, blank, ...rest }: NameInputProps) {
  const read = useCallback((t: string) => readName(t, max, blank), [max, blank]);
  return <CheckedTextInput {...rest} read={read} hint={nameBoundHint(max)} room={nameBoundRoom(max)} />;
}

/** The whole-number field under its caption, the way form fields are laid out. */
export function WholeNumberField(props: WholeNumberInputProps) {
  return (
    <div className="input-wrap">
      <label className="input-label">{props.label}</label>
      <WholeNumberInput {...props} />
    </div>
  );
}
