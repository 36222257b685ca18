import { useCallback, useId, useLayoutEffect, useRef, useState } from 'react';
import { errorOf, readWhole, wholeRangeError } from './fieldCheck';
import type { WholeRange } from './fieldCheck';

/** The reason a field is refused, beside it; nothing while it is valid. */
export function FieldError({ id, error }: { id: string; error: string }) {
  return error ? <span className="field-error" id={id} role="alert">{error}</span> : null;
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
}

/**
 * A whole-number field: what is typed stays in the field; only a value in range reaches the
 * form, anything else keeps the last good one and shows the range beside the field.
 */
export function WholeNumberInput({ label, value, range, onChange, checks, errorId, placeholder, className }: WholeNumberInputProps) {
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
      <input className="input" type="number" min={range.min} max={range.max} aria-label={label} placeholder={placeholder}
        value={draft ?? String(value)} {...invalidProps(id, error)}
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
      <FieldError id={id} error={error} />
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
