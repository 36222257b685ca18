import { useEffect, useState } from 'react';
import { Webhook } from 'lucide-react';
import { Button } from '../../shell/controls';
import { Dialog } from '../../shared/Dialog';
import { fetchFilters } from '../automations/obsLists';
import type { ObsFilter, ObsScene } from '../automations/obsLists';
import type { Automation } from '../automations/automationsLogic';
import { EVENT_KINDS, HOOK_DURATION_RANGE, HOOK_NAME_MAX, HOOK_MINIMUM_RANGE, NEEDED_TEXT, OBS_NAME_MAX, wholeText, NEW_HOOK_FORM, OFFERED_ACTIONS, actionLabel, buildHook, formOf, hookFormErrors } from './hooksLogic';
import { FieldError, WholeNumberInput, invalidProps, useFieldChecks } from '../../shared/CheckedField';
import type { EventHook, HookForm } from './hooksLogic';
import { nameBoundHint, nameBoundRoom } from '../../shared/fieldCheck';
import { EventIcon } from './hookIcons';

export interface HookEditorProps {
  editing: EventHook | null;
  connected: boolean;
  scenes: ObsScene[];
  inputs: string[];
  automations: Automation[];
  onCancel: () => void;
  /** Resolves with the failure text, or null once saved. */
  onSave: (hook: EventHook) => Promise<string | null>;
}

function Field({ label, children, hint }: { label: string; children: React.ReactNode; hint?: React.ReactNode }) {
  return (
    <div className="input-wrap">
      <label className="input-label">{label}</label>
      {children}
      {hint && <p className="input-hint">{hint}</p>}
    </div>
  );
}

// A choice when there is something to choose from, else free text.
function NameField({ label, value, onChange, options, first, placeholder, error = '' }: {
  label: string; value: string; onChange: (v: string) => void; options: { value: string; text: string }[]; first: string; placeholder: string;
  error?: string;
}) {
  const errorId = `hook-${label.replace(/\W+/g, '-').toLowerCase()}-error`;
  const field = options.length === 0 ? (
    <input className="input" aria-label={label} value={value} placeholder={placeholder} {...invalidProps(errorId, error)}
      onChange={(e) => onChange(e.target.value)} />
  ) : (
    <select className="select-input" aria-label={label} value={value} {...invalidProps(errorId, error)} onChange={(e) => onChange(e.target.value)}>
      <option value="">{first}</option>
      {options.map((o) => <option key={o.value} value={o.value}>{o.text}</option>)}
    </select>
  );
  // Typed by hand, the name's bound is said; picked from OBS's list it is OBS's own.
  return <>{field}<FieldError id={errorId} error={error} room={nameBoundRoom(OBS_NAME_MAX)} hint={options.length === 0 ? nameBoundHint(OBS_NAME_MAX) : undefined} /></>;
}

