import { useCallback, useId, useLayoutEffect, useRef, useState } from 'react';
import './shared.css';
import { errorOf, readWhole, wholeRangeError } from './fieldCheck';
import type { WholeRange } from './fieldCheck';

/**
 * The reason a field is refused, beside it. Its line keeps the room of `room` (the reason the field
 * can show) while the field is valid, and never widens the field: a refusal shifts nothing around it.
 */
export function FieldError({ id, error, room = error }: { id: string; error: string; room?: string }) {
  return (
    <span className="field-error-line">
      <span className="field-error-room" aria-hidden="true">{room}</span>
      {error && <span className="field-error" id={id} role="alert">{error}</span>}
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
}

/**
 * A whole-number field: what is typed stays in the field; only a value in range reaches the
 * form, anything else keeps the last good one and shows the range beside the field.
 */
export function WholeNumberInput({ label, value, range, onChange, checks, errorId, placeholder, className, blank }: WholeNumberInputProps) {
  const ownId = useId();
  const id = errorId ?? `${ownId}-error`;
  const [draft, setDraft] = useState<string | null>(null);
  // Letters in a number field leave the browser with no text to hand over: that is refused, not empty.
  const [unreadable, setUnreadable] = useState(false);
  const error = draft === null ? '' : unreadable ? wholeRangeError(range) : errorOf(readWhole(draft, range));
  const key = useRef(id).current;
  const report = checks?.report;
  // Before paint, so the form's submit is never seen enabled beside a refused field.
  useLayoutEffect(() => { report?.(key, error !== ''); }, [report, key, error]);
  useLayoutEffect(() => () => report?.(key, false), [report, key]);
  return (
    <span className={['checked-field', className].filter(Boolean).join(' ')}>
      <input className="input" type="number" min={range.min} max={range.max} step={range.decimal ? 'any' : undefined} aria-label={label} placeholder={placeholder}
        value={draft ?? (blank && value === range.empty ? '' : String(value))} {...invalidProps(id, error)}
        onChange={(e) => {
          const text = e.target.value;
          const bad = e.target.validity?.badInput === true;
          setDraft(text);
          setUnreadable(bad);
          const read = readWhole(text, range);
          if (!bad && 'value' in read) onChange(read.value);
        }}
        // Letters typed into an empty field leave its value empty, so React sees no change.
        onInput={(e) => { if (e.currentTarget.validity?.badInput) { setDraft(e.currentTarget.value); setUnreadable(true); } }}
        onBlur={() => { if (!error) setDraft(null); }} />
      <FieldError id={id} error={error} room={wholeRangeError(range)} />
    </span>
  );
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
