import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState } from 'react';
import type { KeyboardEvent } from 'react';
import './shared.css';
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

export interface WholeNumberInputProps {
  label: string;
  value: number;
  range: WholeRange;
  /** Called with valid values only. */
  onChange: (n: number) => void;
  /** The form's checks, told whenever this field becomes refused or valid again. */
  checks?: Pick<FieldChecks, 'report'>;
  /** The message's element id; one of React's own when not given. */
  errorId?: string;
  placeholder?: string;
  className?: string;
  /** The range's empty value shows as an empty field, with its placeholder ("Permanent"). */
  blank?: boolean;
  /**
   * For a field that saves as it changes: the value goes on when the field is left or Enter is
   * pressed, so "9999" on the way to "99999" is never saved.
   */
  commitOnLeave?: boolean;
  /** Said under the field while it is valid. */
  hint?: string;
}

/**
 * For a field that saves on leaving: Enter and leaving hand the value on, and so does the field's
 * going away while focused (the view left by a shortcut).
 */
function useLeaveCommit(enabled: boolean | undefined, commit: () => void) {
  const latest = useRef(commit);
  latest.current = commit;
  useEffect(() => () => { if (enabled) latest.current(); }, [enabled]);
  return {
    onKeyDown: (e: KeyboardEvent) => { if (enabled && e.key === 'Enter') latest.current(); },
    leave: () => { if (enabled) latest.current(); },
  };
}

/**
 * The draft last handed on, so Enter pressed again (or the field left) before the form's value
 * has caught up does not hand the same value on twice; any edit forgets it.
 */
function useHandedDraft() {
  const handed = useRef<string | null>(null);
  return {
    isNew: (draft: string) => handed.current !== draft,
    handed: (draft: string) => { handed.current = draft; },
    edited: () => { handed.current = null; },
  };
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
export function WholeNumberInput({ label, value, range, onChange, checks, errorId, placeholder, className, blank, commitOnLeave, hint }: WholeNumberInputProps) {
  const ownId = useId();
  const id = errorId ?? `${ownId}-error`;
  const [draft, setDraft] = useState<string | null>(null);
  // Letters in a number field leave the browser with no text to hand over: that is refused, not empty.
  const [unreadable, setUnreadable] = useState(false);
  const error = draft === null ? '' : unreadable ? wholeRangeError(range) : errorOf(readWhole(draft, range));
  useReport(checks, useRef(id).current, error);
  const once = useHandedDraft();
  const commit = () => {
    if (draft === null || error || !once.isNew(draft)) return;
    const read = readWhole(draft, range);
    if ('value' in read && read.value !== value) { once.handed(draft); onChange(read.value); }
  };
  const leave = useLeaveCommit(commitOnLeave, commit);
  // Both the change and the input event bring each edit: the first one to arrive takes it.
  const taken = useRef<string | null>(null);
  const take = (field: HTMLInputElement) => {
    const text = field.value;
    const bad = field.validity?.badInput === true;
    const seen = `${bad}:${text}`;
    if (taken.current === seen) return;
    taken.current = seen;
    once.edited();
    setDraft(text);
    setUnreadable(bad);
    const read = readWhole(text, range);
    if (!commitOnLeave && !bad && 'value' in read) onChange(read.value);
  };
  return (
    <span className={['checked-field', className].filter(Boolean).join(' ')}>
      <input className="input" aria-label={label} placeholder={placeholder}
        // A number field would refuse the commas of "2,500" before this check sees them.
        {...(range.grouped ? { inputMode: 'numeric' as const } : { type: 'number', min: range.min, max: range.max, step: range.decimal ? 'any' : undefined })}
        value={draft ?? (blank && value === range.empty ? '' : String(value))} {...invalidProps(id, error)}
        onChange={(e) => take(e.target)}
        // Letters typed into an empty field, or such a field emptied, leave its value empty: React sees no change.
        onInput={(e) => take(e.currentTarget)}
        onKeyDown={leave.onKeyDown}
        onBlur={() => { leave.leave(); if (!error) { setDraft(null); taken.current = null; } }} />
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
  onChange: (value: string) => void;
  checks?: Pick<FieldChecks, 'report'>;
  /** The longest reason the field can show, so that showing it moves nothing. */
  room: string;
  /** Said under the field while it is valid ("Up to 40 characters"). */
  hint?: string;
  errorId?: string;
  placeholder?: string;
  className?: string;
  commitOnLeave?: boolean;
}

/** A text field checked as it is typed: only a valid value reaches the form, the reason shows beside it. */
export function CheckedTextInput({ label, value, read, onChange, checks, room, hint, errorId, placeholder, className, commitOnLeave }: CheckedTextInputProps) {
  const ownId = useId();
  const id = errorId ?? `${ownId}-error`;
  const [draft, setDraft] = useState<string | null>(null);
  // What the record holds passes as the back end lets it, its refusal said as the hint.
  const shown = readField(read, draft, value);
  const refusal = errorOf(shown);
  // A blank field not yet typed in keeps its submit refused without a word against it.
  const error = draft === null && value.trim() === '' ? '' : refusal;
  useReport(checks, useRef(id).current, refusal);
  const once = useHandedDraft();
  const commit = () => {
    if (draft === null || !once.isNew(draft)) return;
    const r = read(draft);
    if ('value' in r && r.value !== value) { once.handed(draft); onChange(r.value); }
  };
  const leave = useLeaveCommit(commitOnLeave, commit);
  return (
    <span className={['checked-field', className].filter(Boolean).join(' ')}>
      <input className="input" aria-label={label} placeholder={placeholder} value={draft ?? value} {...invalidProps(id, error)}
        onChange={(e) => {
          once.edited();
          setDraft(e.target.value);
          const r = read(e.target.value);
          if (!commitOnLeave && 'value' in r) onChange(r.value);
        }}
        onKeyDown={leave.onKeyDown}
        onBlur={() => { leave.leave(); if (!error) setDraft(null); }} />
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
