import { useEffect, useRef, useState } from 'react';
import { FIELD_RULES } from '../../shared/fieldRules';
import { Clock, Pause, Pencil, Play, Plus, RotateCcw, Timer, Trash2 } from 'lucide-react';
import { invoke } from '../../shell/bridge';
import { Button } from '../../shell/controls';
import { CopyAddressButton } from '../../shared/CopyAddressButton';
import { Dialog } from '../../shared/Dialog';
import {
  CHANNEL, DAYS_RANGE, DEFAULT_FORM, DURATION_PART_RANGE, POSITION_RANGE, OBS_TIMERS_URL, PALETTE, STORAGE_KEY, TICK_MS, createTimer, formatSeconds,
  normaliseForView, parseDocument, pause, reset, start, tick, wholeNumber,
} from './timersLogic';
import type { TimerEntry, TimerForm } from './timersLogic';
import { ViewHeader } from '../../shared/ViewHeader';
import { FieldError, NameInput, WholeNumberField, useFieldChecks } from '../../shared/CheckedField';
import './timers.css';

async function loadDocument(): Promise<TimerEntry[]> {
  let fromFile: unknown = null;
  try {
    fromFile = await invoke('load_timers', {});
  } catch (err) {
    console.error('Could not load timers from file, trying localStorage:', err);
  }
  let raw: unknown[] = Array.isArray(fromFile) && fromFile.length > 0 ? fromFile : [];
  if (raw.length === 0) {
    try {
      raw = parseDocument(localStorage.getItem(STORAGE_KEY));
    } catch (err) {
      console.error('Failed to parse stored timers:', err);
      raw = [];
    }
  }
  return raw.filter((e) => e && typeof e === 'object').map((e) => normaliseForView(e as Partial<TimerEntry>));
}

/** Stores the document, hands it to the back end and tells the overlay route. */
function writeDocument(timers: TimerEntry[], text: string) {
  try {
    localStorage.setItem(STORAGE_KEY, text);
  } catch (err) {
    console.error('Failed to store timers:', err);
  }
  invoke('save_timers', { timers }).catch((err) => console.error('Failed to save timers to file:', err));
  try {
    const channel = new BroadcastChannel(CHANNEL);
    channel.postMessage({ type: 'timers-update', timers });
    channel.close();
  } catch (err) {
    console.error('Failed to broadcast timers:', err);
  }
}

function Swatches({ value, onChange }: { value: string; onChange: (c: string) => void }) {
  return (
    <div className="timer-swatches">
      {PALETTE.map((c) => (
        <button
          key={c} type="button" aria-label={`Color ${c}`} data-color={c}
          className={`timer-swatch${value === c ? ' chosen' : ''}`} style={{ background: c }}
          onClick={() => onChange(c)}
        />
      ))}
    </div>
  );
}

function FontSize({ value, onChange }: { value: number; onChange: (n: number) => void }) {
  return (
    <div className="form-group">
      <label className="input-label">Font Size: {value}px</label>
      <input type="range" className="slider-input" min={24} max={96} value={value} aria-label="Font Size"
        onChange={(e) => onChange(wholeNumber(e.target.value, 24))} />
    </div>
  );
}

function ShowLabel({ value, onChange }: { value: boolean; onChange: (v: boolean) => void }) {
  return (
    <label className="timer-check">
      <input type="checkbox" checked={value} onChange={(e) => onChange(e.target.checked)} />
      Show timer name in overlay
    </label>
  );
}

function TimerCard({ t, onToggle, onReset, onEdit, onDelete }: {
  t: TimerEntry; onToggle: () => void; onReset: () => void; onEdit: () => void; onDelete: () => void;
}) {
  const countdown = t.type === 'countdown';
  return (
    <div className={`timer-card${t.isRunning ? ' running' : ''}`} data-timer={t.id}
      style={t.isRunning ? { borderColor: t.color } : undefined}>
      <div className="timer-card-head">
        <div className="timer-card-title">
          <span className="timer-name">{t.name}</span>
          <span className={`badge ${countdown ? 'timer-badge-countdown' : 'timer-badge-timer'}`}>{countdown ? 'Countdown' : 'Timer'}</span>
        </div>
        <div className="timer-card-tools">
          <button type="button" className="timer-icon-btn" aria-label="Edit" onClick={onEdit}><Pencil size={14} /></button>
          <button type="button" className="timer-icon-btn danger" aria-label="Delete" onClick={onDelete}><Trash2 size={14} /></button>
        </div>
      </div>
      <div className="timer-value" data-testid="timer-value"
        style={{ color: t.color, textShadow: t.isRunning ? `0 0 20px ${t.color}80` : undefined }}>
        {formatSeconds(t.remaining)}
      </div>
      {countdown && <div className="timer-initial">Initial: {formatSeconds(t.duration)}</div>}
      <div className="timer-card-actions">
        <Button size="sm" variant={t.isRunning ? 'secondary' : 'primary'} icon={t.isRunning ? <Pause size={14} /> : <Play size={14} />} onClick={onToggle}>
          {t.isRunning ? 'Pause' : 'Start'}
        </Button>
        <Button size="sm" variant="ghost" icon={<RotateCcw size={14} />} onClick={onReset}>Reset</Button>
      </div>
    </div>
  );
}

