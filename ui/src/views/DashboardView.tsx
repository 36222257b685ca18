import { useCallback, useEffect, useState } from 'react';
import { DismissibleMessage } from '../shared/DismissibleMessage';
import { Clock, Edit3, Search, Users } from 'lucide-react';
import { emit, errorText, invoke } from '../shell/bridge';
import { useOBSStore } from '../shell/obsStore';
import { fetchTwitchConnected } from '../shell/twitchStatus';
import { Button, Input } from '../shell/controls';
import {
  NO_UPTIME, buildChannelUpdate, formatUptime, sceneGridColumns, shouldSearchCategories,
} from './dashboardLogic';
import { ViewHeader } from '../shared/ViewHeader';
import { CardHeaderRow } from '../shared/CardHeaderRow';

interface ObsScene { id?: string; name: string; is_active: boolean }
interface Category { id: string; name: string }
interface ChannelInfo { title: string; game_id: string; game_name: string; tags: string[] }
interface StreamInfo { is_live?: boolean; viewer_count?: number; started_at?: string | null }

export const TWITCH_CHECK_MS = 30000;
export const STREAM_INFO_MS = 60000;

const EMPTY_CHANNEL: ChannelInfo = { title: '', game_id: '', game_name: '', tags: [] };

// Start-up is measured up to the first frame painted with the Dashboard in it
// (make bench): a callback of the frame after it runs once that one is shown.
export const DASHBOARD_PAINTED = 'dashboard-painted';
let paintReported = false;
function reportFirstPaint() {
  if (paintReported || typeof requestAnimationFrame !== 'function') return;
  paintReported = true;
  requestAnimationFrame(() => requestAnimationFrame(() => {
    emit(DASHBOARD_PAINTED).catch(() => {});
  }));
}

