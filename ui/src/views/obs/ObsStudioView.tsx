import { useCallback, useEffect, useRef, useState } from 'react';
import type { PointerEvent as ReactPointerEvent } from 'react';
import { useNavigate } from 'react-router';
import { Info, RefreshCw, Video } from 'lucide-react';
import { errorText, invoke } from '../../shell/bridge';
import { streamFailureMark, useOBSStore } from '../../shell/obsStore';
import { useAppSettingsStore } from '../../shell/settingsStore';
import { Button } from '../../shell/controls';
import { useLatestPerKey } from '../../shared/latestOnly';
import {
  SEGMENTS, TYPE_COLORS, channelLabel, channelShown, channelType, clipFileName, dbBadge, diagnosticsLines,
  faderVolume, frameRate, meterReading, parseGain, recommendedBitrate, resolutionText, segmentColor, segmentLit,
  clipSaveFailure, timecode, volumeToGain,
} from './obsLogic';
import type { ChannelType, Diagnostics, VideoSettings } from './obsLogic';
import { ViewHeader } from '../../shared/ViewHeader';
import './obs.css';
import { CardHeaderRow } from '../../shared/CardHeaderRow';
import { DismissibleMessage } from '../../shared/DismissibleMessage';

interface ObsScene { id?: string; name: string; is_active: boolean }
interface Channel { name: string; volume: number; gain: number; muted: boolean; type: ChannelType; level: number; dbValue: number | null }
interface StreamStatus { is_streaming: boolean; is_recording: boolean; stream_timecode?: string; record_timecode?: string }

export const RELOAD_MS = 15000;
export const LEVELS_MS = 250;
export const AFTER_TOGGLE_MS = 1000;
const FADER_HEIGHT = 180;

