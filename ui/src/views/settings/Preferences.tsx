import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import {
  Bug, Download, FolderOpen, Keyboard, Loader2, Mic, Moon, Power, RefreshCw, Repeat, Sparkles, Trash2, X, Zap,
} from 'lucide-react';
import { errorText, invoke, listen } from '../../shell/bridge';
import { useAppSettingsStore } from '../../shell/settingsStore';
import { useOBSStore } from '../../shell/obsStore';
import { checkForUpdateOrThrow, installUpdate, type UpdateInfo } from '../../shell/updater';
import { Button, Switch } from '../../shell/controls';
import { Dialog } from '../../shared/Dialog';
import { DIMENSION_RANGE, failedModelId, formatBytes, moveOfferText, sourceHost } from './settingsLogic';
import { FieldError, WholeNumberInput, invalidProps } from '../../shared/CheckedField';
import { IS_MAC, displayHotkey, mouseHotkey } from '../../shared/hotkeys';
import { readFocusHotkey, useFocusHotkey } from '../../shell/focusHotkey';
import { useKeyCapture } from '../../shared/useKeyCapture';
import { CardHeaderRow } from '../../shared/CardHeaderRow';

export const ISSUE_TRACKER_URL = 'https://github.com/corvane/corvane/issues';

export interface WhisperModelInfo { id: string; name: string; size_label: string; downloaded: boolean; recommended_for?: string | null }
interface Progress { source_url?: string | null; percent: number; progress_bytes: number; total_bytes: number }
interface DirInfo { path: string; is_custom: boolean; free_bytes: number; total_bytes: number }

function Row({ icon, label, description, children }: { icon: ReactNode; label: string; description: ReactNode; children: ReactNode }) {
  return (
    <div className="setting-row" data-setting={label}>
      <div className="setting-icon">{icon}</div>
      <div className="setting-text">
        <div className="setting-label">{label}</div>
        <div className="setting-desc">{description}</div>
      </div>
      <div className="setting-control">{children}</div>
    </div>
  );
}

export function FocusHotkeyCard() {
  const stored = useFocusHotkey((s) => s.saved);
  const inForce = useFocusHotkey((s) => s.hotkey);
  const notInForce = useFocusHotkey((s) => s.refused);
  useEffect(() => { void readFocusHotkey(); }, []);
  // Shown at once; every other place follows only once the back end took it.
  const [pending, setPending] = useState<string | null>(null);
  const hotkey = pending ?? stored;
  const [error, setError] = useState('');
  const cap = useKeyCapture(async (next) => {
    setPending(next);
    setError('');
    try {
      await invoke('set_focus_mode_hotkey', { hotkey: next });
      useFocusHotkey.getState().took(next);
    } catch (err) {
      console.error('Failed to set focus hotkey:', err);
      setError(errorText(err));
    } finally {
      setPending(null);
    }
  });
  return (
    <div className="card">
      <div className="card-header">Keyboard Shortcuts</div>
      <Row icon={<Keyboard size={18} />} label="Focus Mode" description="Hotkey that opens Focus Mode">
        <div
          className={`hotkey-box${cap.capturing ? ' capturing' : ''}`} tabIndex={0} role="button" aria-label="Focus Mode hotkey"
          {...invalidProps('focus-hotkey-refused', cap.refused)} onClick={() => { if (!cap.capturing) cap.start(); }} onKeyDown={cap.onKeyDown} onKeyUp={cap.onKeyUp} onBlur={cap.stop}
        >
          {cap.capturing ? (cap.keys.length ? displayHotkey(cap.keys.join('+'), IS_MAC) : 'Press keys...') : (hotkey && displayHotkey(hotkey, IS_MAC)) || 'Click to set'}
        </div>
      </Row>
      <FieldError id="focus-hotkey-refused" error={cap.refused} />
      {notInForce && !cap.capturing && pending === null && (
        <div className="settings-error" role="status" data-testid="focus-hotkey-not-in-force">
          {displayHotkey(stored, IS_MAC)} is not in force: {notInForce}.{' '}
          {inForce ? `${displayHotkey(inForce, IS_MAC)} opens Focus Mode instead.` : 'No shortcut opens Focus Mode.'}
        </div>
      )}
      {error && <div className="settings-error">{error}</div>}
    </div>
  );
}

