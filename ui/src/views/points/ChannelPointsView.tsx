import { useCallback, useEffect, useRef, useState } from 'react';
import { Link } from 'react-router';
import {
  CalendarDays, Clock, Gift, Pencil, Play, Plus, Search, Settings, TestTube, Trash2, Volume2, X, Zap,
} from 'lucide-react';
import { errorText, invoke } from '../../shell/bridge';
import { Button, Slider, Switch } from '../../shell/controls';
import { REWARD_KINDS, sameColor } from './rewardKinds';
import {
  DEFAULT_TTS_SETTINGS, ageText, filterRewards, forgetNote, historyBadge, isPending, loadNotes, mergeHistory,
  toRewardRow, weekCount,
} from './pointsLogic';
import type {
  CustomReward, HistoryItem, Notes, Redemption, RewardRow, SceneSwitchStatus, SmartHomeStatus, TTSHistoryEntry,
  TTSRedemption, TTSSettings,
} from './pointsLogic';
import { DeleteRewardDialog, RewardEditDialog, TestTtsDialog } from './PointsDialogs';
import { NewRewardWizard } from './NewRewardWizard';
import { TWITCH_TINT, ViewHeader } from '../../shared/ViewHeader';
import './points.css';
import { CardHeaderRow } from '../../shared/CardHeaderRow';

type Tab = 'rewards' | 'queue' | 'history' | 'chaos';

export const TTS_REFRESH_MS = 3000;
export const STATUS_REFRESH_MS = 5000;
export const REDEMPTION_REFRESH_MS = 10000;
export const EVENTSUB_CHECK_MS = 30000;

function Head({ line, right }: { line: string; right?: React.ReactNode }) {
  return <ViewHeader className="points-head" icon={<Gift size={22} />} tint={TWITCH_TINT} title="Channel Points" subtitle={line}>{right}</ViewHeader>;
}

const timeOfDay = (seconds: number) => new Date(seconds * 1000).toLocaleTimeString();

function HistoryLine({ item }: { item: HistoryItem }) {
  if (item.kind === 'scene') {
    const e = item.entry;
    return (
      <>
        <div className="points-row-title">{e.target_scene}</div>
        <div className="points-muted">{e.user_name} • {e.reward_title}{e.duration_seconds ? ` • ${e.duration_seconds}s` : ''}</div>
      </>
    );
  }
  if (item.kind === 'smart') {
    const e = item.entry;
    const tail = e.was_temporary ? (e.duration_seconds ? ` • ${e.duration_seconds}s` : '') : ' • permanent';
    return (
      <>
        <div className="points-row-title">{e.scene_id}</div>
        <div className="points-muted">{e.user_name}{tail}</div>
      </>
    );
  }
  const e = item.entry;
  return (
    <>
      <div className="points-row-title">TTS: @{e.user_name}</div>
      <div className="points-muted">"{e.text}"</div>
    </>
  );
}