// A name fits two lines of an overlay card.
const TIMER_NAME_MAX = FIELD_RULES.timerName.max;
const NO_TIME = 'A countdown needs at least 1 second';

export function TimersView() {
  const [timers, setTimers] = useState<TimerEntry[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [adding, setAdding] = useState(false);
  const [form, setForm] = useState<TimerForm>(DEFAULT_FORM);
  const [editing, setEditing] = useState<TimerEntry | null>(null);
  const written = useRef<string | null>(null);

  useEffect(() => {
    let alive = true;
    void loadDocument().then((list) => {
      if (!alive) return;
      setTimers(tick(list, Date.now()));
      setLoaded(true);
    });
    return () => { alive = false; };
  }, []);

  useEffect(() => {
    if (!loaded) return undefined;
    const timer = setInterval(() => setTimers((list) => tick(list, Date.now())), TICK_MS);
    return () => clearInterval(timer);
  }, [loaded]);

  // Written only when the document's text changed: once a second while a timer runs, never while idle.
  useEffect(() => {
    if (!loaded) return;
    const text = JSON.stringify(timers);
    if (text === written.current) return;
    written.current = text;
    writeDocument(timers, text);
  }, [timers, loaded]);

  const update = (id: string, f: (t: TimerEntry) => TimerEntry) =>
    setTimers((list) => list.map((t) => (t.id === id ? f(t) : t)));

  const checks = useFieldChecks();

  // A countdown of no time would be over the moment it starts.
  const noTime = form.type === 'countdown' && form.days + form.hours + form.minutes + form.seconds === 0;
  const addRefused = checks.invalid || noTime;
  // One reason at a time: a refused part of the duration says its own first.
  const noTimeShown = noTime && !checks.invalid;
  const create = () => {
    if (addRefused) return;
    setTimers((list) => [...list, createTimer(form, list, Date.now())]);
    setAdding(false);
    setForm(DEFAULT_FORM);
  };

  const saveEdit = () => {
    if (!editing || checks.invalid) return;
    const copy = editing;
    setTimers((list) => list.map((t) => (t.id === copy.id ? { ...copy, remaining: t.remaining, isRunning: t.isRunning, startedAt: t.startedAt, elapsedAtPause: t.elapsedAtPause } : t)));
    setEditing(null);
  };

  const running = timers.filter((t) => t.isRunning).length;
  const countdowns = timers.filter((t) => t.type === 'countdown').length;
  const setF = (patch: Partial<TimerForm>) => setForm((f) => ({ ...f, ...patch }));
  const setE = (patch: Partial<TimerEntry>) => setEditing((e) => (e ? { ...e, ...patch } : e));

  return (
    <div className="timers-view animate-fade-in">
      <ViewHeader className="timers-head" icon={<Timer size={22} />} title="Timers & Countdowns"
        subtitle="Create timers and countdowns for your stream overlay">
        <Button icon={<Plus size={16} />} onClick={() => setAdding(true)}>Add Timer</Button>
      </ViewHeader>

      <div className="obs-address timers-obs">
        <span>OBS:</span>
        <code>{OBS_TIMERS_URL}</code>
        <CopyAddressButton address={OBS_TIMERS_URL} title="Copy URL" />
      </div>

      <div className="timers-stats">
        <div className="card timers-stat"><div className="timers-stat-figure" data-testid="stat-total">{timers.length}</div><div className="timers-stat-caption">Total Timers</div></div>
        <div className="card timers-stat"><div className="timers-stat-figure" data-testid="stat-running">{running}</div><div className="timers-stat-caption">Running</div></div>
        <div className="card timers-stat"><div className="timers-stat-figure" data-testid="stat-countdowns">{countdowns}</div><div className="timers-stat-caption">Countdowns</div></div>
      </div>

      <div className="card">
        <div className="card-header">Your Timers</div>
        {timers.length === 0 ? (
          <div className="timers-empty">
            <Clock size={36} className="timers-empty-icon" />
            <div className="timers-empty-title">No timers yet</div>
            <div className="timers-empty-text">Create timers and countdowns for your stream</div>
            <Button icon={<Plus size={16} />} onClick={() => setAdding(true)}>Create Timer</Button>
          </div>
        ) : (
          <div className="timers-grid">
            {timers.map((t) => (
              <TimerCard
                key={t.id} t={t}
                onToggle={() => update(t.id, (x) => (x.isRunning ? pause(x, Date.now()) : start(x, Date.now())))}
                onReset={() => update(t.id, reset)}
                onEdit={() => setEditing({ ...t, position: { ...t.position } })}
                onDelete={() => setTimers((list) => list.filter((x) => x.id !== t.id))}
              />
            ))}
          </div>
        )}
      </div>

      {adding && (
        <Dialog className="timer-modal" closeOnOutside={false}
          title="Add New Timer" onClose={() => setAdding(false)} onSubmit={() => { if (!addRefused) create(); }}
          footer={<><Button variant="secondary" onClick={() => setAdding(false)}>Cancel</Button><Button disabled={addRefused} onClick={create}>Create Timer</Button></>}
        >
          <div className="form-group">
            <label className="input-label">Timer Name</label>
            <NameInput label="Timer Name" placeholder="e.g., Stream Starting, Break Timer" value={form.name} max={TIMER_NAME_MAX}
              checks={checks} onChange={(name) => setF({ name })} />
          </div>
          <div className="form-group">
            <label className="input-label">Type</label>
            <div className="timer-type-row">
              <Button size="sm" variant={form.type === 'countdown' ? 'primary' : 'secondary'} onClick={() => setF({ type: 'countdown' })}>Countdown</Button>
              <Button size="sm" variant={form.type === 'timer' ? 'primary' : 'secondary'} onClick={() => setF({ type: 'timer' })}>Count Up</Button>
            </div>
          </div>
          {form.type === 'countdown' && (
            <div className="form-group">
              <label className="input-label">Duration</label>
              <div className="timer-duration">
                <WholeNumberField label="Days" range={DAYS_RANGE} checks={checks} value={form.days} onChange={(n) => setF({ days: n })} />
                <WholeNumberField label="Hours" range={DURATION_PART_RANGE} checks={checks} value={form.hours} onChange={(n) => setF({ hours: n })} />
                <WholeNumberField label="Minutes" range={DURATION_PART_RANGE} checks={checks} value={form.minutes} onChange={(n) => setF({ minutes: n })} />
                <WholeNumberField label="Seconds" range={DURATION_PART_RANGE} checks={checks} value={form.seconds} onChange={(n) => setF({ seconds: n })} />
              </div>
              <FieldError id="timer-duration-error" error={noTimeShown ? NO_TIME : ''} room={NO_TIME} />
            </div>
          )}
          <div className="form-group">
            <label className="input-label">Color</label>
            <Swatches value={form.color} onChange={(c) => setF({ color: c })} />
          </div>
          <FontSize value={form.fontSize} onChange={(n) => setF({ fontSize: n })} />
          <ShowLabel value={form.showLabel} onChange={(v) => setF({ showLabel: v })} />
        </Dialog>
      )}

      {editing && (
        <Dialog className="timer-modal" closeOnOutside={false}
          title="Edit Timer" onClose={() => setEditing(null)} onSubmit={saveEdit}
          footer={<><Button variant="secondary" onClick={() => setEditing(null)}>Cancel</Button><Button disabled={checks.invalid} onClick={saveEdit}>Save Changes</Button></>}
        >
          <div className="form-group">
            <label className="input-label">Timer Name</label>
            <NameInput label="Timer Name" value={editing.name} max={TIMER_NAME_MAX} checks={checks} onChange={(name) => setE({ name })} />
          </div>
          <div className="form-group">
            <label className="input-label">Color</label>
            <Swatches value={editing.color} onChange={(c) => setE({ color: c })} />
          </div>
          <FontSize value={editing.fontSize} onChange={(n) => setE({ fontSize: n })} />
          <div className="form-group">
            <label className="input-label">Position in Overlay</label>
            <div className="timer-position">
              <WholeNumberField label="X Position (px)" range={POSITION_RANGE} checks={checks} value={editing.position.x}
                onChange={(n) => setEditing((e) => (e ? { ...e, position: { ...e.position, x: n } } : e))} />
              <WholeNumberField label="Y Position (px)" range={POSITION_RANGE} checks={checks} value={editing.position.y}
                onChange={(n) => setEditing((e) => (e ? { ...e, position: { ...e.position, y: n } } : e))} />
            </div>
          </div>
          <ShowLabel value={editing.showLabel} onChange={(v) => setE({ showLabel: v })} />
        </Dialog>
      )}
    </div>
  );
}