export function AppearanceCard() {
  const darkMode = useAppSettingsStore((s) => s.darkMode);
  const reduceAnimations = useAppSettingsStore((s) => s.reduceAnimations);
  const set = useAppSettingsStore((s) => s.setSetting);
  return (
    <div className="card">
      <div className="card-header">Appearance</div>
      <Row icon={<Moon size={18} />} label="Dark Mode" description="Use dark theme (recommended)">
        <Switch size="sm" checked={darkMode} onChange={(v) => set('darkMode', v)} />
      </Row>
      <Row icon={<Sparkles size={18} />} label="Reduce Animations" description="Minimize motion effects">
        <Switch size="sm" checked={reduceAnimations} onChange={(v) => set('reduceAnimations', v)} />
      </Row>
    </div>
  );
}

export function GeneralCard() {
  const launchAtLogin = useAppSettingsStore((s) => s.launchAtLogin);
  const autoStartReplayBuffer = useAppSettingsStore((s) => s.autoStartReplayBuffer);
  const set = useAppSettingsStore((s) => s.setSetting);
  const [version, setVersion] = useState('1.0.0');
  const [checking, setChecking] = useState(false);
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [checked, setChecked] = useState(false);
  const [checkError, setCheckError] = useState<string | null>(null);
  const [percent, setPercent] = useState<number | null>(null);

  useEffect(() => {
    invoke<string>('get_app_version', {}).then((v) => setVersion(v), (err) => console.error('Failed to get app version:', err));
  }, []);

  const check = async () => {
    setChecking(true);
    setCheckError(null);
    try {
      setUpdate(await checkForUpdateOrThrow());
    } catch (err) {
      console.error('[Updater] Check failed:', err);
      setUpdate(null);
      setCheckError(errorText(err));
    } finally {
      setChecked(true);
      setChecking(false);
    }
  };

  const install = async () => {
    if (!update) return;
    setPercent(0);
    try {
      await installUpdate(update, (p) => setPercent(p.total ? Math.round((p.downloaded / p.total) * 100) : 0));
    } catch (err) {
      console.error('Update install failed:', err);
      setPercent(null);
    }
  };

  const description = percent !== null ? `Downloading update… ${percent}%`
    : update ? `Update available: v${update.version}`
      : checkError !== null ? `Could not check for updates: ${checkError}`
        : checked ? `Version ${version} — up to date` : `Version ${version}`;

  return (
    <div className="card">
      <div className="card-header">General</div>
      <Row icon={<Power size={18} />} label="Launch at Login" description="Start when you log in">
        <Switch size="sm" checked={launchAtLogin} onChange={(v) => set('launchAtLogin', v)} />
      </Row>
      <Row icon={<Repeat size={18} />} label="Auto-start Replay Buffer" description="Enable Replay Buffer when OBS connects">
        <Switch size="sm" checked={autoStartReplayBuffer} onChange={(v) => set('autoStartReplayBuffer', v)} />
      </Row>
      <Row icon={<RefreshCw size={18} />} label="Check for Updates" description={<span className="update-desc">{description}</span>}>
        {update
          ? <Button size="sm" onClick={install} loading={percent !== null}>Install &amp; Restart</Button>
          : <Button size="sm" variant="secondary" onClick={check} loading={checking}>Check</Button>}
      </Row>
      <Row icon={<Bug size={18} />} label="Report a Bug" description="Help us improve Corvane">
        <Button size="sm" variant="secondary" onClick={() => invoke('open_url', { url: ISSUE_TRACKER_URL }).catch((err) => console.error('Failed to open issue tracker:', err))}>Open</Button>
      </Row>
    </div>
  );
}

