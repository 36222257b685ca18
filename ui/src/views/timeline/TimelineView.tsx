import { NameInput, WholeNumberInput, useFieldChecks } from '../../shared/CheckedField';
import { FIELD_RULES } from '../../shared/fieldRules';
import type { FieldChecks } from '../../shared/CheckedField';
import { useCallback, useEffect, useRef, useState } from 'react';
import { Copy, ExternalLink, GanttChart, Pause, Play, Plus, RotateCcw, Settings2, SkipForward } from 'lucide-react';
import { errorText, invoke } from '../../shell/bridge';
import { DismissibleMessage } from '../../shared/DismissibleMessage';
import { Button } from '../../shell/controls';
import { Dialog } from '../../shared/Dialog';
import { useLatestPerKey } from '../../shared/latestOnly';
import {
  COPIED_MS, OVERLAY_ADDRESS, PALETTE, POLL_MS, RESET_ARM_MS, THEMES, barPlace, clockText, durationNote, exceeds,
  TOTAL_MINUTES_RANGE, fitStart, minutesAvailable, nextStart, paletteColor,
} from './timelineLogic';
import type { TimelineConfig, TimelineSection, TimelineState, TimelineTheme } from './timelineLogic';
import { ViewHeader } from '../../shared/ViewHeader';
import './timeline.css';
import { CardHeaderRow } from '../../shared/CardHeaderRow';

// Loading the stored timeline stops a running clock at its stored time, so it happens once
// while the interface runs; later visits only read the clock.
let initialised: Promise<unknown> | null = null;
function initialiseOnce(): Promise<unknown> {
  if (!initialised) {
    initialised = invoke<TimelineState>('timeline_init', {});
    initialised.catch(() => { initialised = null; });
  }
  return initialised;
}

interface SectionForm { key: string; subkey: string; start_minutes: number; duration_minutes: number; color: string }
const EMPTY_FORM: SectionForm = { key: '', subkey: '', start_minutes: 0, duration_minutes: 30, color: PALETTE[0] };

// Names fit one line of the bar and of the overlay.
const SECTION_NAME_MAX = FIELD_RULES.sectionName.max;
const SUBTITLE_MAX = FIELD_RULES.sectionSubtitle.max;
const TIMELINE_NAME_MAX = FIELD_RULES.timelineName.max;
const SECTION_NAME_BLANK = FIELD_RULES.sectionName.blank;

function SectionFields({ form, total, onChange, autoLine, checks }: {
  form: SectionForm; total: number; onChange: (f: SectionForm) => void; autoLine: boolean; checks: FieldChecks;
}) {
  return (
    <div className="tl-form">
      <label className="tl-field">
        <span className="input-label">Section Name <span className="tl-required">*</span></span>
        <NameInput label="Section Name" placeholder="e.g. Intro, Main Content, Q&A" value={form.key} max={SECTION_NAME_MAX}
          blank={SECTION_NAME_BLANK} checks={checks} onChange={(key) => onChange({ ...form, key })} />
      </label>
      <label className="tl-field">
        <span className="input-label">Subtitle <span className="tl-muted">(optional)</span></span>
        <NameInput label="Subtitle" placeholder="Additional details..." value={form.subkey} max={SUBTITLE_MAX} checks={checks}
          onChange={(subkey) => onChange({ ...form, subkey })} />
      </label>
      <div className="tl-form-row">
        <label className="tl-field">
          <span className="input-label">Start Time</span>
          <div className="tl-unit">
            {/* A start that leaves no room for the duration is refused: the duration is the streamer's to change. */}
            <WholeNumberInput label="Start Time" range={{ min: 0, max: Math.max(total - form.duration_minutes, 0) }} checks={checks}
              value={form.start_minutes} onChange={(n) => onChange({ ...form, start_minutes: n })} />
            <span className="tl-muted">min</span>
          </div>
          {autoLine && <span className="tl-muted">Auto-starts after previous</span>}
        </label>
        <label className="tl-field">
          <span className="input-label">Duration</span>
          <div className="tl-unit">
            <WholeNumberInput label="Duration" range={{ min: 1, max: Math.max(total - form.start_minutes, 1) }} checks={checks} value={form.duration_minutes}
              onChange={(n) => onChange({ ...form, duration_minutes: n })} />
            <span className="tl-muted">min</span>
          </div>
          <span className="tl-muted" data-testid="max-line">{`Max: ${minutesAvailable(total, form.start_minutes)} min available`}</span>
        </label>
      </div>
      <div className="tl-field">
        <span className="input-label">Color</span>
        <div className="tl-palette">
          {PALETTE.map((c) => (
            <button key={c} type="button" aria-label={c} aria-pressed={form.color === c} className={form.color === c ? 'tl-swatch chosen' : 'tl-swatch'}
              style={{ background: c }} onClick={() => onChange({ ...form, color: c })} />
          ))}
        </div>
      </div>
    </div>
  );
}

