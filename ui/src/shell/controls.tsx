import type { ButtonHTMLAttributes, InputHTMLAttributes, ReactNode } from 'react';

type Variant = 'primary' | 'secondary' | 'ghost' | 'danger' | 'success';
type Size = 'sm' | 'md' | 'lg';

export interface ButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type'> {
  variant?: Variant;
  size?: Size;
  loading?: boolean;
  icon?: ReactNode;
  type?: 'button' | 'submit' | 'reset';
}

export function Button({
  variant = 'primary', size = 'md', loading = false, icon, disabled, type = 'button',
  className, children, ...rest
}: ButtonProps) {
  const classes = ['btn', `btn-${size}`, `btn-${variant}`, className].filter(Boolean).join(' ');
  return (
    <button type={type} className={classes} disabled={disabled || loading} {...rest}>
      {loading ? <span className="btn-spinner animate-spin" aria-hidden /> : icon}
      {children}
    </button>
  );
}

export interface InputProps extends InputHTMLAttributes<HTMLInputElement> {
  label?: string;
  icon?: ReactNode;
  error?: string;
  hint?: string;
}

export function Input({ label, icon, error, hint, className, ...rest }: InputProps) {
  return (
    <div className="input-wrap">
      {label && <label className="input-label">{label}</label>}
      <div className="input-field-wrap">
        {icon && <span className="input-icon">{icon}</span>}
        <input className={['input', icon ? 'input-with-icon' : '', className].filter(Boolean).join(' ')} {...rest} />
      </div>
      {error ? <p className="input-error" role="alert">{error}</p> : hint ? <p className="input-hint">{hint}</p> : null}
    </div>
  );
}

const SWITCH_SIZES = {
  sm: { w: 32, h: 16, knob: 12, travel: 16 },
  md: { w: 44, h: 24, knob: 20, travel: 20 },
  lg: { w: 56, h: 28, knob: 24, travel: 28 },
};

export interface SwitchProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  label?: string;
  description?: string;
  size?: Size;
  disabled?: boolean;
}

export function Switch({ checked, onChange, label, description, size = 'md', disabled }: SwitchProps) {
  const d = SWITCH_SIZES[size];
  const pad = (d.h - d.knob) / 2;
  return (
    <div className="switch-row">
      {(label || description) && (
        <div className="switch-text">
          {label && <div className="switch-label">{label}</div>}
          {description && <div className="switch-description">{description}</div>}
        </div>
      )}
      <button
        type="button"
        role="switch"
        aria-checked={checked}
        disabled={disabled}
        className="switch-track"
        onClick={() => onChange(!checked)}
        style={{
          width: d.w, height: d.h, borderRadius: d.h,
          background: checked ? 'var(--color-accent-primary)' : 'var(--color-bg-tertiary)',
        }}
      >
        <span
          className="switch-knob"
          style={{ width: d.knob, height: d.knob, top: pad, left: pad, transform: `translateX(${checked ? d.travel : 0}px)` }}
        />
      </button>
    </div>
  );
}

export interface SliderProps {
  value?: number[];
  onValueChange?: (value: number[]) => void;
  min?: number;
  max?: number;
  step?: number;
  disabled?: boolean;
  label?: string;
  formatValue?: (v: number) => string;
}

export function Slider({
  value = [50], onValueChange, min = 0, max = 100, step = 1, disabled, label,
  formatValue = (v) => `${v}%`,
}: SliderProps) {
  const v = value[0];
  return (
    <div className="slider">
      <div className="slider-head">
        {label && <span className="slider-label">{label}</span>}
        <span className="slider-value">{formatValue(v)}</span>
      </div>
      <input
        type="range" className="slider-input" min={min} max={max} step={step} value={v} disabled={disabled}
        onChange={(e) => onValueChange?.([Number(e.target.value)])}
      />
    </div>
  );
}