export function PushToTalkCard() {
  const s = useAppSettingsStore();
  const obsConnected = useOBSStore((x) => x.connected);
  const [inputs, setInputs] = useState<string[]>([]);
  const boxRef = useRef<HTMLInputElement>(null);
  const cap = useKeyCapture((hotkey) => { s.setSetting('globalPttHotkey', hotkey); boxRef.current?.blur(); });
  const { capturing, stop } = cap;

  useEffect(() => {
    if (!obsConnected) return;
    invoke<string[]>('get_inputs', {}).then((list) => setInputs(Array.isArray(list) ? list : []),
      (err) => console.error('Could not fetch OBS inputs', err));
  }, [obsConnected]);

  useEffect(() => {
    if (!capturing) return;
    const onDown = (e: MouseEvent) => {
      const hotkey = mouseHotkey(e.button);
      if (!hotkey) return;
      e.preventDefault();
      useAppSettingsStore.getState().setSetting('globalPttHotkey', hotkey);
      stop();
      boxRef.current?.blur();
    };
    window.addEventListener('mousedown', onDown, true);
    return () => window.removeEventListener('mousedown', onDown, true);
  }, [capturing, stop]);

  const sourceSelect = (value: string, key: 'globalPttMicSource' | 'globalPttAudioSource', label: string) => (
    <select className="select-input" aria-label={label} value={value} onChange={(e) => s.setSetting(key, e.target.value)}>
      <option value="">Select source...</option>
      {inputs.map((name) => <option key={name} value={name}>{name}</option>)}
    </select>
  );

  return (
    <div className="card">
      <div className="card-header">Push-to-Talk / Audio Duck</div>
      <Row icon={<Mic size={18} />} label="Enable Global PTT" description="Hold hotkey to unmute mic and duck audio">
        <Switch size="sm" checked={s.globalPttEnabled} onChange={(v) => s.setSetting('globalPttEnabled', v)} />
      </Row>
      {s.globalPttEnabled && <>
        <Row icon={<Keyboard size={18} />} label="PTT Hotkey" description="Click to set new hotkey">
          <input
            ref={boxRef} readOnly aria-label="PTT hotkey" className={`hotkey-box${capturing ? ' capturing' : ''}`}
            value={capturing ? (cap.keys.length ? displayHotkey(cap.keys.join('+'), IS_MAC) : 'Press key or mouse button...') : displayHotkey(s.globalPttHotkey || 'Control+Shift+Space', IS_MAC)}
            onFocus={cap.start} onMouseDown={() => { if (!capturing) cap.start(); }}
            onKeyDown={cap.onKeyDown} onKeyUp={cap.onKeyUp} onBlur={stop} {...invalidProps('ptt-hotkey-refused', cap.refused)}
          />
        </Row>
        <FieldError id="ptt-hotkey-refused" error={cap.refused} />
        <Row icon={<Zap size={18} />} label={`Duck Volume: ${s.globalPttDuckVolume}%`} description="How much to lower audio when talking">
          <input type="range" className="slider-input" aria-label="Duck volume" min={0} max={100} value={s.globalPttDuckVolume}
            onChange={(e) => s.setSetting('globalPttDuckVolume', Number(e.target.value))} />
        </Row>
        <Row icon={<Zap size={18} />} label={`Beep Volume: ${s.pttBeepVolume}%`} description="PTT activation sound volume">
          <input type="range" className="slider-input" aria-label="Beep volume" min={0} max={100} value={s.pttBeepVolume}
            onChange={(e) => s.setSetting('pttBeepVolume', Number(e.target.value))} />
        </Row>
        <Row icon={<Mic size={18} />} label="Mic Source (OBS)" description="OBS input to unmute when talking">
          {sourceSelect(s.globalPttMicSource, 'globalPttMicSource', 'Mic source')}
        </Row>
        <Row icon={<Mic size={18} />} label="Audio Source (OBS)" description="OBS input to duck when talking">
          {sourceSelect(s.globalPttAudioSource, 'globalPttAudioSource', 'Audio source')}
        </Row>
      </>}
    </div>
  );
}

