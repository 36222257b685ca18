import { useRef, useState } from 'react';
import { NameInput, WholeNumberInput, useFieldChecks } from '../../shared/CheckedField';
import { REWARD_COST_RANGE, REWARD_PROMPT_MAX, REWARD_TITLE_BLANK, REWARD_TITLE_MAX } from './pointsLogic';
import { Copy, Eye, HelpCircle, Volume2 } from 'lucide-react';
import { invoke } from '../../shell/bridge';
import { Button, Slider, Switch } from '../../shell/controls';
import { REWARD_KINDS, kindById } from './rewardKinds';
import type { RewardKindId } from './rewardKinds';
import { digitsOnly, saveNote, speakSample } from './pointsLogic';
import { Dialog } from '../../shared/Dialog';
import {
  SC_ACTIONS, canCreate, createReward, defaultForm, failureText,
} from './wizardLogic';
import type { Automation, GameAction, GameType, RewardForm, ScAction } from './wizardLogic';

const TTS_OVERLAY = 'http://localhost:9876/tts';

interface ObsScene { name: string; is_active?: boolean }
interface ObsFilter { filter_name: string; filter_kind: string }
interface HueScene { id: string; name: string; group?: string | null }

const HEADINGS: Partial<Record<RewardKindId, [string, string]>> = {
  definition: ['Announcement Reward', 'A simple reward with no automated action — you handle it on camera'],
  tts: ['Text-to-Speech Reward', 'Configure a TTS channel points redemption'],
  interruption: ['Stream Control Reward', 'Switch scenes, toggle filters, show/hide sources via channel points'],
};

const GAME_ACTIONS: Record<GameType, { value: GameAction; label: string; title: string; line: string }[]> = {
  chess: [
    { value: 'undo_move', label: '↩️ Undo Move - Revert the last move', title: 'Undo Move',
      line: '↩️ When redeemed, this will undo the last move in the current chess game.' },
    { value: 'flip_board', label: '🔄 Flip Board - Switch board perspective', title: 'Flip Board',
      line: '🔄 When redeemed, this will flip the chess board overlay perspective.' },
  ],
  wordle: [
    { value: 'reveal_letter', label: '💡 Reveal Letter - Show a random letter', title: 'Reveal Letter',
      line: '💡 When redeemed, this will reveal a random unrevealed letter in the current Ruru Vudo game.' },
  ],
};

const pct = (v: number) => `${Math.round(v * 100)}%`;

function Hint({ text }: { text: string }) {
  return (
    <span className="tooltip-trigger points-hint" aria-label={text}>
      <HelpCircle size={13} /><span className="tooltip-text">{text}</span>
    </span>
  );
}

function Field({ label, children, mark, hint }: { label: string; children: React.ReactNode; mark?: string; hint?: string }) {
  return (
    <label className="points-field">
      <span className="input-label">{label}{mark && <span className="points-mark"> {mark}</span>}{hint && <Hint text={hint} />}</span>
      {children}
    </label>
  );
}

// Seconds, or none (the "Permanent" box): emptying the field ticks the box.
function DurationRow({ value, untickedValue, arrows, onChange }: {
  value: number | null; untickedValue: number; arrows?: boolean; onChange: (v: number | null) => void;
}) {
  const number = arrows ? { type: 'number', min: 1, max: 300 } : { inputMode: 'numeric' as const };
  return (
    <div className="row-gap points-duration-row">
      <input className="input points-number" {...number} aria-label="Duration" disabled={value === null} value={value ?? ''}
        onChange={(e) => { const d = digitsOnly(e.target.value); onChange(d === '' ? null : Number(d)); }} />
      <span className="points-muted">seconds</span>
      <label className="points-check">
        <input type="checkbox" checked={value === null} onChange={(e) => onChange(e.target.checked ? null : untickedValue)} /> Permanent
      </label>
    </div>
  );
}

export interface NewRewardWizardProps {
  onClose: () => void;
  onCreated: () => void | Promise<void>;
}

