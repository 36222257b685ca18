import { useEffect, useRef, useState } from 'react';
import type { KeyboardEvent as ReactKeyboardEvent, PointerEvent as ReactPointerEvent } from 'react';
import { ArrowLeft, ChevronDown, ChevronUp, GripVertical, Trash, Workflow } from 'lucide-react';
import { Button, Switch } from '../../shell/controls';
import { IS_MAC, displayHotkey, hotkeyOnRelease, hotkeyRefusal, keysForPress } from '../../shared/hotkeys';
import { focusHotkeyTaken, holdFocusHotkey, useFocusHotkey } from '../../shell/focusHotkey';
import { plural } from '../../shared/plural';
import { Dialog } from '../../shared/Dialog';
import { FieldError, WholeNumberField, invalidProps, useFieldChecks } from '../../shared/CheckedField';
import type { FieldChecks } from '../../shared/CheckedField';
import { errorOf, nameBoundHint, nameBoundRoom, noteOf } from '../../shared/fieldCheck';
import {
  AUTOMATION_NAME_MAX, CATEGORIES, HUE_RANGE, NO_CONFIG_KINDS, PERCENT_RANGE, REVERT_RANGE, STEP_KINDS, WAIT_RANGE,
  automationNameRead, buildAutomation, dropSlot, kindInfo, markerAt, mergeConfig, moveStep, newStep, stepSummary, waitMsOf,
} from './automationsLogic';
import type { Automation, AutomationStep, StepConfig, StepKind } from './automationsLogic';
import type { ObsFilter, ObsScene } from './obsLists';
import { StepIcon } from './stepIcons';

export interface EditorProps {
  editing: Automation | null;
  scenes: ObsScene[];
  inputs: string[];
  filters: Record<string, ObsFilter[]>;
  loadFilters: (sourceName: string) => void;
  /** The sources of each scene loaded so far. */
  sceneItems: Record<string, string[]>;
  loadSceneItems: (sceneName: string) => void;
  onCancel: () => void;
  /** Resolves with the failure text, or null once saved. */
  onSave: (automation: Automation) => Promise<string | null>;
}

type Patch = Partial<Record<keyof StepConfig, unknown>>;

function Choice({ label, value, first, options, onChange }: {
  label: string; value: string | undefined; first: string; options: string[]; onChange: (v: string) => void;
}) {
  return (
    <div className="input-wrap">
      <label className="input-label">{label}</label>
      <select className="select-input" aria-label={label} value={value ?? ''} onChange={(e) => onChange(e.target.value)}>
        <option value="">{first}</option>
        {options.map((o) => <option key={o} value={o}>{o}</option>)}
      </select>
    </div>
  );
}

function TextField({ label, value, placeholder, onChange }: {
  label: string; value: string | undefined; placeholder?: string; onChange: (v: string) => void;
}) {
  return (
    <div className="input-wrap">
      <label className="input-label">{label}</label>
      <input className="input" aria-label={label} value={value ?? ''} placeholder={placeholder} onChange={(e) => onChange(e.target.value)} />
    </div>
  );
}

function Revert({ config, hint, checks, onPatch }: { config: StepConfig; hint?: [string, string]; checks: FieldChecks; onPatch: (p: Patch) => void }) {
  const d = config.duration_seconds;
  return (
    <div className="input-wrap">
      <WholeNumberField label="Revert after (seconds)" range={REVERT_RANGE} checks={checks} blank value={d ?? 0}
        placeholder="Permanent (leave empty)" onChange={(n) => onPatch({ duration_seconds: n === 0 ? undefined : n })} />
      {hint && <p className="input-hint">{d !== undefined ? `${hint[0]}${d}s` : hint[1]}</p>}
    </div>
  );
}

function Toggle({ label, config, onPatch }: { label: string; config: StepConfig; onPatch: (p: Patch) => void }) {
  return (
    <div className="auto-toggle-field">
      <Switch label={label} size="sm" checked={config.enabled !== false} onChange={(v) => onPatch({ enabled: v })} />
    </div>
  );
}