export function ObsStudioView() {
  const navigate = useNavigate();
  const connected = useOBSStore((s) => s.connected);
  const isStreaming = useOBSStore((s) => s.isStreaming);
  const isRecording = useOBSStore((s) => s.isRecording);
  const streamFailure = useOBSStore((s) => s.streamFailure);
  const recordFailure = useOBSStore((s) => s.recordFailure);
  const replayFailure = useOBSStore((s) => s.replayFailure);
  const autoStart = useAppSettingsStore((s) => s.autoStartReplayBuffer);
  const [scenes, setScenes] = useState<ObsScene[]>([]);
  const [current, setCurrent] = useState('');
  const [channels, setChannels] = useState<Channel[]>([]);
  const [status, setStatus] = useState<StreamStatus | null>(null);
  const [video, setVideo] = useState<VideoSettings | null>(null);
  const [loading, setLoading] = useState(false);
  const [filter, setFilter] = useState<string | null>(null);
  const filterSet = useRef(false);
  const [items, setItems] = useState<Record<string, string[]>>({});
  // OBS's own word, whichever client started or stopped it (the back end forwards its state events).
  const replay = useOBSStore((s) => s.isReplayBuffer);
  const setReplay = useOBSStore((s) => s.setReplayBufferStatus);
  const [replayError, setReplayError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [savedClip, setSavedClip] = useState<string | null>(null);
  const [clipping, setClipping] = useState(false);
  const [clipMsg, setClipMsg] = useState<string | null>(null);
  const [streamError, setStreamError] = useState<string | null>(null);
  // A stream seen live, however it was started, ends the word that going live failed.
  useEffect(() => { if (isStreaming) setStreamError(null); }, [isStreaming]);
  const [recordError, setRecordError] = useState<string | null>(null);
  useEffect(() => { if (isRecording) setRecordError(null); }, [isRecording]);
  const [editing, setEditing] = useState<string | null>(null);
  const [gainText, setGainText] = useState('');
  const [popup, setPopup] = useState<'fps' | 'bitrate' | null>(null);
  const currentRef = useRef('');
  currentRef.current = current;
  const replayRef = useRef(false);
  replayRef.current = replay;
  const alive = useRef(true);
  useEffect(() => { alive.current = true; return () => { alive.current = false; }; }, []);

  const load = useCallback(async () => {
    if (!useOBSStore.getState().connected) return;
    setLoading(true);
    try {
      const list = await invoke<ObsScene[]>('get_scenes', {});
      const sc = Array.isArray(list) ? list : [];
      if (!alive.current) return;
      setScenes(sc);
      const active = sc.find((s) => s.is_active);
      if (active) {
        setCurrent(active.name);
        if (!filterSet.current) { filterSet.current = true; setFilter(active.name); }
      } else if (!currentRef.current && sc.length > 0) {
        setCurrent(sc[0].name);
      }
      const names = await invoke<string[]>('get_inputs', {});
      const next: Channel[] = [];
      for (const name of Array.isArray(names) ? names : []) {
        try {
          const v = await invoke<{ volume: number; volume_db: number }>('get_input_volume', { inputName: name });
          const muted = await invoke<boolean>('get_input_mute', { inputName: name });
          next.push({ name, volume: v.volume, gain: Math.round(v.volume_db), muted: !!muted, type: channelType(name), level: 0, dbValue: null });
        } catch {
          // left out until the next load
        }
      }
      if (!alive.current) return;
      setChannels((old) => next.map((c) => {
        const o = old.find((x) => x.name === c.name);
        return o ? { ...c, level: o.level, dbValue: o.dbValue } : c;
      }));
      const asked = streamFailureMark();
      const st = await invoke<StreamStatus>('get_stream_status', {});
      if (!alive.current) return;
      setStatus(st);
      useOBSStore.getState().setStreamingStatus(!!st?.is_streaming, asked);
      useOBSStore.getState().setRecordingStatus(!!st?.is_recording, asked);
      const out = await invoke<VideoSettings>('get_output_settings', {});
      if (alive.current) setVideo(out);
    } catch (err) {
      console.error('Failed to load OBS data:', err);
    } finally {
      if (alive.current) setLoading(false);
    }
  }, []);

  const loadRef = useRef(load);
  loadRef.current = load;
  const reloadSoon = useCallback(() => { setTimeout(() => { if (alive.current) void loadRef.current(); }, AFTER_TOGGLE_MS); }, []);

  useEffect(() => {
    if (!connected) return;
    void load();
  }, [connected, current, load]);

  useEffect(() => {
    if (!connected) return;
    const t = setInterval(() => void loadRef.current(), RELOAD_MS);
    return () => clearInterval(t);
  }, [connected]);

  const hasChannels = channels.length > 0;
  useEffect(() => {
    if (!connected || !hasChannels) return;
    const t = setInterval(async () => {
      try {
        const levels = await invoke<Record<string, number>>('get_audio_levels', {});
        if (!alive.current) return;
        setChannels((chs) => chs.map((c) => ({ ...c, ...meterReading(Number(levels?.[c.name] ?? 0) || 0, c.muted) })));
      } catch {
        // the next reading will do
      }
    }, LEVELS_MS);
    return () => clearInterval(t);
  }, [connected, hasChannels]);

  useEffect(() => {
    if (!connected) return;
    invoke<{ active: boolean }>('get_replay_buffer_status', {})
      .then((s) => { if (alive.current) setReplay(!!s?.active); }, () => {});
    if (autoStart) {
      (async () => {
        try {
          const s = await invoke<{ active: boolean }>('get_replay_buffer_status', {});
          if (!s?.active) {
            await invoke('start_replay_buffer', {});
            if (alive.current) setReplay(true);
            console.log('[ReplayBuffer] Auto-started on OBS connect');
          }
        } catch (err) {
          console.log('[ReplayBuffer] Could not auto-start on connect:', err);
        }
      })();
    }
  }, [connected, autoStart]);

  useEffect(() => {
    if (!connected || !filter || filter === 'All' || filter in items) return;
    invoke<string[]>('get_scene_items', { sceneName: filter }).then(
      (list) => { if (alive.current) setItems((m) => ({ ...m, [filter]: Array.isArray(list) ? list : [] })); },
      (err) => console.error('Failed to get scene items:', err),
    );
  }, [connected, filter, items]);

  const toggleStream = async () => {
    const wasStreaming = useOBSStore.getState().isStreaming;
    setStreamError(null);
    useOBSStore.getState().setStreamFailure(null);
    try {
      await invoke('toggle_stream', {});
      useOBSStore.getState().setStreamingStatus(!wasStreaming);
      if (!wasStreaming && !replayRef.current) {
        try {
          await invoke('start_replay_buffer', {});
          if (alive.current) setReplay(true);
          console.log('[ReplayBuffer] Auto-started with stream');
        } catch (err) {
          console.log('[ReplayBuffer] Could not auto-start:', err);
        }
      }
      reloadSoon();
    } catch (err) {
      console.error('Failed to toggle stream:', err);
      // OBS's own reason, such as a missing stream server, in front of the streamer.
      if (alive.current) setStreamError(`${wasStreaming ? 'Could not stop the stream' : 'Could not go live'}: ${errorText(err)}`);
    }
  };

  const toggleRecording = async () => {
    const was = useOBSStore.getState().isRecording;
    setRecordError(null);
    try {
      await invoke('toggle_recording', {});
      useOBSStore.getState().setRecordingStatus(!was);
      reloadSoon();
    } catch (err) {
      console.error('Failed to toggle recording:', err);
      // OBS's own reason in front of the streamer, as for the stream.
      if (alive.current) setRecordError(`Could not ${was ? 'stop' : 'start'} the recording: ${errorText(err)}`);
    }
  };

  const toggleReplay = async () => {
    const was = replayRef.current;
    setReplayError(null);
    try {
      const on = await invoke<boolean>('toggle_replay_buffer', {});
      setReplay(!!on);
    } catch (err) {
      console.error('Failed to toggle replay buffer:', err);
      if (alive.current) setReplayError(`Could not ${was ? 'stop' : 'start'} the replay buffer: ${errorText(err)}`);
    }
  };

  const saveReplay = async () => {
    setSaving(true);
    setReplayError(null);
    try {
      const r = await invoke<{ success: boolean; saved_path?: string | null }>('save_replay_buffer', {});
      if (r?.success && r.saved_path) {
        setSavedClip(`Clip saved: ${clipFileName(r.saved_path)}`);
        setTimeout(() => { if (alive.current) setSavedClip(null); }, 5000);
      }
    } catch (err) {
      const failure = clipSaveFailure(errorText(err));
      if (failure.bufferStopped) setReplay(false);
      if (alive.current) setReplayError(failure.text);
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  const showClipMsg = (msg: string, ms: number) => {
    setClipMsg(msg);
    setTimeout(() => { if (alive.current) setClipMsg(null); }, ms);
  };

  const twitchClip = async () => {
    setClipping(true);
    try {
      const r = await invoke<{ success: boolean; edit_url?: string | null; error?: string | null }>('create_twitch_clip', {});
      if (r?.success && r.edit_url) {
        showClipMsg('✓ Clip created! Editor opened in browser.', 10000);
        invoke('open_url', { url: r.edit_url }).catch((err) => console.error('Failed to open clip editor:', err));
      } else {
        showClipMsg(`❌ ${r?.error || 'Failed to create clip'}`, 5000);
      }
    } catch (err) {
      showClipMsg(`❌ ${errorText(err)}`, 5000);
    } finally {
      if (alive.current) setClipping(false);
    }
  };

  const restartCapture = async () => {
    try {
      const d = await invoke<Diagnostics>('get_obs_diagnostics', {});
      for (const line of diagnosticsLines(d)) console.log(line);
      await invoke('restart_display_capture', {});
      console.log('✅ Display capture restarted');
    } catch (err) {
      console.error('Failed to restart display capture:', err);
    }
  };

  const switchScene = async (name: string) => {
    try {
      await invoke('switch_scene', { sceneName: name });
      setCurrent(name);
    } catch (err) {
      console.error('Failed to switch scene:', err);
    }
  };

  const patch = (name: string, p: Partial<Channel>) => setChannels((chs) => chs.map((c) => (c.name === name ? { ...c, ...p } : c)));

  const setVolume = async (name: string, volume: number) => {
    try {
      await invoke('set_input_volume', { inputName: name, volume });
      patch(name, { volume, gain: volumeToGain(volume) });
    } catch (err) {
      console.error('Failed to set volume:', err);
    }
  };

  // A drag sends on every move: one request per fader, the newest value next.
  const sendVolume = useLatestPerKey<number>(setVolume);

  const editingRef = useRef<string | null>(null);
  editingRef.current = editing;
  const commitGain = async (name: string) => {
    if (editingRef.current !== name) return;
    const db = parseGain(gainText);
    editingRef.current = null;
    if (db === null) { setEditing(null); return; }
    try {
      await invoke('set_input_volume_db', { inputName: name, volumeDb: db });
      patch(name, { gain: Math.round(db) });
      setEditing(null);
    } catch (err) {
      editingRef.current = name;
      console.error('Failed to set volume dB:', err);
    }
  };

  const toggleMute = async (c: Channel) => {
    try {
      await invoke('set_input_mute', { inputName: c.name, muted: !c.muted });
      patch(c.name, { muted: !c.muted });
    } catch (err) {
      console.error('Failed to toggle mute:', err);
    }
  };

  const startFader = (c: Channel, e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || c.muted) return;
    e.preventDefault();
    const strip = e.currentTarget.getBoundingClientRect();
    const send = (y: number) => sendVolume(c.name, faderVolume(y - strip.top, strip.height));
    send(e.clientY);
    const move = (ev: PointerEvent) => send(ev.clientY);
    const up = () => { window.removeEventListener('pointermove', move); window.removeEventListener('pointerup', up); };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const rowRef = useRef<HTMLDivElement>(null);
  const [grabbing, setGrabbing] = useState(false);
  useEffect(() => {
    const row = rowRef.current;
    if (!row) return;
    // A passive React wheel handler cannot stop the page scrolling.
    const wheel = (e: WheelEvent) => { e.preventDefault(); row.scrollLeft += e.deltaY; };
    row.addEventListener('wheel', wheel, { passive: false });
    return () => row.removeEventListener('wheel', wheel);
  });
  const startPan = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 1 || !rowRef.current) return;
    e.preventDefault();
    const row = rowRef.current;
    const x0 = e.clientX;
    const left0 = row.scrollLeft;
    setGrabbing(true);
    const move = (ev: PointerEvent) => { row.scrollLeft = left0 - (ev.clientX - x0) * 1.5; };
    const up = () => { setGrabbing(false); window.removeEventListener('pointermove', move); window.removeEventListener('pointerup', up); };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const fps = frameRate(video);
  const shown = channels.filter((c) => channelShown(c.type, c.name, filter, filter ? items[filter] : undefined));

  return (
    <div className="obs-view animate-fade-in">
      <ViewHeader className="obs-head" icon={<Video size={22} />} title="OBS Studio" subtitle="Control your streaming software">
        <div className="row-gap">
          <span className={connected ? 'badge badge-success' : 'badge'} data-testid="obs-badge">{connected ? 'Connected' : 'Disconnected'}</span>
          <Button variant="secondary" size="sm" disabled={loading || !connected} onClick={() => void load()}
            icon={<RefreshCw size={14} className={loading ? 'animate-spin' : ''} />}>Refresh</Button>
        </div>
      </ViewHeader>

      {!connected ? (
        <div className="card obs-not-connected" data-testid="obs-not-connected">
          <h2 className="card-header">OBS Not Connected</h2>
          <p className="empty-text">Connect to OBS WebSocket in Settings to control your stream.</p>
          <Button onClick={() => navigate('/settings')}>Go to Settings</Button>
        </div>
      ) : (
        <>
          <div className="obs-top">
            <div className="card" data-testid="stream-controls">
              <h2 className="card-header">Stream Controls</h2>
              <div className="obs-big-buttons">
                <Button size="lg" variant={isStreaming ? 'danger' : 'primary'} onClick={() => void toggleStream()}>{isStreaming ? 'Stop Stream' : 'Go Live'}</Button>
                <Button size="lg" variant={isRecording ? 'danger' : 'secondary'} onClick={() => void toggleRecording()}>{isRecording ? 'Stop Rec' : 'Record'}</Button>
              </div>
              {(streamError ?? streamFailure) && <DismissibleMessage className="obs-clip-msg error" testId="stream-error" text={(streamError ?? streamFailure)!}
                onDismiss={() => { setStreamError(null); useOBSStore.getState().setStreamFailure(null); }} />}
              {(recordError ?? recordFailure) && <DismissibleMessage className="obs-clip-msg error" testId="record-error" text={(recordError ?? recordFailure)!}
                onDismiss={() => { setRecordError(null); useOBSStore.getState().setOutputFailure('record', null); }} />}
              <div className="obs-strip">
                <div>
                  <div className="obs-strip-title">Display Capture Frozen?</div>
                  <div className="obs-hint">Restarts screen capture sources in current scene</div>
                </div>
                <Button size="sm" variant="secondary" onClick={() => void restartCapture()}>⟳ Restart Capture</Button>
              </div>
              <div className="obs-replay" data-testid="replay-box">
                <div className="obs-replay-head">
                  <span className="obs-strip-title">Replay Buffer</span>
                  <span className={replay ? 'badge badge-success' : 'badge'}>{replay ? 'Recording' : 'Off'}</span>
                  <span className="tooltip-trigger obs-info"><Info size={13} /><span className="tooltip-text">Duration set in OBS: Settings → Output → Replay Buffer</span></span>
                  <Button size="sm" variant="secondary" className="obs-replay-toggle" onClick={() => void toggleReplay()}>{replay ? 'Stop' : 'Start'}</Button>
                </div>
                <p className="obs-hint">{replay ? '✓ Continuously saving. Hit "Local" below to save a clip!' : 'Enable to save clips retroactively from OBS.'}</p>
                <div className="obs-clip-box">
                  <div className="obs-strip-title">Create Clip</div>
                  <div className="obs-clip-buttons">
                    <button type="button" className={replay ? 'obs-clip-btn' : 'obs-clip-btn dim'} disabled={!replay || saving}
                      title={replay ? 'Save last few minutes from OBS' : 'Enable Replay Buffer first'} onClick={() => void saveReplay()}>
                      <span className="obs-clip-main">{saving ? 'Saving...' : 'Local'}</span>
                      <span className="obs-clip-sub">{replay ? 'OBS Buffer' : 'Buffer Off'}</span>
                    </button>
                    <button type="button" className="obs-clip-btn twitch" disabled={clipping} title="Create a 30-second clip on Twitch" onClick={() => void twitchClip()}>
                      <span className="obs-clip-main">{clipping ? 'Creating...' : 'Twitch'}</span>
                      <span className="obs-clip-sub">~30 seconds</span>
                    </button>
                  </div>
                  {savedClip && <p className="obs-saved" data-testid="saved-clip">✓ {savedClip}</p>}
                  {(replayError ?? replayFailure) && <DismissibleMessage className="obs-clip-msg error" testId="replay-error" text={(replayError ?? replayFailure)!}
                    onDismiss={() => { setReplayError(null); useOBSStore.getState().setOutputFailure('replay_buffer', null); }} />}
                  {clipMsg && <p className={clipMsg.startsWith('❌') ? 'obs-clip-msg error' : 'obs-clip-msg'} data-testid="clip-msg">{clipMsg}</p>}
                </div>
              </div>
              {(isStreaming || isRecording) && status && (
                <div className="obs-timecodes" data-testid="timecodes">
                  {isStreaming && status.stream_timecode && (
                    <div className="obs-tc live"><span className="obs-live-dot animate-pulse" />LIVE <span className="mono">{timecode(status.stream_timecode)}</span></div>
                  )}
                  {isRecording && (
                    <div className={isStreaming && status.stream_timecode ? 'obs-tc rec small' : 'obs-tc rec'}>REC <span className="mono">{timecode(status.record_timecode)}</span></div>
                  )}
                </div>
              )}
            </div>

            <div className="card" data-testid="stream-settings">
              <h2 className="card-header">Stream Settings</h2>
              <div className="obs-settings-grid">
                <div className="obs-stat">
                  <div className="field-label">Resolution</div>
                  <div className="obs-stat-value" data-testid="resolution">{resolutionText(video)}</div>
                </div>
                <div className="obs-stat">
                  <div className="field-label">FPS
                    <span className="obs-info-mark" data-testid="fps-info" onMouseEnter={() => setPopup('fps')} onMouseLeave={() => setPopup(null)}><Info size={12} />
                      {popup === 'fps' && (
                        <div className="obs-popup" data-testid="fps-popup">
                          <div><b>30 FPS</b> - Standard, lower CPU usage</div>
                          <div><b>60 FPS</b> - Smoother, ideal for games</div>
                          <div className="obs-hint">Higher FPS = more bandwidth &amp; CPU</div>
                        </div>
                      )}
                    </span>
                  </div>
                  <div className="obs-stat-value" data-testid="fps">{fps}</div>
                </div>
              </div>
              <div className="obs-recommend" data-testid="recommendation">
                Recommended: {recommendedBitrate(video)}
                <span className="obs-info-mark" data-testid="bitrate-info" onMouseEnter={() => setPopup('bitrate')} onMouseLeave={() => setPopup(null)}><Info size={12} />
                  {popup === 'bitrate' && (
                    <div className="obs-popup wide" data-testid="bitrate-popup">
                      <div className="obs-popup-title">What is bitrate?</div>
                      <p>Bitrate controls your stream quality. Higher = better quality but needs faster internet. Set this in OBS under Settings → Output.</p>
                      <div className="obs-popup-title">Recommended settings:</div>
                      <div><b>720p 30fps:</b> 3000-4000 Kbps</div>
                      <div><b>720p 60fps:</b> 4000-5000 Kbps</div>
                      <div><b>1080p 30fps:</b> 4500-6000 Kbps</div>
                      <div><b>1080p 60fps:</b> 6000-8000 Kbps</div>
                      <div className="obs-popup-title">Platform limits:</div>
                      <div><b>Twitch:</b> 6000 Kbps max (8000 for Partners)</div>
                      <div><b>YouTube:</b> 51000 Kbps max</div>
                      <p className="obs-hint">Tip: Your upload speed should be ~1.5x your bitrate for a stable stream.</p>
                    </div>
                  )}
                </span>
              </div>
            </div>
          </div>

          <div className="card" data-testid="obs-scenes">
            <h2 className="card-header">Scenes ({scenes.length})</h2>
            <div className="obs-scene-grid">
              {scenes.map((s) => (
                <button key={s.id ?? s.name} type="button" className={s.name === current ? 'scene-btn obs-scene current' : 'scene-btn obs-scene'} onClick={() => void switchScene(s.name)}>
                  {s.name}{s.name === current && <span className="badge badge-live obs-scene-badge">Live</span>}
                </button>
              ))}
            </div>
          </div>

          <div className="card" data-testid="mixer">
            <CardHeaderRow title={<>Audio Mixer{filter ? ` — ${filter}` : ''}</>} className="obs-mixer-title">
              <div className="obs-legend">Target: <span style={{ color: TYPE_COLORS.mic }}>Mic -5dB</span> <span style={{ color: TYPE_COLORS.desktop }}>Audio -15dB</span></div>
            </CardHeaderRow>
            <div className="obs-filter-bar" data-testid="mixer-filter">
              <span className="field-label">Filter</span>
              {['All', ...scenes.map((s) => s.name)].map((n, i) => (
                <button key={`${i}-${n}`} type="button" className={filter === n ? 'obs-filter-btn active' : 'obs-filter-btn'} onClick={() => setFilter(n)}>{n}</button>
              ))}
            </div>
            {channels.length === 0 ? (
              <p className="empty-text">No audio sources found</p>
            ) : (
              <div ref={rowRef} className="obs-channel-row" style={{ cursor: grabbing ? 'grabbing' : undefined }} onPointerDown={startPan} data-testid="channel-row">
                {shown.map((c) => {
                  const badge = dbBadge(c.dbValue, c.muted);
                  const color = TYPE_COLORS[c.type];
                  const target = c.type === 'mic' ? { at: 80, label: '-5dB' } : c.type === 'desktop' ? { at: 40, label: '-15dB' } : null;
                  return (
                    <div key={c.name} className="obs-channel" data-channel={c.name} data-type={c.type}>
                      <div className="obs-channel-label" title={c.name}>{channelLabel(c.name)}</div>
                      <div className={`obs-db-badge ${badge.tone}`} data-testid="db-badge">{badge.text}</div>
                      <div className="obs-meter-fader">
                        <div className="obs-meter" data-testid="meter">
                          {Array.from({ length: SEGMENTS }, (_, i) => {
                            const lit = !c.muted && segmentLit(i, c.level);
                            return <div key={i} className={lit ? 'obs-seg lit' : 'obs-seg'} style={{ bottom: `${i * 7.14}%`, background: lit ? segmentColor(i) : 'var(--color-bg-tertiary)' }} />;
                          })}
                          <div className="obs-meter-db">{c.dbValue !== null && c.dbValue > -60 ? Math.round(c.dbValue) : ''}</div>
                        </div>
                        <div className="obs-fader" style={{ height: FADER_HEIGHT }} data-testid="fader" onPointerDown={(e) => startFader(c, e)}>
                          {target && (
                            <div className="obs-target" style={{ bottom: `${target.at}%` }}><span>{target.label}</span></div>
                          )}
                          <div className="obs-knob" style={{ bottom: `calc(${c.volume}% - 6px)`, background: color }} />
                        </div>
                      </div>
                      {editing === c.name ? (
                        <input className="obs-gain-input" autoFocus value={gainText} data-testid="gain-input"
                          onChange={(e) => setGainText(e.target.value)}
                          onKeyDown={(e) => {
                            if (e.key === 'Enter') void commitGain(c.name);
                            else if (e.key === 'Escape') { editingRef.current = null; setEditing(null); }
                          }}
                          onBlur={() => void commitGain(c.name)} />
                      ) : (
                        <div className="obs-vol-line" data-testid="vol-line">
                          {c.volume}% · <span className="obs-gain" title="Click to edit dB value" onClick={() => { setEditing(c.name); setGainText(String(c.gain)); }}>{c.gain}dB</span>
                        </div>
                      )}
                      <button type="button" className={c.muted ? 'obs-mute muted' : 'obs-mute'} onClick={() => void toggleMute(c)}>{c.muted ? 'MUTED' : 'M'}</button>
                    </div>
                  );
                })}
              </div>
            )}
          </div>
        </>
      )}
    </div>
  );
}