export function DashboardView() {
  const obsConnected = useOBSStore((s) => s.connected);
  const isStreaming = useOBSStore((s) => s.isStreaming);
  const streamFailure = useOBSStore((s) => s.streamFailure);
  const recordFailure = useOBSStore((s) => s.recordFailure);
  const replayFailure = useOBSStore((s) => s.replayFailure);
  const [scenes, setScenes] = useState<ObsScene[]>([]);
  const [twitch, setTwitch] = useState(false);
  const [live, setLive] = useState(false);
  const [viewers, setViewers] = useState(0);
  const [startTime, setStartTime] = useState<number | null>(null);
  const [uptime, setUptime] = useState(NO_UPTIME);
  const [channel, setChannel] = useState<ChannelInfo>(EMPTY_CHANNEL);
  const [editing, setEditing] = useState(false);
  const [titleField, setTitleField] = useState('');
  const [query, setQuery] = useState('');
  const [tagsField, setTagsField] = useState('');
  const [results, setResults] = useState<Category[]>([]);
  const [selected, setSelected] = useState<Category | null>(null);
  const [showResults, setShowResults] = useState(false);
  const [saving, setSaving] = useState(false);

  useEffect(reportFirstPaint, []);

  useEffect(() => {
    let alive = true;
    const check = async () => {
      try {
        const connected = await fetchTwitchConnected();
        if (alive) setTwitch(connected);
      } catch (err) {
        console.error('Failed to get Twitch status:', err);
      }
    };
    (async () => {
      try {
        await invoke('restore_twitch', {});
      } catch (err) {
        console.error('Failed to restore Twitch:', err);
      }
      await check();
    })();
    const timer = setInterval(() => void check(), TWITCH_CHECK_MS);
    return () => { alive = false; clearInterval(timer); };
  }, []);

  const loadChannel = useCallback(async () => {
    try {
      const c = await invoke<Partial<ChannelInfo> | null>('get_channel_info', {});
      setChannel({
        title: c?.title ?? '', game_id: c?.game_id ?? '', game_name: c?.game_name ?? '',
        tags: Array.isArray(c?.tags) ? c!.tags! : [],
      });
    } catch (err) {
      console.error('Failed to get channel info:', err);
    }
  }, []);

  useEffect(() => {
    if (!twitch) return;
    let alive = true;
    const read = async () => {
      try {
        const s = await invoke<StreamInfo>('get_stream_info', {});
        if (!alive) return;
        const isLive = !!s?.is_live;
        setLive(isLive);
        setViewers(s?.viewer_count ?? 0);
        if (isLive && s?.started_at) {
          const t = Date.parse(s.started_at);
          if (Number.isFinite(t)) setStartTime(t);
        }
      } catch (err) {
        console.error('Failed to get stream info:', err);
      }
    };
    void read();
    void loadChannel();
    const timer = setInterval(() => void read(), STREAM_INFO_MS);
    return () => { alive = false; clearInterval(timer); };
  }, [twitch, loadChannel]);

  const loadScenes = useCallback(async () => {
    try {
      const list = await invoke<ObsScene[]>('get_scenes', {});
      setScenes(Array.isArray(list) ? list : []);
    } catch (err) {
      console.error('Failed to fetch scenes:', err);
    }
  }, []);

  useEffect(() => {
    if (obsConnected) void loadScenes();
    else setScenes([]);
  }, [obsConnected, loadScenes]);

  useEffect(() => {
    if (!live || startTime === null) {
      setUptime(NO_UPTIME);
      return;
    }
    const tick = () => setUptime(formatUptime((Date.now() - startTime) / 1000));
    tick();
    const timer = setInterval(tick, 1000);
    return () => clearInterval(timer);
  }, [live, startTime]);

  const startEdit = () => {
    setTitleField(channel.title);
    setQuery(channel.game_name);
    setSelected(channel.game_id ? { id: channel.game_id, name: channel.game_name } : null);
    setTagsField(channel.tags.join(', '));
    setEditing(true);
  };

  const closeResults = () => { setResults([]); setShowResults(false); };

  const onQuery = async (text: string) => {
    setQuery(text);
    if (!shouldSearchCategories(text)) {
      closeResults();
      return;
    }
    try {
      const list = await invoke<Category[]>('search_categories', { query: text });
      const found = Array.isArray(list) ? list : [];
      setResults(found);
      setShowResults(found.length > 0);
    } catch (err) {
      console.error('Failed to search categories:', err);
    }
  };

  const choose = (c: Category) => {
    setSelected(c);
    setQuery(c.name);
    setShowResults(false);
  };

  const save = async () => {
    setSaving(true);
    try {
      await invoke('update_channel_info', { ...buildChannelUpdate(titleField, selected?.id ?? null, tagsField, channel.tags) });
      await loadChannel();
      setEditing(false);
      closeResults();
    } catch (err) {
      window.alert(`Failed to save: ${errorText(err)}`);
    } finally {
      setSaving(false);
    }
  };

  const switchScene = async (name: string) => {
    if (!obsConnected) return;
    try {
      await invoke('switch_scene', { sceneName: name });
      await loadScenes();
    } catch (err) {
      console.error('Failed to switch scene:', err);
    }
  };

  return (
    <div className="dashboard animate-fade-in">
      <ViewHeader title="Dashboard" subtitle="Your stream at a glance" />

      <div className="stat-cards">
        <div className="card stat-card" data-testid="viewer-card">
          <div className="stat-icon" style={{ color: twitch ? 'var(--color-accent)' : 'var(--color-text-tertiary)' }}>
            <Users size={20} />
          </div>
          <div>
            <div className="stat-figure">{twitch ? viewers.toLocaleString() : '--'}</div>
            <div className="stat-caption">{twitch ? 'Current Viewers' : 'Connect Twitch'}</div>
          </div>
        </div>
        <div className="card stat-card" data-testid="uptime-card">
          <div className="stat-icon" style={{ color: isStreaming ? 'var(--color-success)' : 'var(--color-text-tertiary)' }}>
            <Clock size={20} />
          </div>
          <div>
            <div className="stat-figure">{uptime}</div>
            <div className="stat-caption">{isStreaming ? 'Live Now' : 'Not Streaming'}</div>
          </div>
        </div>
      </div>
      {streamFailure && <DismissibleMessage className="card stream-failure" testId="stream-failure" text={streamFailure}
        onDismiss={() => useOBSStore.getState().setStreamFailure(null)} />}
      {recordFailure && <DismissibleMessage className="card stream-failure" testId="record-failure" text={recordFailure}
        onDismiss={() => useOBSStore.getState().setOutputFailure('record', null)} />}
      {replayFailure && <DismissibleMessage className="card stream-failure" testId="replay-failure" text={replayFailure}
        onDismiss={() => useOBSStore.getState().setOutputFailure('replay_buffer', null)} />}

      {twitch && (
        <div className="card" data-testid="stream-info">
          <CardHeaderRow title="Stream Info" as="div">
            {editing ? (
              <div className="row-gap">
                <Button variant="ghost" size="sm" onClick={() => { setEditing(false); closeResults(); }}>Cancel</Button>
                <Button size="sm" onClick={() => void save()} disabled={saving}>{saving ? 'Saving...' : 'Save'}</Button>
              </div>
            ) : (
              <Button variant="secondary" size="sm" icon={<Edit3 size={14} />} onClick={startEdit}>Edit</Button>
            )}
          </CardHeaderRow>
          {editing ? (
            <div className="stream-editor">
              <Input label="Stream Title" placeholder="Enter stream title..." value={titleField} onChange={(e) => setTitleField(e.target.value)} />
              <div className="category-field">
                <Input
                  label="Category" icon={<Search size={16} />} placeholder="Search category..." value={query}
                  onChange={(e) => void onQuery(e.target.value)}
                  onFocus={() => { if (results.length > 0) setShowResults(true); }}
                />
                {showResults && (
                  <div className="category-results" role="listbox">
                    {results.map((c) => (
                      <button type="button" key={c.id} className="category-row" onClick={() => choose(c)}>{c.name}</button>
                    ))}
                  </div>
                )}
              </div>
              <Input
                label="Tags (comma separated)" placeholder="english, coding, creative..." value={tagsField}
                onChange={(e) => setTagsField(e.target.value)} hint="Max 10 tags, 25 characters each"
              />
            </div>
          ) : (
            <div className="stream-fields">
              <div className="field"><div className="field-label">Title</div><div className="field-value" data-field="title">{channel.title || 'Not set'}</div></div>
              <div className="field"><div className="field-label">Category</div><div className="field-value" data-field="category">{channel.game_name || 'Not set'}</div></div>
              <div className="field">
                <div className="field-label">Tags</div>
                <div className="field-value tags" data-field="tags">
                  {channel.tags.length > 0 ? channel.tags.map((t) => <span key={t} className="tag-chip">{t}</span>) : 'No tags'}
                </div>
              </div>
            </div>
          )}
        </div>
      )}

      <div className="card" data-testid="quick-scenes">
        <CardHeaderRow title="Quick Scenes" as="div">
          {!obsConnected && <span className="warning-text">Connect OBS in Settings</span>}
        </CardHeaderRow>
        {scenes.length > 0 ? (
          <div className="scene-grid" style={{ gridTemplateColumns: `repeat(${sceneGridColumns(scenes.length)}, 1fr)` }}>
            {scenes.map((s) => (
              <button type="button" key={s.name} className={s.is_active ? 'scene-btn active' : 'scene-btn'} onClick={() => void switchScene(s.name)}>
                {s.name}
              </button>
            ))}
          </div>
        ) : (
          <p className="empty-text">{obsConnected ? 'No scenes found' : 'Connect to OBS to see scenes'}</p>
        )}
      </div>
    </div>
  );
}