function StepFields({ step, scenes, inputs, filters, loadFilters, sceneItems, loadSceneItems, checks, onPatch }: {
  step: AutomationStep; scenes: ObsScene[]; inputs: string[]; filters: Record<string, ObsFilter[]>;
  loadFilters: (s: string) => void; sceneItems: Record<string, string[]>; loadSceneItems: (s: string) => void;
  checks: FieldChecks; onPatch: (p: Patch) => void;
}) {
  const c = step.config ?? {};
  const sceneNames = scenes.map((s) => s.name);
  const light = <TextField label="Light ID" value={c.light_id} placeholder="e.g. 1" onChange={(v) => onPatch({ light_id: v })} />;
  if (NO_CONFIG_KINDS.includes(step.action_type)) {
    return <p className="auto-muted">No configuration needed — this action toggles automatically.</p>;
  }
  switch (step.action_type) {
    case 'switch_scene':
      return (<>
        <Choice label="Scene" value={c.scene_name} first="Select scene..." options={sceneNames} onChange={(v) => onPatch({ scene_name: v })} />
        <Revert config={c} checks={checks} hint={['Switches to scene, then reverts back after ', 'Permanent — stays on this scene']} onPatch={onPatch} />
      </>);
    case 'toggle_source': {
      // Only the chosen scene's sources can be shown or hidden in it; a saved
      // choice stays listed until the scene's list says otherwise.
      const items = c.scene_name ? sceneItems[c.scene_name] : undefined;
      const sources = items ?? (c.source_name ? [c.source_name] : []);
      return (<>
        <Choice label="Scene" value={c.scene_name} first="Select scene..." options={sceneNames} onChange={(v) => {
          onPatch({ scene_name: v, source_name: '' });
          if (v) loadSceneItems(v);
        }} />
        <Choice label="Source" value={c.source_name} first="Select source..." options={sources} onChange={(v) => onPatch({ source_name: v })} />
        <Toggle label="Visible" config={c} onPatch={onPatch} />
      </>);
    }
    case 'toggle_filter': {
      const names = (c.source_name ? filters[c.source_name] ?? [] : []).map((f) => f.filter_name);
      return (<>
        <Choice label="Source" value={c.source_name} first="Select source..." options={inputs} onChange={(v) => {
          onPatch({ source_name: v, filter_name: '' });
          if (v) loadFilters(v);
        }} />
        <Choice label="Filter" value={c.filter_name} first="Select filter..." options={names} onChange={(v) => onPatch({ filter_name: v })} />
        <Toggle label="Enabled" config={c} onPatch={onPatch} />
      </>);
    }
    case 'toggle_mute':
      return (<>
        <Choice label="Audio Input" value={c.input_name} first="Select input..." options={inputs} onChange={(v) => onPatch({ input_name: v })} />
        <Revert config={c} checks={checks} hint={['Toggles mute, then reverts after ', 'Permanent — stays toggled']} onPatch={onPatch} />
      </>);
    case 'toggle_light':
      return (<>{light}<Toggle label="On" config={c} onPatch={onPatch} /><Revert config={c} checks={checks} onPatch={onPatch} /></>);
    case 'set_light_color':
      return (<>
        {light}
        <WholeNumberField label="Hue (0–360)" range={HUE_RANGE} checks={checks} value={c.hue ?? 0} onChange={(n) => onPatch({ hue: n })} />
        <WholeNumberField label="Saturation (0–100)" range={PERCENT_RANGE} checks={checks} value={c.saturation ?? 100} onChange={(n) => onPatch({ saturation: n })} />
        <Revert config={c} checks={checks} onPatch={onPatch} />
      </>);
    case 'set_light_brightness':
      return (<>
        {light}
        <WholeNumberField label="Brightness (0–100)" range={PERCENT_RANGE} checks={checks} value={c.brightness ?? 100} onChange={(n) => onPatch({ brightness: n })} />
        <Revert config={c} checks={checks} onPatch={onPatch} />
      </>);
    case 'send_chat':
      return (
        <div className="input-wrap">
          <label className="input-label">Message</label>
          <textarea className="input auto-textarea" aria-label="Message" value={c.chat_message ?? ''} placeholder="Type your message..."
            onChange={(e) => onPatch({ chat_message: e.target.value })} />
        </div>
      );
    case 'wait':
      return (
        <WholeNumberField label="Duration (seconds)" range={WAIT_RANGE} checks={checks} value={(c.wait_ms ?? 1000) / 1000}
          onChange={(n) => onPatch({ wait_ms: waitMsOf(n) })} />
      );
    default:
      return null;
  }
}