export function TimelineView() {
  const [state, setState] = useState<TimelineState | null>(null);
  const [loading, setLoading] = useState(true);
  const [showSettings, setShowSettings] = useState(false);
  const [resetArmed, setResetArmed] = useState(false);
  const [copied, setCopied] = useState(false);
  const [adding, setAdding] = useState(false);
  const [form, setForm] = useState<SectionForm>(EMPTY_FORM);
  const [editing, setEditing] = useState<TimelineSection | null>(null);
  const addChecks = useFieldChecks();
  const editChecks = useFieldChecks();
  const alive = useRef(true);
  const resetTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const take = useCallback((s: TimelineState | null | undefined) => {
    if (alive.current && s && typeof s === 'object' && s.config) setState(s);
  }, []);

  // The back end's reason for the last change it refused, said in the view until the next change.
  const [refusal, setRefusal] = useState<string | null>(null);
  const send = useCallback(async (cmd: string, args: Record<string, unknown>, what: string) => {
    try {
      take(await invoke<TimelineState>(cmd, args));
      if (alive.current) setRefusal(null);
      return true;
    } catch (err) {
      console.error(`Failed to ${what}:`, err);
      if (alive.current) setRefusal(errorText(err));
      return false;
    }
  }, [take]);

  // The newest config waits for the one in flight.
  const sendConfig = useLatestPerKey<TimelineConfig>((_, config) =>
    send('timeline_update_config', { config }, 'update timeline config'));

  const fetchState = useCallback(async () => {
    try {
      take(await invoke<TimelineState>('timeline_get_state', {}));
    } catch (err) {
      console.error('Failed to get timeline state:', err);
    }
    if (alive.current) setLoading(false);
  }, [take]);

  useEffect(() => {
    alive.current = true;
    (async () => {
      try {
        await initialiseOnce();
      } catch (err) {
        console.error('Failed to load the timeline:', err);
      }
      if (alive.current) await fetchState();
    })();
    const poll = setInterval(() => void fetchState(), POLL_MS);
    return () => {
      alive.current = false;
      clearInterval(poll);
      clearTimeout(resetTimer.current);
      clearTimeout(copiedTimer.current);
    };
  }, [fetchState]);

  if (!state) {
    return (
      <div className="tl-view animate-fade-in">
        <div className="card tl-loading" data-testid="timeline-status">{loading ? 'Loading timeline...' : 'Failed to load timeline'}</div>
      </div>
    );
  }

  const config = state.config;
  const total = config.total_duration_minutes;
  const sections = config.sections ?? [];
  const current = state.current_section ?? null;
  const next = state.next_section ?? null;

  const updateConfig = (patch: Partial<TimelineConfig>) =>
    sendConfig('config', (latest) => ({ ...(latest ?? config), ...patch }));

  const clock = () => void (state.is_running
    ? send('timeline_pause', {}, 'pause timeline')
    : send('timeline_start', {}, 'start timeline'));

  const reset = () => {
    clearTimeout(resetTimer.current);
    if (!resetArmed) {
      setResetArmed(true);
      resetTimer.current = setTimeout(() => setResetArmed(false), RESET_ARM_MS);
      return;
    }
    setResetArmed(false);
    void send('timeline_reset', {}, 'reset timeline');
  };

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(OVERLAY_ADDRESS);
      setCopied(true);
      clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
    } catch (err) {
      console.error('Failed to copy the overlay address:', err);
    }
  };

  const openAdd = () => {
    // The start offered is after the last section, within the stream: one past its end could only be refused.
    const fit = fitStart(String(nextStart(sections)), total, EMPTY_FORM.duration_minutes);
    setForm({ ...EMPTY_FORM, start_minutes: fit.start, duration_minutes: fit.duration, color: paletteColor(sections.length) });
    setAdding(true);
  };

  const add = async () => {
    const ok = await send('timeline_add_section', {
      key: form.key, subkey: form.subkey === '' ? null : form.subkey,
      startMinutes: form.start_minutes, durationMinutes: form.duration_minutes, color: form.color,
    }, 'add section');
    if (ok) {
      setAdding(false);
      setForm(EMPTY_FORM);
    }
  };

  const saveEdit = async () => {
    if (!editing) return;
    const section = { ...editing, subkey: editing.subkey ? editing.subkey : null };
    setEditing(null);
    await send('timeline_update_section', { section }, 'update section');
  };

  const running = state.is_running;
  // A clock that never ran is at no section yet, though the first one counts as current.
  const started = running || state.elapsed_seconds > 0;
  const marker = Math.min(state.progress_percent ?? 0, 100);

  return (
    <div className="tl-view animate-fade-in">
      <ViewHeader className="tl-head" icon={<GanttChart size={22} />} title="Stream Timeline">
        <div className="tl-head-right">
          <Button size="sm" variant={running ? 'secondary' : 'primary'} icon={running ? <Pause size={14} /> : <Play size={14} />} onClick={clock}>
            {running ? 'Pause' : state.elapsed_seconds > 0 ? 'Resume' : 'Start'}
          </Button>
          <Button size="sm" variant="secondary" className={resetArmed ? 'tl-armed' : undefined} icon={<RotateCcw size={14} />} onClick={reset}
            aria-label="Reset">
            {resetArmed ? 'Confirm?' : 'Reset'}
          </Button>
          <Button size="sm" variant={showSettings ? 'primary' : 'secondary'} icon={<Settings2 size={14} />} aria-label="Settings" title="Settings"
            onClick={() => setShowSettings(!showSettings)} />
        </div>
      </ViewHeader>

      {refusal && <DismissibleMessage testId="timeline-refused" text={refusal} onDismiss={() => setRefusal(null)} />}

      <div className="tl-overlay-line" data-testid="overlay-line">
        <span className="tl-obs">OBS:</span>
        <code className="tl-address">{OVERLAY_ADDRESS}</code>
        <Button size="sm" variant="ghost" icon={<Copy size={14} />} onClick={() => void copy()}>{copied ? 'Copied!' : 'Copy'}</Button>
        <Button size="sm" variant="ghost" icon={<ExternalLink size={14} />} onClick={() => window.open(OVERLAY_ADDRESS, '_blank')}>Preview</Button>
      </div>

      {showSettings && (
        <div className="card tl-settings" data-testid="timeline-settings">
          <h2 className="card-header">Theme</h2>
          <div className="tl-themes">
            {THEMES.map((t) => (
              <button key={t.id} type="button" className={config.theme === t.id ? 'tl-theme active' : 'tl-theme'} aria-pressed={config.theme === t.id}
                onClick={() => void send('timeline_set_theme', { theme: t.id as TimelineTheme }, 'set timeline theme')}>
                <span className="tl-theme-name">{t.name}</span>
                <span className="tl-muted">{t.description}</span>
              </button>
            ))}
          </div>
          <h2 className="card-header tl-gap">Duration</h2>
          <div className="tl-form-row">
            <label className="tl-field">
              <span className="input-label">Total Stream Duration (minutes)</span>
              <WholeNumberInput label="Total Stream Duration (minutes)" range={TOTAL_MINUTES_RANGE} value={total} commitOnLeave
                onChange={(n) => updateConfig({ total_duration_minutes: n })} />
            </label>
            <label className="tl-field">
              <span className="input-label">Timeline Name</span>
              <NameInput label="Timeline Name" value={config.name} max={TIMELINE_NAME_MAX} commitOnLeave
                onChange={(t) => updateConfig({ name: t })} />
            </label>
          </div>
          <h2 className="card-header tl-gap">Display Options</h2>
          <div className="tl-checks">
            {([['show_labels', 'Show section labels'], ['show_time_markers', 'Show time markers'], ['show_current_section', 'Show current section']] as const).map(([k, label]) => (
              <label key={k} className="tl-check">
                <input type="checkbox" checked={!!config[k]} onChange={(e) => updateConfig({ [k]: e.target.checked })} />
                {label}
              </label>
            ))}
          </div>
        </div>
      )}

      <div className="card tl-clock" data-testid="clock-card">
        <div className="tl-clock-top">
          <div className="tl-duration">
            <span className="tl-label">Stream Duration</span>
            <WholeNumberInput className="tl-duration-input" label="Stream Duration" range={TOTAL_MINUTES_RANGE} value={total} commitOnLeave
              onChange={(n) => updateConfig({ total_duration_minutes: n })} />
            <span className="tl-muted">{durationNote(total)}</span>
          </div>
          <span className={running ? 'badge badge-success' : 'badge badge-warning'}>{running ? 'Running' : 'Paused'}</span>
        </div>
        <div className="tl-time" data-testid="elapsed">
          <span className="tl-elapsed">{clockText(state.elapsed_seconds)}</span>
          <span className="tl-muted">{`/ ${clockText(total * 60)}`}</span>
        </div>
        <div className="tl-bar" data-testid="timeline-bar">
          {sections.map((s) => {
            const p = barPlace(s, total);
            return (
              <div key={s.id} className={current?.id === s.id ? 'tl-bar-section current' : 'tl-bar-section'} data-section={s.id}
                style={{ left: `${p.left}%`, width: `${p.width}%`, background: s.color }} title={s.key} />
            );
          })}
          <div className="tl-marker" data-testid="marker" style={{ left: `${marker}%` }} />
        </div>
        <div className="tl-now">
          <div>
            <div className="tl-label">CURRENT</div>
            <div className="tl-now-name" data-testid="current">{current ? current.key : 'Not started'}</div>
            {current?.subkey && <div className="tl-muted">{current.subkey}</div>}
          </div>
          {next && (
            <div className="tl-next">
              <div className="tl-label">UP NEXT</div>
              <div className="tl-now-name" data-testid="next">{next.key}</div>
              <div className="tl-muted">{`in ${clockText(next.start_minutes * 60 - state.elapsed_seconds)}`}</div>
            </div>
          )}
        </div>
      </div>

      <div className="card" data-testid="sections-card">
        <CardHeaderRow title="Timeline Sections">
          <Button size="sm" icon={<Plus size={14} />} onClick={openAdd}>Add Section</Button>
        </CardHeaderRow>
        {sections.length === 0 ? (
          <p className="empty-text">No sections defined. Add sections to create your stream timeline.</p>
        ) : (
          <div className="tl-sections">
            {sections.map((s) => {
              const p = barPlace(s, total);
              return (
                <div key={s.id} className="tl-section" data-section-row={s.id}>
                  <span className="tl-color" style={{ background: s.color }} />
                  <div className="tl-section-main">
                    <div className="tl-section-title">
                      <span className="tl-section-name">{s.key}</span>
                      {current?.id === s.id && started && <span className="badge badge-live">LIVE</span>}
                      {exceeds(s, total) && <span className="badge badge-warning">EXCEEDS</span>}
                    </div>
                    {s.subkey && <div className="tl-muted">{s.subkey}</div>}
                    <div className="tl-muted">
                      {`${s.start_minutes} - ${s.start_minutes + s.duration_minutes} min`}
                      <span className="tl-dot">•</span>
                      {`${s.duration_minutes} min duration`}
                    </div>
                    <div className="tl-mini-bar"><span style={{ left: `${p.left}%`, width: `${p.width}%`, background: s.color }} /></div>
                  </div>
                  <div className="tl-section-actions">
                    <Button size="sm" variant="ghost" icon={<SkipForward size={14} />} aria-label="Jump to section" title="Jump to section"
                      onClick={() => void send('timeline_jump_to', { seconds: s.start_minutes * 60 }, 'jump to section')} />
                    <Button size="sm" variant="ghost" onClick={() => setEditing({ ...s })}>Edit</Button>
                    <Button size="sm" variant="ghost" onClick={() => void send('timeline_remove_section', { sectionId: s.id }, 'remove section')}>Remove</Button>
                  </div>
                </div>
              );
            })}
          </div>
        )}
      </div>

      {adding && (
        <Dialog title="Add Section" className="tl-dialog" closeOnOutside={false} onClose={() => setAdding(false)}
          onSubmit={() => { if (!addChecks.invalid) void add(); }} footer={<>
          <Button variant="secondary" onClick={() => setAdding(false)}>Cancel</Button>
          <Button disabled={addChecks.invalid} onClick={() => void add()}>Add Section</Button>
        </>}>
          <SectionFields form={form} total={total} onChange={setForm} autoLine checks={addChecks} />
        </Dialog>
      )}
      {editing && (
        <Dialog title="Edit Section" className="tl-dialog" closeOnOutside={false} onClose={() => setEditing(null)}
          onSubmit={() => { if (!editChecks.invalid) void saveEdit(); }} footer={<>
          <Button variant="secondary" onClick={() => setEditing(null)}>Cancel</Button>
          <Button disabled={editChecks.invalid} onClick={() => void saveEdit()}>Save Changes</Button>
        </>}>
          <SectionFields checks={editChecks}
            form={{ key: editing.key, subkey: editing.subkey ?? '', start_minutes: editing.start_minutes, duration_minutes: editing.duration_minutes, color: editing.color }}
            total={total} autoLine={false}
            onChange={(f) => setEditing({ ...editing, key: f.key, subkey: f.subkey === '' ? null : f.subkey, start_minutes: f.start_minutes, duration_minutes: f.duration_minutes, color: f.color })}
          />
        </Dialog>
      )}
    </div>
  );
}
