import { useEffect, useRef, useState } from 'react';
import { MousePointer2, Play, Settings2, Square } from 'lucide-react';
import { invoke } from '../../shell/bridge';
import { useOBSStore } from '../../shell/obsStore';
import { Button } from '../../shell/controls';
import { ConnectionNotice } from '../../shared/ConnectionNotice';
import { Dialog } from '../../shared/Dialog';
import { DismissibleMessage } from '../../shared/DismissibleMessage';
import { useStoredRecord } from '../../shared/useStoredRecord';
import { WholeNumberField, useFieldChecks } from '../../shared/CheckedField';
import { ServerNotRunning, readServerAddress } from '../../shared/ServerAddress';
import { sceneNames } from '../../shared/scenes';
import {
  CANVAS_RANGE, DEFAULT_TRACKER_SETTINGS, ZOOM_PRESETS, trackedSourceSize, type MouseTrackerSettings,
} from './mouseTrackerLogic';
import { ViewHeader } from '../../shared/ViewHeader';
import './mouse.css';
import { CardHeaderRow } from '../../shared/CardHeaderRow';

export function MouseTrackerView() {
  const connected = useOBSStore((s) => s.connected);
  const stored = useStoredRecord<MouseTrackerSettings>(DEFAULT_TRACKER_SETTINGS,
    (next) => invoke('save_mouse_tracker_settings', { settings: next }), 'Failed to save settings:');
  const { record: settings, take: setSettings, store, change } = stored;
  const [advanced, setAdvanced] = useState(false);
  const canvasChecks = useFieldChecks();
  // Only accepted sizes are saved: a refused one left behind is dropped, and the view says which size stays.
  const [keptNote, setKeptNote] = useState('');
  const closeAdvanced = () => {
    setKeptNote(canvasChecks.invalid ? `Kept the last accepted size: ${settings.screen_width}x${settings.screen_height}` : '');
    setAdvanced(false);
  };
  const [scenes, setScenes] = useState<string[]>([]);
  const [scene, setScene] = useState('');
  const [sources, setSources] = useState<string[]>([]);
  const [source, setSource] = useState('');
  const [itemId, setItemId] = useState<number | null>(null);
  const [tracking, setTracking] = useState(false);
  // Why the cursor page's server is not running (its address is not shown).
  const [serverError, setServerError] = useState<string | null>(null);
  // The newest choice wins: an answer for an earlier scene or source is dropped.
  const choice = useRef(0);

  useEffect(() => {
    (async () => {
      setServerError((await readServerAddress('get_mouse_tracker_url', 'Failed to initialize mouse tracker server:')).error);
      try {
        const s = await invoke<Partial<MouseTrackerSettings>>('get_mouse_tracker_settings', {});
        setSettings({ ...DEFAULT_TRACKER_SETTINGS, ...(s ?? {}) });
      } catch (err) {
        console.error('Failed to get settings:', err);
      }
    })();
    // Tracking lasts only while the view is open.
    return () => { invoke('stop_mouse_tracking', {}).catch(() => {}); };
  }, []);

  useEffect(() => {
    if (!connected) return;
    invoke<unknown>('get_scenes', {}).then(
      (list) => setScenes(sceneNames(list)),
      (err) => console.error('Failed to get scenes:', err));
  }, [connected]);

  const chooseScene = async (name: string) => {
    const n = ++choice.current;
    setScene(name);
    setSource('');
    setItemId(null);
    if (!name || !connected) return;
    try {
      const items = await invoke<string[]>('get_scene_items', { sceneName: name });
      if (n === choice.current) setSources(Array.isArray(items) ? items : []);
    } catch (err) {
      console.error('Failed to get scene items:', err);
    }
  };

  const chooseSource = async (name: string) => {
    const n = ++choice.current;
    setSource(name);
    setItemId(null);
    if (!name) return;
    try {
      const id = await invoke<number>('get_scene_item_id', { sceneName: scene, sourceName: name });
      if (n === choice.current) setItemId(typeof id === 'number' ? id : null);
    } catch (err) {
      console.error('Failed to get scene item id:', err);
    }
  };

  const start = async () => {
    if (itemId === null) return;
    try {
      const transform = await invoke<unknown>('get_scene_item_transform', { sceneName: scene, sceneItemId: itemId });
      const size = trackedSourceSize(transform, settings);
      await invoke('start_mouse_tracking', {
        sceneName: scene, sceneItemId: itemId, sourceWidth: size.width, sourceHeight: size.height,
      });
      setTracking(true);
    } catch (err) {
      console.error('Failed to start tracking:', err);
    }
  };

  const stop = async () => {
    setTracking(false);
    try {
      await invoke('stop_mouse_tracking', {});
    } catch (err) {
      console.error('Failed to stop tracking:', err);
    }
  };

  const canStart = connected && !!scene && !!source && itemId !== null;
  const zoom = settings.zoom_level;

  return (
    <div className="mouse-view animate-fade-in">
      <ViewHeader className="mouse-head" icon={<MousePointer2 size={22} />} title="Mouse Tracker"
        badge={tracking && <span className="badge badge-live animate-pulse" data-testid="tracking-badge">TRACKING</span>}>
        <Button variant="secondary" size="sm" icon={<Settings2 size={14} />} onClick={() => { setKeptNote(''); setAdvanced(true); }}> Advanced</Button>
      </ViewHeader>
      {keptNote && <div className="mouse-muted" role="status" data-testid="canvas-kept">{keptNote}</div>}
      {serverError && <ServerNotRunning error={serverError} />}
      {stored.refusal && <DismissibleMessage className="mouse-refusal" testId="settings-refused" text={stored.refusal} onDismiss={stored.dismiss} />}

      <div className="card mouse-card" data-testid="source-control">
        <CardHeaderRow title="OBS Source Control" as="div">
          <span className={`badge ${connected ? 'badge-success' : 'badge-warning'}`}>{connected ? 'Connected' : 'Not Connected'}</span>
        </CardHeaderRow>
        {connected ? (
          <div className="mouse-controls">
            <label className="form-group">
              <span className="input-label">Scene</span>
              <select className="select-input" aria-label="Scene" value={scene} onChange={(e) => void chooseScene(e.target.value)}>
                <option value="">Select scene...</option>
                {scenes.map((s) => <option key={s} value={s}>{s}</option>)}
              </select>
            </label>
            <label className="form-group">
              <span className="input-label">Display Capture Source</span>
              <select className="select-input" aria-label="Display Capture Source" value={source} disabled={!scene}
                onChange={(e) => void chooseSource(e.target.value)}>
                <option value="">Select source...</option>
                {sources.map((s) => <option key={s} value={s}>{s}</option>)}
              </select>
            </label>
            {tracking ? (
              <Button variant="danger" icon={<Square size={14} />} onClick={() => void stop()}> Stop</Button>
            ) : (
              <Button icon={<Play size={14} />} disabled={!canStart} onClick={() => void start()}> Start</Button>
            )}
          </div>
        ) : (
          <ConnectionNotice title="OBS Not Connected">Connect to OBS WebSocket in Settings to enable mouse tracking.</ConnectionNotice>
        )}
        {tracking && <p className="mouse-active">Tracking Active | Zoom: {zoom}x</p>}
      </div>

      <div className="card mouse-card">
        <div className="card-header">Preview</div>
        <div className="mouse-preview" data-testid="preview" style={{ borderRadius: settings.border_radius }}>
          <div className="mouse-preview-grid" style={{ transform: `scale(${zoom})` }} />
          <div className="mouse-preview-label"><MousePointer2 size={28} /><span>Zoom: {zoom}x</span></div>
          {settings.show_cursor && (
            <div className="mouse-ring" data-testid="cursor-ring" style={{
              width: settings.cursor_size, height: settings.cursor_size, borderColor: settings.cursor_color,
              boxShadow: `0 0 12px ${settings.cursor_color}80`,
            }}><span className="mouse-ring-dot" /></div>
          )}
        </div>
      </div>

      <div className="card mouse-card" data-testid="zoom-settings">
        <div className="card-header">Zoom Settings</div>
        <div className="input-label">Zoom Level</div>
        <div className="mouse-zooms">
          {ZOOM_PRESETS.map((p) => (
            <button key={p.value} type="button" className={`scene-btn${p.value === zoom ? ' active' : ''}`}
              aria-pressed={p.value === zoom} onClick={() => change({ zoom_level: p.value })}>{p.label}</button>
          ))}
        </div>
        <label className="mouse-check">
          <input type="checkbox" checked={settings.smooth_follow} onChange={(e) => change({ smooth_follow: e.target.checked })} />
          <span>
            <span className="mouse-check-label">Smooth Camera Follow</span>
            <span className="mouse-muted">Smoothly interpolate camera movement</span>
          </span>
        </label>
        {settings.smooth_follow && (
          <div className="mouse-speed">
            <div className="input-label" data-testid="follow-speed">Follow Speed: {Math.round(settings.follow_speed * 100)}%</div>
            <input type="range" className="slider-input" aria-label="Follow Speed" min={5} max={50} step={1}
              value={Math.round(settings.follow_speed * 100)}
              onChange={(e) => change({ follow_speed: Number(e.target.value) / 100 })} />
            <div className="mouse-ends"><span>Slower</span><span>Faster</span></div>
          </div>
        )}
      </div>

      <div className="card mouse-card">
        <div className="card-header">How to Use</div>
        <ol className="mouse-howto">
          <li>Create a scene in OBS with a <strong>Display Capture</strong> source</li>
          <li>Select that scene and source in the controls above</li>
          <li>Click <strong>Start</strong> to begin mouse tracking</li>
          <li>The display capture will zoom and follow your mouse in real-time</li>
          <li>Optionally add the cursor overlay browser source on top for a visual indicator</li>
        </ol>
      </div>

      {advanced && (
        <Dialog title="Advanced Settings" closeButton={false} onClose={closeAdvanced}
          footer={<Button onClick={closeAdvanced}>Done</Button>}>
          <div className="input-label">OBS Canvas Resolution</div>
          <div className="mouse-resolution">
            <WholeNumberField label="Width" placeholder="Width" range={CANVAS_RANGE} value={settings.screen_width} checks={canvasChecks}
              commitOnLeave onChange={(n) => store({ screen_width: n })} onUnseenRefusal={stored.say} />
            <WholeNumberField label="Height" placeholder="Height" range={CANVAS_RANGE} value={settings.screen_height} checks={canvasChecks}
              commitOnLeave onChange={(n) => store({ screen_height: n })} onUnseenRefusal={stored.say} />
          </div>
          <p className="mouse-muted">Should match your OBS canvas/output resolution (e.g., 1920x1080).</p>
        </Dialog>
      )}
    </div>
  );
}