/** Mounted fresh for each "New Reward", so every opening starts from the defaults. */
export function NewRewardWizard({ onClose, onCreated }: NewRewardWizardProps) {
  const [step, setStep] = useState<'category' | 'config'>('category');
  const [kind, setKind] = useState<RewardKindId | null>(null);
  const [form, setForm] = useState<RewardForm>(defaultForm);
  const [creating, setCreating] = useState(false);
  const [scenes, setScenes] = useState<ObsScene[]>([]);
  const [obsAvailable, setObsAvailable] = useState(false);
  const [filters, setFilters] = useState<ObsFilter[]>([]);
  const [sources, setSources] = useState<string[]>([]);
  const [hueScenes, setHueScenes] = useState<HueScene[]>([]);
  const [hueAvailable, setHueAvailable] = useState(false);
  const [automations, setAutomations] = useState<Automation[]>([]);
  const lookups = useRef({ filters: 0, sources: 0 });

  const set = (change: Partial<RewardForm>) => setForm((f) => ({ ...f, ...change }));

  const close = () => {
    setStep('category');
    setKind(null);
    onClose();
  };

  const choose = (id: RewardKindId) => {
    setKind(id);
    set({ background_color: kindById(id).color });
    setStep('config');
    if (id === 'interruption') {
      invoke<ObsScene[]>('get_scenes', {}).then(
        (s) => { setScenes(Array.isArray(s) ? s : []); setObsAvailable(true); },
        (err) => { console.error('Failed to load OBS scenes:', err); setObsAvailable(false); });
    } else if (id === 'smarthome') {
      (async () => {
        try {
          let s = await invoke<{ connected?: boolean }>('hue_restore', {});
          if (!s?.connected) s = await invoke<{ connected?: boolean }>('get_hue_status', {});
          if (!s?.connected) { setHueAvailable(false); return; }
          const list = await invoke<HueScene[]>('hue_get_scenes', {});
          setHueScenes(Array.isArray(list) ? list : []);
          setHueAvailable(true);
        } catch (err) {
          console.error('Failed to load Hue scenes:', err);
          setHueAvailable(false);
        }
      })();
    } else if (id === 'automation') {
      invoke<{ automations?: Automation[] }>('get_automations', {}).then(
        (a) => setAutomations(Array.isArray(a?.automations) ? a.automations : []),
        (err) => console.error('Failed to load automations:', err));
    }
  };

  const typeSource = (text: string) => {
    set({ sc_source_name: text === '' ? null : text, sc_filter_name: null });
    setFilters([]);
    const n = ++lookups.current.filters;
    if (text === '') return;
    invoke<ObsFilter[]>('get_source_filters', { sourceName: text }).then(
      (list) => { if (n === lookups.current.filters) setFilters(Array.isArray(list) ? list : []); },
      (err) => { console.error('Failed to load filters:', err); if (n === lookups.current.filters) setFilters([]); });
  };

  const chooseScene = (name: string) => {
    set({ sc_scene_name: name === '' ? null : name, sc_source_name: null });
    setSources([]);
    const n = ++lookups.current.sources;
    if (name === '' || form.sc_action_type !== 'toggle_source') return;
    invoke<string[]>('get_scene_items', { sceneName: name }).then(
      (list) => { if (n === lookups.current.sources) setSources(Array.isArray(list) ? list : []); },
      (err) => { console.error('Failed to load scene items:', err); if (n === lookups.current.sources) setSources([]); });
  };

  const checks = useFieldChecks();
  const ready = kind !== null && canCreate(kind, form, { obs: obsAvailable, hue: hueAvailable }) && !checks.invalid;

  const create = async () => {
    if (!kind || !ready || creating) return;
    setCreating(true);
    try {
      const { reward, message } = await createReward(invoke, kind, form, automations);
      if (form.description.trim()) saveNote(reward.id, form.description);
      await onCreated();
      setForm(defaultForm());
      close();
      window.alert(message);
    } catch (err) {
      console.error('Failed to create reward:', err);
      window.alert(failureText(err));
    } finally {
      setCreating(false);
    }
  };

  const [heading, line] = step === 'category'
    ? ['Choose Channel Redemption Type', 'Select the type of reward you want to create']
    : (kind && HEADINGS[kind]) ?? ['Configure Reward', 'Set up your reward settings'];

  const sceneOptions = scenes.map((s) => (
    <option key={s.name} value={s.name}>{s.name}{s.is_active ? ' (Current)' : ''}</option>
  ));

  return (
    <Dialog testId="reward-wizard" title={heading} subtitle={line} onClose={close} className="points-wizard"
      bodyClassName={step === 'category' ? 'points-kind-grid' : 'points-form'}
      headerAside={step === 'config' && (
        <>
          <label className="points-cost points-cost-wide">
            <span className="input-label">Cost</span>
            <WholeNumberInput label="Cost" value={form.cost} range={REWARD_COST_RANGE} checks={checks} onChange={(cost) => set({ cost })} />
          </label>
          <div className="points-cost">
            <span className="input-label">Color</span>
            <span className="points-swatch" data-testid="wizard-swatch" style={{ background: form.background_color }} />
          </div>
        </>
      )}
      footer={step === 'config' && (
        <>
          <Button variant="secondary" onClick={() => setStep('category')}>Back</Button>
          <Button disabled={!ready || creating} onClick={() => void create()}>{creating ? 'Creating...' : 'Create Reward'}</Button>
        </>
      )}>
      {step === 'category' ? (
        <>
          {REWARD_KINDS.map((k) => {
            const Icon = k.icon;
            return (
              <button key={k.id} type="button" className="points-kind" disabled={k.comingSoon} data-kind={k.id}
                onClick={() => choose(k.id)}>
                <span className="points-kind-icon" style={{ color: k.color, background: `${k.color}22` }}><Icon size={20} /></span>
                <span className="points-kind-label">{k.label}{k.comingSoon && <span className="badge">Coming Soon</span>}</span>
                <span className="points-muted">{k.description}</span>
              </button>
            );
          })}
        </>
      ) : (
        <>
          <Field label="Reward Title">
            <NameInput label="Reward Title" value={form.title} placeholder={kind === 'definition' ? 'e.g., Shoutout Request' : 'e.g., TTS Message'}
              max={REWARD_TITLE_MAX} blank={REWARD_TITLE_BLANK} checks={checks} onChange={(title) => set({ title })} />
          </Field>
          <Field label="Description" mark="internal only">
            <input className="input" value={form.description} placeholder="Notes for yourself (not shown on Twitch)"
              onChange={(e) => set({ description: e.target.value })} />
          </Field>
          <Field label="User Prompt" hint="Shown to viewers when they redeem this reward">
            <NameInput label="User Prompt" value={form.prompt} placeholder="e.g., Enter your message..."
              max={REWARD_PROMPT_MAX} checks={checks} onChange={(prompt) => set({ prompt })} />
          </Field>

          {kind === 'tts' && (
            <div className="points-block" data-testid="tts-block">
              <h3 className="points-block-title">Voice Settings</h3>
              <Slider label="RATE" value={[form.tts_voice_rate]} min={0} max={1} step={0.1} formatValue={pct}
                onValueChange={([v]) => set({ tts_voice_rate: v })} />
              <Slider label="PITCH" value={[form.tts_voice_pitch]} min={0} max={2} step={0.1} formatValue={pct}
                onValueChange={([v]) => set({ tts_voice_pitch: v })} />
              <Slider label="VOLUME" value={[form.tts_volume]} min={0} max={1} step={0.1} formatValue={pct}
                onValueChange={([v]) => set({ tts_volume: v })} />
              <Switch label="Profanity Filter" description="Filter inappropriate words" checked={form.tts_profanity_filter}
                onChange={(v) => set({ tts_profanity_filter: v })} />
              <div className="points-subblock">
                <div className="points-block-title">OBS Browser Source</div>
                <p className="points-muted">Add this URL as a Browser Source in OBS to show TTS messages and play audio on stream.</p>
                <div className="row-gap">
                  <input className="input mono" readOnly value={TTS_OVERLAY} aria-label="TTS overlay address" />
                  <Button variant="secondary" size="sm" icon={<Copy size={14} />}
                    onClick={() => { navigator.clipboard?.writeText(TTS_OVERLAY).catch((err) => console.error('Failed to copy:', err)); }}>Copy</Button>
                </div>
              </div>
              <div className="row-gap">
                <Button variant="secondary" size="sm" icon={<Volume2 size={14} />}
                  onClick={() => speakSample('This is a test of the text to speech system.', form.tts_voice_rate, form.tts_voice_pitch, form.tts_volume)}>
                  🔊 Test Voice
                </Button>
                <Button variant="secondary" size="sm" icon={<Eye size={14} />} onClick={() => window.open(TTS_OVERLAY, '_blank')}>
                  👁 Preview Overlay
                </Button>
              </div>
            </div>
          )}

          {kind === 'interruption' && (
            <div className="points-block" data-testid="sc-block">
              <h3 className="points-block-title">Stream Control Action</h3>
              {!obsAvailable ? (
                <p className="points-muted">OBS is not connected. Please connect to OBS first.</p>
              ) : (
                <>
                  <span className="input-label">Action Type</span>
                  <div className="points-choices">
                    {SC_ACTIONS.map((a) => (
                      <button key={a.value} type="button" aria-pressed={form.sc_action_type === a.value}
                        className={form.sc_action_type === a.value ? 'points-choice active' : 'points-choice'}
                        onClick={() => { set({ sc_action_type: a.value as ScAction, sc_scene_name: null, sc_source_name: null, sc_filter_name: null }); setFilters([]); setSources([]); }}>
                        <span className="points-choice-label">{a.label}</span>
                        <span className="points-muted">{a.line}</span>
                      </button>
                    ))}
                  </div>
                  {form.sc_action_type === 'toggle_filter' && (
                    <>
                      <Field label="Source Name (type the OBS source name)">
                        <input className="input" value={form.sc_source_name ?? ''} placeholder="e.g., Webcam"
                          onChange={(e) => typeSource(e.target.value)} />
                      </Field>
                      {filters.length > 0 && (
                        <Field label="Filter">
                          <select className="select-input" value={form.sc_filter_name ?? ''}
                            onChange={(e) => set({ sc_filter_name: e.target.value || null })}>
                            <option value="">Select a filter...</option>
                            {filters.map((x) => <option key={x.filter_name} value={x.filter_name}>{x.filter_name} ({x.filter_kind})</option>)}
                          </select>
                        </Field>
                      )}
                    </>
                  )}
                  {form.sc_action_type === 'toggle_source' && (
                    <>
                      <Field label="Scene">
                        <select className="select-input" value={form.sc_scene_name ?? ''} onChange={(e) => chooseScene(e.target.value)}>
                          <option value="">Select a scene...</option>
                          {sceneOptions}
                        </select>
                      </Field>
                      {sources.length > 0 && (
                        <Field label="Source">
                          <select className="select-input" value={form.sc_source_name ?? ''}
                            onChange={(e) => set({ sc_source_name: e.target.value || null })}>
                            <option value="">Select a source...</option>
                            {sources.map((s) => <option key={s} value={s}>{s}</option>)}
                          </select>
                        </Field>
                      )}
                    </>
                  )}
                  {form.sc_action_type === 'switch_scene' && (
                    <Field label="Target Scene">
                      <select className="select-input" value={form.sc_scene_name ?? ''}
                        onChange={(e) => set({ sc_scene_name: e.target.value || null })}>
                        <option value="">Select a scene...</option>
                        {sceneOptions}
                      </select>
                    </Field>
                  )}
                  {(form.sc_action_type === 'toggle_filter' || form.sc_action_type === 'toggle_source') && (
                    <div className="points-toggle-row">
                      <div>
                        <div className="points-choice-label">{form.sc_enabled ? 'Enable' : 'Disable'} on redeem</div>
                        <div className="points-muted">
                          {form.sc_action_type === 'toggle_filter' ? 'Filter will be ' : 'Source will be '}
                          {form.sc_action_type === 'toggle_filter'
                            ? (form.sc_enabled ? 'enabled' : 'disabled')
                            : (form.sc_enabled ? 'shown' : 'hidden')} when redeemed
                        </div>
                      </div>
                      <Button size="sm" variant={form.sc_enabled ? 'success' : 'danger'} onClick={() => set({ sc_enabled: !form.sc_enabled })}>
                        {form.sc_enabled ? 'ENABLE' : 'DISABLE'}
                      </Button>
                    </div>
                  )}
                  {form.sc_action_type && (
                    <div className="points-duration">
                      <span className="input-label">Duration (auto-revert)</span>
                      <DurationRow value={form.sc_duration_seconds} untickedValue={10} arrows
                        onChange={(v) => set({ sc_duration_seconds: v })} />
                      <p className="points-muted">
                        {form.sc_duration_seconds !== null
                          ? `Will automatically revert after ${form.sc_duration_seconds} seconds`
                          : 'Change will be permanent until manually reverted'}
                      </p>
                    </div>
                  )}
                </>
              )}
            </div>
          )}

          {kind === 'smarthome' && (
            <div className="points-block" data-testid="hue-block">
              <h3 className="points-block-title">Hue Scene Settings</h3>
              {!hueAvailable ? (
                <p className="points-muted">Hue is not connected. Please connect to your Hue Bridge first.</p>
              ) : (
                <>
                  <Field label="Hue Scene">
                    <select className="select-input" value={form.hue_scene_id ?? ''} onChange={(e) => {
                      const s = hueScenes.find((x) => x.id === e.target.value);
                      set({ hue_scene_id: s ? s.id : null, hue_group_id: s?.group ?? null });
                    }}>
                      <option value="">Let viewer choose scene...</option>
                      {hueScenes.map((s) => <option key={s.id} value={s.id}>{s.name}</option>)}
                    </select>
                  </Field>
                  {!form.hue_scene_id && <p className="points-muted">Viewers will be prompted to type a scene name when redeeming</p>}
                  <div className="points-duration">
                    <span className="input-label">Duration</span>
                    <DurationRow value={form.hue_duration_seconds} untickedValue={30}
                      onChange={(v) => set({ hue_duration_seconds: v })} />
                  </div>
                  {form.hue_duration_seconds !== null && (
                    <Field label="Return to Scene (after duration)">
                      <select className="select-input" value={form.hue_return_scene_id ?? ''}
                        onChange={(e) => set({ hue_return_scene_id: e.target.value || null })}>
                        <option value="">No return scene (stay on new scene)</option>
                        {hueScenes.map((s) => <option key={s.id} value={s.id}>{s.name}</option>)}
                      </select>
                    </Field>
                  )}
                  <Switch label="Auto-fulfill Redemption" description="Automatically mark as fulfilled after activating scene"
                    checked={form.hue_auto_fulfill} onChange={(v) => set({ hue_auto_fulfill: v })} />
                </>
              )}
            </div>
          )}

          {kind === 'games' && (
            <div className="points-block" data-testid="games-block">
              <h3 className="points-block-title">Game Action Settings</h3>
              <Field label="Game">
                <select className="select-input" value={form.game_type ?? ''}
                  onChange={(e) => set({ game_type: (e.target.value || null) as GameType | null, game_action: null })}>
                  <option value="">Select a game...</option>
                  <option value="chess">♟️ Chess vs Chat</option>
                  <option value="wordle">🟩 Ruru Vudo</option>
                </select>
              </Field>
              {form.game_type && (
                <Field label="Action">
                  <select className="select-input" value={form.game_action ?? ''} onChange={(e) => {
                    const a = GAME_ACTIONS[form.game_type!].find((x) => x.value === e.target.value);
                    set(a ? { game_action: a.value, title: a.title } : { game_action: null });
                  }}>
                    <option value="">Select an action...</option>
                    {GAME_ACTIONS[form.game_type].map((a) => <option key={a.value} value={a.value}>{a.label}</option>)}
                  </select>
                </Field>
              )}
              {form.game_type && form.game_action && (
                <p className="points-muted">{GAME_ACTIONS[form.game_type].find((a) => a.value === form.game_action)?.line}</p>
              )}
            </div>
          )}

          {kind === 'automation' && (
            <div className="points-block" data-testid="automation-block">
              <h3 className="points-block-title">Automation Settings</h3>
              <span className="input-label">Select Automation</span>
              {automations.length === 0 ? (
                <p className="points-muted">No automations configured. Create automations in the Automations page first.</p>
              ) : (
                <select className="select-input" aria-label="Select Automation" value={form.automation_id ?? ''} onChange={(e) => {
                  const a = automations.find((x) => x.id === e.target.value);
                  set(a ? { automation_id: a.id, title: `Trigger: ${a.name}` } : { automation_id: null });
                }}>
                  <option value="">Select an automation...</option>
                  {automations.filter((a) => a.enabled).map((a) => <option key={a.id} value={a.id}>{a.name}</option>)}
                </select>
              )}
              {form.automation_id && <p className="points-muted">🚀 When this reward is redeemed, the selected automation will be triggered.</p>}
            </div>
          )}
        </>
      )}
    </Dialog>
  );
}