const STEP_REFUSED = 'Mend the value below';

export function AutomationEditor({ editing, scenes, inputs, filters, loadFilters, sceneItems, loadSceneItems, onCancel, onSave }: EditorProps) {
  const [page, setPage] = useState<1 | 2>(1);
  const [steps, setSteps] = useState<AutomationStep[]>(
    () => (editing?.steps ?? []).map((s) => ({ ...s, config: { ...(s.config ?? {}) } })));
  const [name, setName] = useState(editing?.name ?? '');
  const [hotkey, setHotkey] = useState(editing?.hotkey ?? '');
  const [unfolded, setUnfolded] = useState<string | null>(null);
  const [dragFrom, setDragFrom] = useState<number | null>(null);
  const [slot, setSlot] = useState<number | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const checks = useFieldChecks();
  // The name's reason shows once a save was tried, and follows the field from then on.
  const [tried, setTried] = useState(false);
  // Past its bound at once; blank once a save was tried.
  const nameRead = automationNameRead(name, editing?.name);
  const nameRefusal = errorOf(nameRead);
  const nameError = tried || name.trim() !== '' ? nameRefusal : '';
  const rows = useRef<(HTMLDivElement | null)[]>([]);

  // An unfolded filter step of an edited automation shows its source's filters.
  useEffect(() => {
    const s = steps.find((x) => x.id === unfolded);
    if (s?.action_type === 'toggle_filter' && s.config.source_name && !filters[s.config.source_name]) loadFilters(s.config.source_name);
    if (s?.action_type === 'toggle_source' && s.config.scene_name && !sceneItems[s.config.scene_name]) loadSceneItems(s.config.scene_name);
  }, [unfolded]); // eslint-disable-line react-hooks/exhaustive-deps

  const add = (kind: StepKind) => {
    const s = newStep(kind);
    setSteps((l) => [...l, s]);
    setUnfolded(s.id);
  };
  const patch = (id: string, p: Patch) =>
    setSteps((l) => l.map((s) => (s.id === id ? { ...s, config: mergeConfig(s.config, p) } : s)));
  const remove = (id: string) => setSteps((l) => l.filter((s) => s.id !== id));

  const onGrab = (e: ReactPointerEvent, index: number) => {
    e.preventDefault();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    setDragFrom(index);
    setSlot(null);
  };
  const onDragMove = (e: ReactPointerEvent) => {
    if (dragFrom === null) return;
    const middles = steps.map((_, i) => {
      const r = rows.current[i]?.getBoundingClientRect();
      return r ? r.top + r.height / 2 : Infinity;
    });
    setSlot(dropSlot(middles, e.clientY));
  };
  const onDrop = () => {
    if (dragFrom !== null && slot !== null) setSteps((l) => moveStep(l, dragFrom, slot));
    setDragFrom(null);
    setSlot(null);
  };

  const focusHotkey = useFocusHotkey((f) => f.hotkey);
  const [taken, setTaken] = useState(false);
  const [refused, setRefused] = useState('');
  const plain = (e: ReactKeyboardEvent) => !e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey;
  const capture = (e: ReactKeyboardEvent<HTMLInputElement>) => {
    // Tab still leaves the field; Escape ends the capture as it was, and a second one closes the dialog.
    if (e.code === 'Tab' && !e.ctrlKey && !e.altKey && !e.metaKey) return;
    e.preventDefault();
    if (e.code === 'Escape' && plain(e)) {
      e.stopPropagation();
      setRefused('');
      setTaken(false);
      e.currentTarget.blur();
      return;
    }
    const keys = keysForPress(e.nativeEvent);
    const text = keys && hotkeyOnRelease(keys);
    if (!text) return;
    const why = hotkeyRefusal(text);
    setRefused(why ?? '');
    setTaken(!why && text === focusHotkey);
    if (!why && text !== focusHotkey) setHotkey(text);
  };
  // Held while the field has the focus; let go when it leaves or the page goes.
  const heldRelease = useRef<(() => void) | null>(null);
  const holdKeys = () => { heldRelease.current?.(); heldRelease.current = holdFocusHotkey(() => setTaken(true)); };
  const letKeysGo = () => { heldRelease.current?.(); heldRelease.current = null; };
  useEffect(() => letKeysGo, []);
  const takenText = () => focusHotkeyTaken(focusHotkey ? displayHotkey(focusHotkey, IS_MAC) : 'This key');
  const hotkeyError = refused || (taken ? takenText() : '');

  const save = async () => {
    if (checks.invalid) return;
    if (nameRefusal) {
      setTried(true);
      return;
    }
    setSaving(true);
    const failure = await onSave(buildAutomation(editing, name, hotkey, steps));
    if (failure !== null) {
      setError(failure);
      setSaving(false);
    }
  };

  const marker = markerAt(dragFrom, slot, steps.length);
  const title = editing ? 'Edit Automation' : 'Create Automation';
  const footer = (<>
    <Button variant="secondary" onClick={onCancel}>Cancel</Button>
    {page === 1
      ? <Button disabled={steps.length === 0 || checks.invalid} onClick={() => setPage(2)}>Next: Name &amp; Trigger</Button>
      : <Button loading={saving} disabled={checks.invalid || (nameError !== '' && name.trim() !== '')} onClick={() => void save()}>{editing ? 'Save Changes' : 'Create Automation'}</Button>}
  </>);

  return (
    <Dialog title={title} subtitle={page === 1 ? 'Add actions to build your automation sequence. Drag to reorder.' : 'Name it and give it a trigger'}
      icon={<Workflow size={18} />} onClose={onCancel} footer={footer}>
      <div className="automation-editor" data-testid="automation-editor">
        <div className="auto-pages">
          {page === 2 && <button type="button" className="auto-icon-btn" aria-label="Back" onClick={() => setPage(1)}><ArrowLeft size={16} /></button>}
          <span className={page === 1 ? 'auto-dot on' : 'auto-dot'} data-testid="page-dot" />
          <span className={page === 2 ? 'auto-dot on' : 'auto-dot'} data-testid="page-dot" />
        </div>
        {page === 1 ? (<>
          <div className="auto-steps" data-testid="steps" onPointerMove={onDragMove} onPointerUp={onDrop} onPointerCancel={onDrop}>
            {steps.map((s, i) => {
              const open = unfolded === s.id;
              return (
                <div key={s.id}>
                  {marker === i && <div className="auto-drop-marker" data-testid="drop-marker" />}
                  <div ref={(el) => { rows.current[i] = el; }} className={`auto-step${dragFrom === i ? ' dragging' : ''}`} data-step={i}>
                    <div className="auto-step-head">
                      <span className="auto-handle" aria-label="Drag to reorder" onPointerDown={(e) => onGrab(e, i)}><GripVertical size={16} /></span>
                      <button type="button" className="auto-step-toggle" onClick={() => setUnfolded(open ? null : s.id)}>
                        <span className="auto-step-num">{i + 1}</span>
                        <span className="auto-step-icon"><StepIcon kind={s.action_type} /></span>
                        <span className="auto-step-label">{kindInfo(s.action_type).label}</span>
                        {/* Only the unfolded step shows fields: a refused one there would make its summary a value it no longer holds. */}
                        <span className="auto-step-summary">{open && checks.invalid ? STEP_REFUSED : stepSummary(s)}</span>
                        {open ? <ChevronUp size={14} /> : <ChevronDown size={14} />}
                      </button>
                      <button type="button" className="auto-icon-btn danger" aria-label="Remove step" onClick={() => remove(s.id)}><Trash size={14} /></button>
                    </div>
                    {open && (
                      <div className="auto-step-fields" data-testid="step-fields">
                        <StepFields step={s} scenes={scenes} inputs={inputs} filters={filters} loadFilters={loadFilters}
                          sceneItems={sceneItems} loadSceneItems={loadSceneItems} checks={checks} onPatch={(p) => patch(s.id, p)} />
                      </div>
                    )}
                  </div>
                </div>
              );
            })}
            {marker === 'end' && <div className="auto-drop-marker" data-testid="drop-marker" />}
          </div>
          <div className="auto-add">
            <div className="auto-add-heading">{steps.length === 0 ? 'Choose your first action' : '+ Add another action'}</div>
            {CATEGORIES.map((cat) => (
              <div key={cat} className="auto-add-group" data-category={cat}>
                <div className="auto-add-cat">{cat}</div>
                <div className="auto-kinds">
                  {STEP_KINDS.filter((k) => k.category === cat).map((k) => (
                    <button key={k.kind} type="button" className="auto-kind" onClick={() => add(k.kind)}>
                      <StepIcon kind={k.kind} size={14} />{k.label}
                    </button>
                  ))}
                </div>
              </div>
            ))}
          </div>
        </>) : (
          <div className="auto-page2">
            <div className="input-wrap">
              <label className="input-label">Automation Name</label>
              <input className="input" aria-label="Automation Name" value={name} placeholder="e.g. YouTube Recording Setup"
                {...invalidProps('automation-name-error', nameError)} onChange={(e) => setName(e.target.value)} />
              <FieldError id="automation-name-error" error={nameError} room={nameBoundRoom(AUTOMATION_NAME_MAX)} hint={noteOf(nameRead) || nameBoundHint(AUTOMATION_NAME_MAX)} />
            </div>
            <div className="input-wrap">
              <label className="input-label">Keyboard Shortcut (optional)</label>
              <div className="auto-hotkey-row">
                <input className="input mono" aria-label="Keyboard Shortcut (optional)" readOnly value={hotkey && displayHotkey(hotkey, IS_MAC)} placeholder="Press a key combination..."
                  onKeyDown={capture} onFocus={holdKeys} onBlur={() => { letKeysGo(); setTaken(false); setRefused(''); }} {...invalidProps('automation-hotkey-taken', hotkeyError)} />
                {hotkey && <Button size="sm" variant="ghost" onClick={() => setHotkey('')}>Clear shortcut</Button>}
              </div>
              <FieldError id="automation-hotkey-taken" error={hotkeyError} room={takenText()} />
            </div>
            <div className="auto-sequence" data-testid="sequence">
              <div className="input-label">Sequence ({plural(steps.length, 'step')})</div>
              {steps.map((s, i) => (
                <div key={s.id} className="auto-seq-row">
                  <span className="auto-step-num">{i + 1}</span>
                  <span className="auto-step-icon"><StepIcon kind={s.action_type} /></span>
                  <span className="auto-step-label">{kindInfo(s.action_type).label}</span>
                  <span className="auto-step-summary">{stepSummary(s)}</span>
                </div>
              ))}
            </div>
          </div>
        )}
        {error && <p className="modal-error" data-testid="editor-error">{error}</p>}
      </div>
    </Dialog>
  );
}