type DimensionSetting = 'customResolutionWidth' | 'customResolutionHeight';

/** Only what the settings record can hold is stored; anything else stays in the field with the reason beside it. */
function DimensionField({ name, setting }: { name: 'Width' | 'Height'; setting: DimensionSetting }) {
  const stored = useAppSettingsStore((st) => st[setting]);
  const set = useAppSettingsStore((st) => st.setSetting);
  return (
    <WholeNumberInput className="dimension-field" label={name} placeholder={name} value={stored} range={DIMENSION_RANGE}
      errorId={`${setting}-error`} commitOnLeave onChange={(n) => set(setting, n)} />
  );
}

export function ResolutionCard() {
  const s = useAppSettingsStore();
  return (
    <div className="card">
      <div className="card-header">Stream Resolution</div>
      <Row icon={<Zap size={18} />} label="Output Resolution" description="For browser source overlays">
        <select className="select-input" aria-label="Output resolution" value={s.streamResolution} onChange={(e) => s.setSetting('streamResolution', e.target.value)}>
          <option value="1920x1080">1920 × 1080 (1080p)</option>
          <option value="1280x720">1280 × 720 (720p)</option>
          <option value="2560x1440">2560 × 1440 (1440p)</option>
          <option value="custom">Custom</option>
        </select>
      </Row>
      {s.streamResolution === 'custom' && (
        <div className="resolution-custom">
          <DimensionField name="Width" setting="customResolutionWidth" />
          <span>×</span>
          <DimensionField name="Height" setting="customResolutionHeight" />
        </div>
      )}
    </div>
  );
}

export function ComingSoonCard() {
  return (
    <div className="card coming-soon">
      <div className="card-header">Coming Soon</div>
      <div className="coming-tiles">
        <div className="coming-tile"><span className="badge badge-warning">COMING SOON</span><strong>Multi-Stream Support</strong>
          <p>Stream to Twitch, YouTube, and more simultaneously with unified chat and analytics.</p></div>
        <div className="coming-tile"><span className="badge badge-warning">COMING SOON</span><strong>Donation Alerts</strong>
          <p>Integrate with Streamlabs, StreamElements, and Ko-fi for beautiful donation alerts.</p></div>
      </div>
    </div>
  );
}