export function ChannelPointsView() {
  const [checking, setChecking] = useState(true);
  const [connected, setConnected] = useState(false);
  const [tab, setTab] = useState<Tab>('rewards');
  const [rewards, setRewards] = useState<RewardRow[]>([]);
  const [redemptions, setRedemptions] = useState<Redemption[]>([]);
  const [sceneConfigs, setSceneConfigs] = useState<{ reward_id: string }[]>([]);
  const [smartStatus, setSmartStatus] = useState<SmartHomeStatus | null>(null);
  const [sceneStatus, setSceneStatus] = useState<SceneSwitchStatus | null>(null);
  const [ttsQueue, setTtsQueue] = useState<TTSRedemption[]>([]);
  const [ttsHistory, setTtsHistory] = useState<TTSHistoryEntry[]>([]);
  const [tts, setTts] = useState<TTSSettings>(DEFAULT_TTS_SETTINGS);
  const [lightsChaos, setLightsChaos] = useState(false);
  const [sceneChaos, setSceneChaos] = useState(false);
  const [search, setSearch] = useState('');
  const [colorFilter, setColorFilter] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [editing, setEditing] = useState<RewardRow | null>(null);
  const [toDelete, setToDelete] = useState<RewardRow | null>(null);
  // While the settings panel is open it shows its own copy: refreshes must not undo edits.
  const [panel, setPanel] = useState<TTSSettings | null>(null);
  const [ttsRefusal, setTtsRefusal] = useState('');
  const [testOpen, setTestOpen] = useState(false);
  const [testMessage, setTestMessage] = useState('');
  const [testUser, setTestUser] = useState('TestUser');
  const [wizardOpen, setWizardOpen] = useState(false);
  const [notes, setNotes] = useState<Notes>(loadNotes);
  const alive = useRef(true);

  const loadRewards = useCallback(async () => {
    try {
      const list = await invoke<CustomReward[]>('get_custom_rewards', {});
      if (alive.current) setRewards(Array.isArray(list) ? list.map(toRewardRow) : []);
    } catch (err) {
      console.error('Failed to load rewards:', err);
      if (alive.current) setRewards([]);
    }
    if (alive.current) setNotes(loadNotes());
  }, []);

  const loadRedemptions = useCallback(async () => {
    try {
      const list = await invoke<Redemption[]>('get_redemptions', {});
      if (alive.current) setRedemptions(Array.isArray(list) ? list : []);
    } catch (err) {
      console.error('Failed to load redemptions:', err);
    }
  }, []);

  const loadTts = useCallback(async () => {
    const take = <T,>(cmd: string, set: (v: T) => void) =>
      invoke<T>(cmd, {}).then((v) => { if (alive.current) set(v); }, (err) => console.error(`Failed to load ${cmd}:`, err));
    await Promise.all([
      take<TTSRedemption[]>('tts_get_queue', (v) => setTtsQueue(Array.isArray(v) ? v : [])),
      take<TTSSettings>('tts_get_settings', (v) => { if (v && typeof v === 'object') setTts(v); }),
      take<TTSHistoryEntry[]>('tts_get_history', (v) => setTtsHistory(Array.isArray(v) ? v : [])),
    ]);
  }, []);

  const loadStatus = useCallback(async () => {
    try {
      const smart = await invoke<SmartHomeStatus>('get_smart_home_queue_status', {});
      if (alive.current) setSmartStatus(smart);
    } catch { /* shown as before */ }
    try {
      const scene = await invoke<SceneSwitchStatus>('get_scene_switch_queue_status', {});
      if (alive.current) setSceneStatus(scene);
    } catch { /* shown as before */ }
  }, []);

  // Opening: the Twitch check, the speech refresh and the chaos settings.
  useEffect(() => {
    alive.current = true;
    (async () => {
      try {
        await invoke('restore_twitch', {});
        const s = await invoke<{ connected?: boolean; authenticated?: boolean }>('get_twitch_status', {});
        if (alive.current) setConnected(!!s?.connected && !!s?.authenticated);
      } catch (err) {
        console.error('Failed to check Twitch:', err);
      }
      if (alive.current) setChecking(false);
    })();
    void loadTts();
    const ttsTimer = setInterval(() => void loadTts(), TTS_REFRESH_MS);
    invoke<boolean>('get_smart_home_chaos_mode_setting', {}).then(
      (v) => { if (alive.current) setLightsChaos(!!v); }, (err) => console.error('Failed to load lights chaos setting:', err));
    invoke<boolean>('get_scene_switch_chaos_mode_setting', {}).then(
      (v) => { if (alive.current) setSceneChaos(!!v); }, (err) => console.error('Failed to load scene chaos setting:', err));
    return () => {
      alive.current = false;
      clearInterval(ttsTimer);
    };
  }, [loadTts]);

  // Connected: the lists, EventSub and their timers.
  useEffect(() => {
    if (!connected) return;
    void loadRedemptions();
    void loadRewards();
    invoke<{ reward_id: string }[]>('get_scene_switch_configs', {}).then(
      (v) => { if (alive.current) setSceneConfigs(Array.isArray(v) ? v : []); },
      (err) => console.error('Failed to load scene switch configs:', err));
    invoke('start_eventsub', {}).catch((err) => console.error('Failed to start EventSub:', err));
    void loadStatus();
    const redemptionTimer = setInterval(() => void loadRedemptions(), REDEMPTION_REFRESH_MS);
    const statusTimer = setInterval(() => void loadStatus(), STATUS_REFRESH_MS);
    const eventSubTimer = setInterval(async () => {
      try {
        const up = await invoke<boolean>('is_eventsub_connected', {});
        if (!up) await invoke('start_eventsub', {});
      } catch (err) {
        console.error('EventSub check failed:', err);
      }
    }, EVENTSUB_CHECK_MS);
    return () => {
      clearInterval(redemptionTimer);
      clearInterval(statusTimer);
      clearInterval(eventSubTimer);
    };
  }, [connected, loadRedemptions, loadRewards, loadStatus]);

  const now = Date.now();
  const pending = redemptions.filter(isPending);
  const history = mergeHistory(sceneStatus?.history ?? [], smartStatus?.history ?? [], ttsHistory);
  const badge = historyBadge(smartStatus, sceneStatus);
  const chips = REWARD_KINDS.filter((k) => rewards.some((r) => sameColor(r.background_color, k.color)));
  const shown = filterRewards(rewards, search, colorFilter, notes);

  const setStatus = async (r: Redemption, status: 'FULFILLED' | 'CANCELED') => {
    try {
      await invoke('update_redemption_status', { rewardId: r.reward_id, redemptionId: r.id, status });
      await loadRedemptions();
    } catch (err) {
      window.alert(`Failed to ${status.toLowerCase()} redemption: ${errorText(err)}`);
    }
  };

  const switchScene = async (r: Redemption) => {
    try {
      const answer = await invoke<string>('process_scene_switch_redemption', {
        redemptionId: r.id, rewardId: r.reward_id, userInput: r.user_input ?? null,
      });
      window.alert(`Switched to scene: ${answer}`);
      await loadRedemptions();
    } catch (err) {
      window.alert(`Failed to switch scene: ${errorText(err)}`);
    }
  };

  const deleteReward = async () => {
    const r = toDelete;
    if (!r) return;
    try {
      await invoke('delete_custom_reward', { rewardId: r.id });
      setNotes(forgetNote(r.id));
      await loadRewards();
    } catch (err) {
      console.error('Failed to delete reward:', err);
    }
    setToDelete(null);
  };

  const queueAction = async (cmd: string, args: Record<string, unknown>) => {
    try {
      await invoke(cmd, args);
    } catch (err) {
      console.error(`Failed to ${cmd}:`, err);
    }
    await loadTts();
  };

  // The back end's reason when it refused the settings, or null once they are stored.
  const saveTts = async (settings: TTSSettings): Promise<string | null> => {
    try {
      await invoke('tts_save_settings', { settings });
      setTts(settings);
      return null;
    } catch (err) {
      console.error('Failed to save TTS settings:', err);
      return errorText(err);
    }
  };

  const setChaos = async (cmd: string, enabled: boolean, set: (v: boolean) => void) => {
    try {
      await invoke(cmd, { enabled });
      set(enabled);
    } catch (err) {
      console.error('Failed to save chaos setting:', err);
    }
  };

  if (checking) {
    return (
      <div className="points-view animate-fade-in">
        <div className="points-loading" data-testid="points-loading">Loading...</div>
      </div>
    );
  }

  if (!connected) {
    return (
      <div className="points-view animate-fade-in">
        <Head line="Manage Twitch channel point rewards" />
        <div className="card points-offline" data-testid="points-not-connected">
          <h2 className="card-header">Twitch Not Connected</h2>
          <p className="points-muted">Connect your Twitch account in Settings to manage channel point rewards.</p>
          <Link className="btn btn-md btn-primary" to="/settings">Go to Settings</Link>
        </div>
      </div>
    );
  }

  const tabs: { id: Tab; label: string; count: number; badge?: number }[] = [
    { id: 'rewards', label: 'Rewards', count: rewards.length },
    { id: 'queue', label: 'Queue', count: pending.length + ttsQueue.length, badge: pending.length },
    { id: 'history', label: 'History', count: history.length, badge },
    { id: 'chaos', label: 'Chaos', count: 0 },
  ];

  const stats = [
    { label: 'Active Rewards', value: rewards.filter((r) => r.is_enabled).length, icon: Gift, color: '#9146FF' },
    { label: 'Pending', value: pending.length, icon: Clock, color: '#f59e0b' },
    { label: 'This Week', value: weekCount(history, now), icon: CalendarDays, color: '#22c55e' },
    { label: 'TTS Queue', value: ttsQueue.length, icon: Volume2, color: '#0EA5E9' },
  ];

  return (
    <div className="points-view animate-fade-in">
      <Head line="Manage rewards and redemption queue" right={tab === 'rewards' && (
        <Button icon={<Plus size={16} />} onClick={() => setWizardOpen(true)}>New Reward</Button>
      )} />

      <div className="points-stats">
        {stats.map((s) => (
          <div key={s.label} className="card stat-card" data-testid="points-stat">
            <div className="stat-icon" style={{ color: s.color }}><s.icon size={20} /></div>
            <div>
              <div className="stat-figure">{s.value}</div>
              <div className="stat-caption">{s.label}</div>
            </div>
          </div>
        ))}
      </div>

      <div className="points-tabs" role="tablist">
        {tabs.map((t) => (
          <button key={t.id} type="button" role="tab" aria-selected={tab === t.id} data-tab={t.id}
            className={tab === t.id ? 'points-tab active' : 'points-tab'} onClick={() => setTab(t.id)}>
            {t.label}
            {t.badge ? <span className="points-badge" data-testid="tab-badge">{t.badge}</span>
              : <span className="points-count" data-testid="tab-count">{t.count}</span>}
          </button>
        ))}
      </div>

      {tab === 'rewards' && (
        <div className="card" data-testid="rewards-tab">
          <div className="points-filters">
            <div className="input-field-wrap points-search">
              <span className="input-icon"><Search size={14} /></span>
              <input className="input input-with-icon" placeholder="Search rewards..." value={search} onChange={(e) => setSearch(e.target.value)} />
            </div>
            <div className="points-chips" data-testid="kind-chips">
              <button type="button" className={colorFilter === null ? 'points-chip active' : 'points-chip'} onClick={() => setColorFilter(null)}>All</button>
              {chips.map((k) => (
                <button key={k.id} type="button" className={sameColor(colorFilter, k.color) ? 'points-chip active' : 'points-chip'}
                  onClick={() => setColorFilter(k.color)}>
                  <span className="points-dot" style={{ background: k.color }} />{k.label}
                </button>
              ))}
            </div>
          </div>
          {shown.length === 0 ? (
            <p className="empty-text">No rewards found</p>
          ) : (
            <div className="points-list">
              {shown.map((r) => {
                const color = r.background_color || 'var(--color-text-muted)';
                return (
                  <div key={r.id} data-reward={r.id} data-testid="reward-row"
                    className={['points-reward', r.is_enabled ? '' : 'disabled', selected === r.id ? 'selected' : ''].filter(Boolean).join(' ')}
                    style={{ borderLeftColor: color }} onClick={() => setSelected((s) => (s === r.id ? null : r.id))}>
                    <span className="points-reward-icon" style={{ color, background: `${r.background_color || '#71717a'}22` }}><Gift size={16} /></span>
                    <div className="points-reward-main">
                      <div className="points-row-title">{r.title}</div>
                      {r.description && <div className="points-muted">{r.description}</div>}
                      {notes[r.id] && <div className="points-note">{notes[r.id]}</div>}
                    </div>
                    <div className="points-cost-figure">{r.cost.toLocaleString()}</div>
                    <span className={r.is_enabled ? 'points-state on' : 'points-state'} />
                    <button type="button" className="points-icon-btn" aria-label={`Edit ${r.title}`}
                      onClick={(e) => { e.stopPropagation(); setEditing({ ...r }); }}><Pencil size={14} /></button>
                    <button type="button" className="points-icon-btn danger" aria-label={`Delete ${r.title}`}
                      onClick={(e) => { e.stopPropagation(); setToDelete(r); }}><Trash2 size={14} /></button>
                  </div>
                );
              })}
            </div>
          )}
        </div>
      )}

      {tab === 'queue' && (
        <div className="points-two-col">
          <div className="card" data-testid="pending-card">
            <CardHeaderRow title="Pending Redemptions">
              <span className="badge badge-warning">{pending.length}</span>
            </CardHeaderRow>
            {pending.length === 0 ? <p className="empty-text">No pending redemptions</p> : (
              <div className="points-list">
                {pending.map((r) => {
                  const scene = sceneConfigs.some((c) => c.reward_id === r.reward_id);
                  return (
                    <div key={r.id} className="points-redemption" data-redemption={r.id}>
                      <div className="points-reward-main">
                        <div className="points-row-title">{r.reward_title}</div>
                        <div className="points-muted">{r.user_name} · {ageText(r.redeemed_at, now)}</div>
                        {r.user_input && <div className="points-input">"{r.user_input}"</div>}
                      </div>
                      <div className="points-redemption-cost"><div className="points-cost-figure">{r.reward_cost}</div><div className="points-muted">POINTS</div></div>
                      <div className="row-gap">
                        {scene
                          ? <Button size="sm" variant="success" onClick={() => void switchScene(r)}>Switch Scene</Button>
                          : <Button size="sm" variant="success" onClick={() => void setStatus(r, 'FULFILLED')}>Approve</Button>}
                        <Button size="sm" variant="danger" onClick={() => void setStatus(r, 'CANCELED')}>Reject</Button>
                      </div>
                    </div>
                  );
                })}
              </div>
            )}
          </div>

          <div className="card" data-testid="tts-card">
            <CardHeaderRow title="TTS Queue">
              <div className="row-gap">
                <button type="button" className="points-icon-btn" title="Add test TTS message" aria-label="Add test TTS message"
                  onClick={() => setTestOpen(true)}><TestTube size={14} /> Test</button>
                <button type="button" className="points-icon-btn" title="Settings" aria-label="Settings"
                  onClick={() => { setTtsRefusal(''); setPanel((p) => (p ? null : { ...tts })); }}><Settings size={14} /></button>
              </div>
            </CardHeaderRow>
            {panel && (
              <div className="points-block" data-testid="tts-settings">
                <Switch label="Enabled" checked={panel.enabled} onChange={(v) => setPanel({ ...panel, enabled: v })} />
                <Switch label="Profanity Filter" checked={panel.profanity_filter} onChange={(v) => setPanel({ ...panel, profanity_filter: v })} />
                <Slider label="Voice Rate: " value={[panel.voice_rate]} min={0} max={1} step={0.1}
                  formatValue={(v) => `${Math.round(v * 100)}%`} onValueChange={([v]) => setPanel({ ...panel, voice_rate: v })} />
                <Slider label="Volume: " value={[panel.volume]} min={0} max={1} step={0.1}
                  formatValue={(v) => `${Math.round(v * 100)}%`} onValueChange={([v]) => setPanel({ ...panel, volume: v })} />
                {ttsRefusal && <div className="modal-error" role="alert" data-testid="tts-refused">{ttsRefusal}</div>}
                <Button size="sm" onClick={async () => {
                  const refused = await saveTts(panel);
                  setTtsRefusal(refused ?? '');
                  if (refused === null) setPanel(null);
                }}>Save Settings</Button>
              </div>
            )}
            {ttsQueue.length === 0 ? <p className="empty-text">TTS queue is empty</p> : (
              <div className="points-list">
                {ttsQueue.map((q, i) => (
                  <div key={q.id} className={i === 0 ? 'points-tts first' : 'points-tts'} data-tts={q.id}>
                    <span className="points-pos">#{i + 1}</span>
                    <div className="points-reward-main">
                      <div className="points-row-title">{q.user_name}</div>
                      <div className="points-muted">"{q.text}"</div>
                    </div>
                    {i === 0 && <Button size="sm" icon={<Play size={14} />} onClick={() => void queueAction('tts_process_next', {})}>Play Next</Button>}
                    <button type="button" className="points-icon-btn danger" aria-label={`Remove ${q.id}`}
                      onClick={() => void queueAction('tts_remove_from_queue', { id: q.id })}><X size={14} /></button>
                  </div>
                ))}
              </div>
            )}
          </div>
        </div>
      )}

      {tab === 'history' && (
        <div className="card" data-testid="history-card">
          <CardHeaderRow title="Redemption History">
            <span className="badge">{history.length}</span>
          </CardHeaderRow>
          {history.length === 0 ? <p className="empty-text">No redemption history yet</p> : (
            <div className="points-list">
              {history.map((item) => (
                <div key={item.key} className="points-history" data-history={item.kind}>
                  <div className="points-reward-main"><HistoryLine item={item} /></div>
                  <span className="points-muted mono">{timeOfDay(item.time)}</span>
                </div>
              ))}
            </div>
          )}
        </div>
      )}

      {tab === 'chaos' && (
        <div className="card" data-testid="chaos-card">
          <h2 className="card-header"><Zap size={16} /> Chaos Mode</h2>
          <p className="points-muted">When chaos mode is enabled for a category, new redemptions will immediately interrupt any active redemption instead of waiting in the queue. This creates a fun, chaotic experience where viewers can constantly change things!</p>
          <div className="points-list points-chaos">
            <Switch label="Lights Chaos" description="New light redemptions interrupt active ones immediately" checked={lightsChaos}
              onChange={(v) => void setChaos('set_smart_home_chaos_mode_setting', v, setLightsChaos)} />
            <Switch label="Scene Chaos" description="New scene switches interrupt active ones immediately" checked={sceneChaos}
              onChange={(v) => void setChaos('set_scene_switch_chaos_mode_setting', v, setSceneChaos)} />
            <Switch label="TTS Chaos" description="Multiple TTS messages play at the same time (overlap)" checked={tts.chaos_mode}
              onChange={(v) => void saveTts({ ...tts, chaos_mode: v })} />
          </div>
          <p className="points-note-box"><strong>How it works:</strong> Each category is independent. If someone redeems lights, then TTS, then scene switch, then lights again - only the second lights redemption will interrupt the first one (if Lights Chaos is enabled). TTS and scene switches remain unaffected.</p>
        </div>
      )}

      {editing && <RewardEditDialog reward={editing} tts={tts} onClose={() => setEditing(null)} onSaved={loadRewards} />}
      {toDelete && <DeleteRewardDialog onCancel={() => setToDelete(null)} onDelete={() => void deleteReward()} />}
      {testOpen && (
        <TestTtsDialog message={testMessage} userName={testUser} onMessage={setTestMessage} onUserName={setTestUser}
          onClose={() => setTestOpen(false)} onAdded={loadTts} />
      )}
      {wizardOpen && <NewRewardWizard onClose={() => setWizardOpen(false)} onCreated={loadRewards} />}
    </div>
  );
}