export function HookEditor({ editing, connected, scenes, inputs, automations, onCancel, onSave }: HookEditorProps) {
  const [form, setForm] = useState<HookForm>(() => (editing ? formOf(editing) : NEW_HOOK_FORM));
  // The filters OBS gave for a source, offered while that source is the one chosen.
  const [fetched, setFetched] = useState<{ source: string; list: ObsFilter[] }>({ source: '', list: [] });
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const set = (patch: Partial<HookForm>) => setForm((f) => ({ ...f, ...patch }));
  const checks = useFieldChecks();

  // A name typed by hand changes no state here, OBS away or not: a render left waiting behind each key
  // counts as a nested update, and keys coming faster than the page's other work (a busy machine)
  // reach React's limit, which throws one key's change away.
  useEffect(() => {
    if (!connected || form.sourceName === '') return;
    let alive = true;
    const source = form.sourceName;
    void fetchFilters(source).then((list) => {
      if (alive) setFetched({ source, list });
    });
    return () => { alive = false; };
  }, [connected, form.sourceName]);
  const filters = connected && fetched.source === form.sourceName ? fetched.list : [];
  // Loading until the chosen source's own answer is in; a source cleared or OBS gone loads nothing.
  const filtersLoading = connected && form.sourceName !== '' && fetched.source !== form.sourceName;

  // The reasons show once a save was tried, and follow the fields from then on.
  const [tried, setTried] = useState(false);
  // A name past its bound is said at once: a field with text that is refused is too long.
  const storedForm = editing ? formOf(editing) : undefined;
  const allErrors = hookFormErrors(form, storedForm);
  const tooLong = Object.fromEntries(Object.entries(allErrors).filter(([key]) => String(form[key as keyof HookForm]).trim() !== ''));
  const anyTooLong = Object.keys(tooLong).length > 0;
  const errors = tried ? allErrors : tooLong;

  const save = async () => {
    if (checks.invalid) return;
    if (Object.keys(hookFormErrors(form, storedForm)).length > 0) {
      setTried(true);
      return;
    }
    setSaving(true);
    const failure = await onSave(buildHook(editing, form));
    if (failure !== null) {
      setError(failure);
      setSaving(false);
    }
  };

  const sceneOptions = (active: boolean) => scenes.map((s) => ({ value: s.name, text: active && s.is_active ? `${s.name} (Active)` : s.name }));
  const inputOptions = inputs.map((i) => ({ value: i, text: i }));
  const duration = (label: string) => (
    <Field label={label}>
      <WholeNumberInput label={label} placeholder="Permanent" range={HOOK_DURATION_RANGE} checks={checks} blank
        value={Number(form.duration) || 0} onChange={(n) => set({ duration: wholeText(n) })} />
    </Field>
  );
  const target = (label: string, on: string, off: string) => (
    <Field label={label}>
      <select className="select-input" aria-label={label} value={form.targetState ? 'on' : 'off'} onChange={(e) => set({ targetState: e.target.value === 'on' })}>
        <option value="on">{on}</option>
        <option value="off">{off}</option>
      </select>
    </Field>
  );
  const filterPlaceholder = filtersLoading ? 'Loading filters...' : form.sourceName ? 'No filters on this source' : 'Select a source first';
  const actions = form.actionType === 'play_sound' ? [...OFFERED_ACTIONS, { kind: 'play_sound' as const, label: actionLabel('play_sound') }] : OFFERED_ACTIONS;

  let actionFields: React.ReactNode = null;
  switch (form.actionType) {
    case 'toggle_filter':
      actionFields = (<>
        <Field label="Source Name">
          <NameField label="Source Name" error={errors.sourceName} value={form.sourceName} onChange={(v) => set({ sourceName: v })} options={inputOptions}
            first="Select a source..." placeholder={connected ? 'No sources found' : 'Connect OBS to see sources'} />
        </Field>
        <Field label="Filter Name">
          <NameField label="Filter Name" error={errors.filterName} value={form.filterName} onChange={(v) => set({ filterName: v })}
            options={filters.map((f) => ({ value: f.filter_name, text: `${f.filter_name} (${f.filter_kind ?? ''})` }))}
            first="Select a filter..." placeholder={filterPlaceholder} />
        </Field>
        {target('Set Filter To', 'Enabled', 'Disabled')}
        {duration('Duration (seconds)')}
      </>);
      break;
    case 'toggle_source':
      actionFields = (<>
        <Field label="Scene">
          <NameField label="Scene" error={errors.sceneName} value={form.sceneName} onChange={(v) => set({ sceneName: v })} options={sceneOptions(true)}
            first="Select a scene..." placeholder="Scene name" />
        </Field>
        <Field label="Source Name">
          <NameField label="Source Name" error={errors.sourceName} value={form.sourceName} onChange={(v) => set({ sourceName: v })} options={inputOptions}
            first="Select a source..." placeholder="Source name" />
        </Field>
        {target('Set Source To', 'Visible', 'Hidden')}
        {duration('Duration (seconds)')}
      </>);
      break;
    case 'switch_scene':
      actionFields = (<>
        <Field label="Target Scene">
          <NameField label="Target Scene" error={errors.sceneName} value={form.sceneName} onChange={(v) => set({ sceneName: v })} options={sceneOptions(false)}
            first="Select a scene..." placeholder="Scene name" />
        </Field>
        {duration('Duration (seconds, leave empty for permanent)')}
      </>);
      break;
    case 'send_chat':
      actionFields = (
        <Field label="Chat Message" hint={<>Use {'{'}<b>user</b>{'}'} for the triggering user&apos;s name</>}>
          <textarea className="input auto-textarea" aria-label="Chat Message" value={form.chatMessage}
            {...invalidProps('hook-chat-message-error', errors.chatMessage ?? '')}
            placeholder="Thank you for the follow, {user}!" onChange={(e) => set({ chatMessage: e.target.value })} />
          <FieldError id="hook-chat-message-error" error={errors.chatMessage ?? ''} room={NEEDED_TEXT.chatMessage} />
        </Field>
      );
      break;
    case 'run_automation':
      actionFields = (
        <Field label="Automation to Run">
          {automations.length === 0 ? (
            <p className="auto-muted">No automations created yet — go to the Automations page to create one</p>
          ) : (
            <select className="select-input" aria-label="Automation to Run" value={form.automationId}
              {...invalidProps('hook-automation-error', errors.automationId ?? '')} onChange={(e) => set({ automationId: e.target.value })}>
              <option value="">Select an automation...</option>
              {automations.map((a) => <option key={a.id} value={a.id}>{a.enabled ? a.name : `${a.name} (Disabled)`}</option>)}
            </select>
          )}
          <FieldError id="hook-automation-error" error={errors.automationId ?? ''} room={NEEDED_TEXT.automationId} />
        </Field>
      );
      break;
    case 'play_sound':
      actionFields = (
        <Field label="Media Source Name" hint="Add a Media Source in OBS with your sound file, then select it here. The sound will restart each time this hook fires.">
          <NameField label="Media Source Name" error={errors.sourceName} value={form.sourceName} onChange={(v) => set({ sourceName: v })} options={inputOptions}
            first="Select a media source..." placeholder="Media source name in OBS" />
        </Field>
      );
      break;
    default:
      break;
  }

  const footer = (<>
    <Button variant="secondary" onClick={onCancel}>Cancel</Button>
    <Button loading={saving} disabled={checks.invalid || anyTooLong} onClick={() => void save()}>{editing ? 'Save Changes' : 'Create Hook'}</Button>
  </>);

  return (
    <Dialog title={editing ? 'Edit Hook' : 'Create Hook'} subtitle="Configure when and what action to trigger"
      icon={<Webhook size={18} />} onClose={onCancel} onSubmit={() => { if (!saving) void save(); }} footer={footer}>
      <div className="hook-editor" data-testid="hook-editor">
        <Field label="Hook Name">
          <input className="input" aria-label="Hook Name" value={form.name} placeholder="e.g., Sub Alert Filter"
            {...invalidProps('hook-name-error', errors.name ?? '')} onChange={(e) => set({ name: e.target.value })} />
          <FieldError id="hook-name-error" error={errors.name ?? ''} room={nameBoundRoom(HOOK_NAME_MAX)} hint={nameBoundHint(HOOK_NAME_MAX)} />
        </Field>
        <Field label="When this event happens">
          <div className="hook-events">
            {EVENT_KINDS.map((e) => (
              <button key={e.kind} type="button" className={`hook-event${form.eventType === e.kind ? ' chosen' : ''}`}
                aria-pressed={form.eventType === e.kind} onClick={() => set({ eventType: e.kind })}>
                <EventIcon kind={e.kind} size={16} />{e.label}
              </button>
            ))}
          </div>
        </Field>
        {form.eventType === 'cheer' && (
          <Field label="Minimum Bits">
            <WholeNumberInput label="Minimum Bits" placeholder="e.g., 100" range={HOOK_MINIMUM_RANGE} checks={checks} blank
              value={Number(form.minBits) || 0} onChange={(n) => set({ minBits: wholeText(n) })} />
          </Field>
        )}
        {form.eventType === 'raid' && (
          <Field label="Minimum Viewers">
            <WholeNumberInput label="Minimum Viewers" placeholder="e.g., 10" range={HOOK_MINIMUM_RANGE} checks={checks} blank
              value={Number(form.minViewers) || 0} onChange={(n) => set({ minViewers: wholeText(n) })} />
          </Field>
        )}
        <Field label="Do this action">
          <select className="select-input" aria-label="Do this action" value={form.actionType} onChange={(e) => set({ actionType: e.target.value as HookForm['actionType'] })}>
            {actions.map((a) => <option key={a.kind} value={a.kind}>{a.label}</option>)}
          </select>
        </Field>
        {actionFields}
        {error && <p className="modal-error" data-testid="editor-error">{error}</p>}
      </div>
    </Dialog>
  );
}