export function WhisperCard() {
  const [models, setModels] = useState<WhisperModelInfo[]>([]);
  const [open, setOpen] = useState(false);
  const [downloading, setDownloading] = useState<string | null>(null);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [failedId, setFailedId] = useState<string | null>(null);
  const [removed, setRemoved] = useState<{ name: string; path: string } | null>(null);
  const [dir, setDir] = useState<DirInfo | null>(null);
  const [offer, setOffer] = useState<{ from: string; to: string; count: number } | null>(null);
  const [move, setMove] = useState<{ current: number; total: number } | null>(null);
  const [folderError, setFolderError] = useState<string | null>(null);

  const loadModels = useCallback(async () => {
    try { setModels(await invoke<WhisperModelInfo[]>('get_downloaded_models', {})); } catch (err) { console.error('Failed to get models:', err); }
  }, []);
  // Only this call names the shown folder; the cache base path is not the same thing.
  const loadDir = useCallback(async () => {
    try { setDir(await invoke<DirInfo>('get_whisper_model_dir', {})); } catch (err) { console.error('[Models] Failed to read model directory:', err); }
  }, []);

  useEffect(() => {
    void loadModels();
    invoke<string | null>('get_download_status', {}).then((id) => { if (id) setDownloading(id); },
      (err) => console.error('Failed to get download status:', err));
  }, [loadModels]);

  useEffect(() => {
    const offs: Promise<() => void>[] = [
      listen('model-download-complete', () => { setDownloading(null); setError(null); setFailedId(null); void loadModels(); }),
      listen<string>('model-download-error', (e) => {
        const text = String(e.payload ?? '');
        setError(`Download failed: ${text}`);
        setFailedId(failedModelId(text));
        setDownloading(null);
      }),
      listen<{ current: number; total: number }>('model-move-progress', (e) => setMove({ current: e.payload.current, total: e.payload.total })),
      listen('model-move-complete', () => { setMove(null); setOffer(null); void loadModels(); void loadDir(); }),
      listen<string>('model-move-error', (e) => { setMove(null); setFolderError(`Move failed: ${String(e.payload ?? '')}`); }),
    ];
    return () => { for (const p of offs) p.then((off) => off(), () => {}); };
  }, [loadModels, loadDir]);

  useEffect(() => {
    if (!downloading) { setProgress(null); return; }
    const timer = setInterval(() => {
      invoke<Progress | null>('get_download_progress', { modelId: downloading }).then((p) => { if (p) setProgress(p); }, () => {});
    }, 1000);
    return () => clearInterval(timer);
  }, [downloading]);

  useEffect(() => {
    if (!removed) return;
    const t = setTimeout(() => setRemoved(null), 6000);
    return () => clearTimeout(t);
  }, [removed]);

  const startDownload = async (id: string) => {
    setDownloading(id);
    setError(null);
    setFailedId(null);
    try {
      await invoke('download_model', { modelSize: id });
    } catch (err) {
      setError(`Failed to start download: ${errorText(err)}`);
      setDownloading(null);
    }
  };

  const uninstall = async (m: WhisperModelInfo) => {
    try {
      const path = await invoke<string>('delete_model', { modelSize: m.id });
      setRemoved({ name: m.name, path });
      void loadModels();
    } catch (err) { console.error('Failed to delete model:', err); }
  };

  const openManager = () => { void loadModels(); void loadDir(); setOpen(true); };

  // A desktop without a file manager cannot show the folder: say so rather than do nothing.
  const reveal = () => {
    setFolderError(null);
    invoke('reveal_model_cache_in_explorer', {}).catch((err) => setFolderError(errorText(err)));
  };

  const changeFolder = async () => {
    setFolderError(null);
    try {
      const chosen = await invoke<string | null>('plugin:dialog|open', { directory: true, multiple: false, title: 'Choose where to store Whisper models' });
      if (!chosen) return;
      const change = await invoke<{ previous_dir: string; models_in_previous: number }>('set_whisper_model_dir', { path: chosen });
      await loadDir();
      await loadModels();
      setOffer(change.models_in_previous > 0 ? { from: change.previous_dir, to: chosen, count: change.models_in_previous } : null);
    } catch (err) {
      console.error('[Models] Failed to change model directory:', err);
      setFolderError(errorText(err));
    }
  };

  const startMove = async () => {
    if (!offer) return;
    setMove({ current: 0, total: offer.count });
    try {
      await invoke('move_whisper_models', { from: offer.from, to: offer.to });
    } catch (err) {
      setFolderError(`Move failed: ${errorText(err)}`);
      setMove(null);
    }
  };

  const installed = models.filter((m) => m.downloaded);
  const available = models.filter((m) => !m.downloaded);
  const downloadingModel = models.find((m) => m.id === downloading);

  const errorBanner = error && (
    <div className="model-error">
      <span>{error}</span>
      {failedId && <Button size="sm" variant="secondary" onClick={() => { setError(null); void startDownload(failedId); }}>Retry</Button>}
      <button type="button" className="modal-close" aria-label="Dismiss error" onClick={() => { setError(null); setFailedId(null); }}><X size={14} /></button>
    </div>
  );

  const modelLine = (m: WhisperModelInfo, action: ReactNode) => (
    <div className="model-row" key={m.id} data-model={m.id}>
      <div className="model-main">
        <span className="model-name">{m.name}</span>
        {m.recommended_for && <span className="model-rec">★ Recommended</span>}
        <span className="model-size">{m.size_label}</span>
        {m.downloaded && <span className="badge badge-success">Installed</span>}
        {action}
      </div>
      {m.id === downloading && (
        <div className="model-progress">
          {progress ? <>
            {progress.source_url && <div className="model-source">Downloading from {sourceHost(progress.source_url)}</div>}
            <div className="model-bar"><div style={{ width: `${Math.max(progress.percent, 1)}%` }} /></div>
            <div className="model-bytes">{formatBytes(progress.progress_bytes)} / {formatBytes(progress.total_bytes)} {progress.percent.toFixed(1)}%</div>
          </> : <div className="model-source">Starting download...</div>}
        </div>
      )}
    </div>
  );

  return (
    <div className="card">
      <CardHeaderRow title="Whisper Model" as="div">
        <span className="model-counter">{models.length === 0 ? 'Loading...' : `${installed.length} of ${models.length} downloaded`}</span>
      </CardHeaderRow>
      <p className="settings-note">Speech-to-text models for dictation, voice commands, and live subtitles</p>
      <Row icon={<Download size={18} />} label="Manage Downloads" description="Download or remove Whisper models">
        <Button size="sm" variant="secondary" onClick={openManager}>Manage</Button>
      </Row>
      {downloading && (
        <div className="model-downloading">
          <Loader2 size={16} className="animate-spin" />
          <div>
            <div>Downloading {downloadingModel?.name ?? downloading}…</div>
            <div className="settings-note">This may take a few minutes</div>
            <div className="model-bar indeterminate"><div /></div>
          </div>
        </div>
      )}
      {!open && errorBanner}
      <p className="settings-note">💡 <strong>Distil Medium EN</strong> (~750 MB) is the recommended model — best balance of speed and accuracy for both dictation and subtitles.</p>

      {open && (
        <Dialog className="modal-wide" closeOnOutside={false} title="Model Manager" subtitle="Download and manage speech recognition models" icon={<Download size={20} />}
          onClose={() => setOpen(false)} footer={<Button onClick={() => setOpen(false)}>Done</Button>}>
          {errorBanner}
          {removed && <div className="model-notice">{removed.name} has been removed<div className="settings-note">Deleted: {removed.path}</div></div>}
          <div className="model-section">Installed ({installed.length})</div>
          {installed.length === 0 && <div className="settings-note">No models installed yet: install one below to use voice commands</div>}
          {installed.map((m) => modelLine(m, (
            <button type="button" className="model-bin" title="Uninstall model" aria-label={`Uninstall ${m.name}`} onClick={() => void uninstall(m)}><Trash2 size={14} /></button>
          )))}
          <div className="model-section">Available ({available.length})</div>
          {available.length === 0 && <div className="settings-note">All models are installed</div>}
          {available.map((m) => modelLine(m, (
            <Button size="sm" disabled={downloading !== null} onClick={() => void startDownload(m.id)}>
              {m.id === downloading ? 'Downloading…' : 'Install'}
            </Button>
          )))}
          <div className="model-folder">
            <FolderOpen size={16} />
            <span className="model-path">{dir?.path ?? ''}</span>
            {dir?.is_custom && <span className="badge badge-warning">CUSTOM</span>}
            {dir && dir.total_bytes > 0 && <span className="settings-note">{formatBytes(dir.free_bytes)} free</span>}
            <Button size="sm" variant="ghost" onClick={reveal}>Reveal</Button>
            <Button size="sm" variant="secondary" onClick={changeFolder}>Change…</Button>
          </div>
          {folderError && <div className="modal-error">{folderError}</div>}
          {move ? (
            <div className="model-move"><Loader2 size={14} className="animate-spin" /> Moving models… {move.current}/{move.total}</div>
          ) : offer && (
            <div className="model-move">
              <span>{moveOfferText(offer.count)}</span>
              <Button size="sm" onClick={startMove}>Move</Button>
              <Button size="sm" variant="ghost" onClick={() => setOffer(null)}>Dismiss</Button>
            </div>
          )}
        </Dialog>
      )}
    </div>
  );
}
