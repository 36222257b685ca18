import { useCallback, useEffect, useRef, useState } from 'react';
import { Download, Edit2, Loader2, Mic, MicOff, Monitor, Plus, Power, Subtitles, Trash2, Wand2, Lightbulb } from 'lucide-react';
import { errorText, invoke, listen } from '../../shell/bridge';
import { Button, Slider, Switch } from '../../shell/controls';
import { useOBSStore } from '../../shell/obsStore';
import { IS_MAC, displayHotkey, hotkeyOfRelease, hotkeyRefusal, isModifierCode } from '../../shared/hotkeys';
import { CheckedTextInput, FieldError } from '../../shared/CheckedField';
import { readRule, ruleRoom } from '../../shared/fieldCheck';
import { FIELD_RULES } from '../../shared/fieldRules';
import type { WhisperModelInfo } from '../settings/Preferences';
import { VoiceCommandDialog, type CommandDraft } from './VoiceCommandDialog';
import {
  FALLBACK_DOWNLOAD, INITIAL_SETTINGS, PROGRESS_POLL_MS, STATUS_POLL_MS, SUBTITLE_STYLES,
  autoLoadChoice, backendLine, barWidth, describeAction, megabytes, modelOptionText, recommendedModel,
  subtitleOverlayUrl, transcriptionText,
} from './voiceLogic';
import type { DownloadProgress, VoiceCommand, WhisperSettings, WhisperStatus } from './voiceLogic';
import { ViewHeader } from '../../shared/ViewHeader';
import './voice.css';

const readWakeWord = (text: string) => readRule(FIELD_RULES.wakeWord, text);

const ACTION_ICONS: Record<string, typeof Monitor> = { switch_scene: Monitor, obs_control: Power, hue_control: Lightbulb };

export function VoiceControlView() {
  const obsConnected = useOBSStore((s) => s.connected);
  const [settings, setSettingsState] = useState<WhisperSettings>(INITIAL_SETTINGS);
  const settingsRef = useRef(settings);
  const [settingsRead, setSettingsRead] = useState(false);
  const [status, setStatus] = useState<WhisperStatus>({ model_loaded: false });
  const [models, setModels] = useState<WhisperModelInfo[]>([]);
  const [downloading, setDownloading] = useState<string | null>(null);
  const [progress, setProgress] = useState<DownloadProgress | null>(null);
  const startedHere = useRef(false);
  const [autoLoadTried, setAutoLoadTried] = useState(false);
  const [loadingModel, setLoadingModel] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [recording, setRecording] = useState(false);
  const [lastText, setLastText] = useState('');
  const [hotkeyActive, setHotkeyActive] = useState(false);
  const hotkeyActiveRef = useRef(false);
  const [capturing, setCapturing] = useState(false);
  const [hotkeyRefused, setHotkeyRefused] = useState('');
  const [micName, setMicName] = useState<string | null>(null);
  const [backend, setBackend] = useState('');
  const [preview, setPreview] = useState('');
  const [style, setStyle] = useState('default');
  const [background, setBackground] = useState({ enabled: true, color: '#000000', opacity: 0.75 });
  const [commands, setCommands] = useState<VoiceCommand[]>([]);
  const [sceneNames, setSceneNames] = useState<string[]>([]);
  const [dialog, setDialog] = useState<{ editing: VoiceCommand | null } | null>(null);
  const loaded = status.model_loaded;
  const loadedRef = useRef(false);
  loadedRef.current = loaded;

  const setActive = (flag: boolean) => { hotkeyActiveRef.current = flag; setHotkeyActive(flag); };

  // `storeSettings` answers the save, for a field to show its refusal beside itself.
  const storeSettings = useCallback((next: WhisperSettings) => {
    const before = settingsRef.current;
    settingsRef.current = next;
    setSettingsState(next);
    return invoke('save_whisper_settings', { settings: next }).catch((err: unknown) => {
      console.error('Failed to save whisper settings:', err);
      // A refused record is not what is stored: the next change must not carry it, nor Escape show it.
      if (settingsRef.current === next) {
        settingsRef.current = before;
        setSettingsState(before);
      }
      throw err;
    });
  }, []);
  const saveSettings = useCallback((next: WhisperSettings) => storeSettings(next).catch(() => {}), [storeSettings]);

  const registerHotkey = useCallback(async () => {
    try {
      await invoke('register_dictation_hotkey', { hotkey: settingsRef.current.dictation_hotkey });
      setActive(true);
    } catch (err) {
      console.error('Failed to register dictation hotkey:', err);
      setActive(false);
    }
  }, []);

  const loadModels = useCallback(async () => {
    try {
      const list = await invoke<WhisperModelInfo[]>('get_downloaded_models', {});
      setModels(Array.isArray(list) ? list : []);
    } catch (err) {
      console.error('Failed to get models:', err);
    }
  }, []);

  const readStatus = useCallback(async () => {
    try {
      setStatus(await invoke<WhisperStatus>('get_whisper_status', {}));
    } catch (err) {
      console.error('Failed to get whisper status:', err);
    }
  }, []);

  const loadModel = useCallback(async (id: string) => {
    setLoadingModel(true);
    try {
      await saveSettings({ ...settingsRef.current, model_size: id, auto_load_model: true });
      try {
        await invoke('load_whisper_model', { modelSize: id });
      } catch (err) {
        setError(`Model downloaded but failed to load: ${errorText(err)}`);
        return;
      }
      await readStatus();
      await registerHotkey();
    } finally {
      setLoadingModel(false);
    }
  }, [readStatus, registerHotkey, saveSettings]);

  // Opening.
  useEffect(() => {
    let alive = true;
    (async () => {
      let read = false;
      try {
        const s = await invoke<WhisperSettings>('get_whisper_settings', {});
        if (!alive) return;
        settingsRef.current = { ...INITIAL_SETTINGS, ...s };
        setSettingsState(settingsRef.current);
        read = true;
      } catch (err) {
        console.error('Failed to get whisper settings:', err);
      }
      let st: WhisperStatus | null = null;
      try {
        st = await invoke<WhisperStatus>('get_whisper_status', {});
        if (!alive) return;
        setStatus(st);
      } catch (err) {
        console.error('Failed to get whisper status:', err);
      }
      setSettingsRead(true);
      if (st?.model_loaded && read) {
        await registerHotkey();
        if (settingsRef.current.subtitle_enabled) {
          invoke('start_subtitle_mode', {}).catch((err) => console.error('Failed to start subtitles:', err));
        }
      }
      if (!alive) return;
      await loadModels();
      try {
        const id = await invoke<string | null>('get_download_status', {});
        if (alive && id) setDownloading(id);
      } catch (err) {
        console.error('Failed to get download status:', err);
      }
      invoke<string>('get_default_mic_name', {}).then((n) => { if (alive) setMicName(n || null); },
        (err) => console.error('Failed to get microphone name:', err));
      try {
        const b = await invoke<string>('get_compute_backend', {});
        if (alive) setBackend(typeof b === 'string' ? b : '');
      } catch (err) {
        console.error('Failed to get compute backend:', err);
      }
      try {
        const list = await invoke<VoiceCommand[]>('get_whisper_voice_commands', {});
        if (alive && Array.isArray(list) && list.length > 0) setCommands(list);
      } catch (err) {
        console.error('Failed to get voice commands:', err);
      }
    })();
    return () => { alive = false; };
  }, [loadModels, registerHotkey]);

  // Events.
  useEffect(() => {
    const offs = [
      listen<string>('model-download-complete', (e) => {
        setDownloading(null);
        setProgress(null);
        setError(null);
        void loadModels();
        if (startedHere.current) {
          startedHere.current = false;
          void loadModel(typeof e.payload === 'string' && e.payload ? e.payload : FALLBACK_DOWNLOAD);
        } else {
          void readStatus();
        }
      }),
      listen<string>('model-download-error', (e) => {
        setError(`Download failed: ${String(e.payload ?? '')}`);
        setDownloading(null);
        setProgress(null);
        startedHere.current = false;
      }),
      listen('dictation-started', () => { setRecording(true); setLastText(''); }),
      listen('dictation-processing', () => setRecording(false)),
      listen<string>('dictation-result', (e) => { setRecording(false); setLastText(transcriptionText(e.payload)); }),
      listen<string>('dictation-error', (e) => { setLastText(`Error: ${String(e.payload ?? '')}`); setRecording(false); }),
      listen<string>('subtitle-text', (e) => { if (typeof e.payload === 'string' && e.payload) setPreview(e.payload); }),
    ];
    return () => { for (const p of offs) p.then((off) => off(), () => {}); };
  }, [loadModels, loadModel, readStatus]);

  // Status poll while no model is loaded.
  useEffect(() => {
    if (loaded) return;
    const timer = setInterval(() => {
      invoke<WhisperStatus>('get_whisper_status', {}).then((s) => {
        if (s?.model_loaded && !loadedRef.current) {
          setStatus(s);
          void registerHotkey();
        }
      }, (err) => console.error('Failed to get whisper status:', err));
    }, STATUS_POLL_MS);
    return () => clearInterval(timer);
  }, [loaded, registerHotkey]);

  // Download progress.
  useEffect(() => {
    if (!downloading) { setProgress(null); return; }
    const timer = setInterval(() => {
      invoke<DownloadProgress | null>('get_download_progress', { modelId: downloading }).then(
        (p) => { if (p) setProgress(p); }, (err) => console.error('Failed to get download progress:', err));
    }, PROGRESS_POLL_MS);
    return () => clearInterval(timer);
  }, [downloading]);

  // Automatic load, once per opening.
  useEffect(() => {
    if (autoLoadTried || loaded || loadingModel || downloading || backend === '' || !settingsRead) return;
    const id = autoLoadChoice(models, backend, settingsRef.current.model_size);
    if (!id) return;
    setAutoLoadTried(true);
    void loadModel(id);
  }, [autoLoadTried, loaded, loadingModel, downloading, backend, models, settingsRead, loadModel]);

  // A model loaded some other way still marks the settings for loading at start.
  useEffect(() => {
    if (loaded && settingsRead && !settings.auto_load_model) void saveSettings({ ...settingsRef.current, auto_load_model: true });
  }, [loaded, settingsRead, settings.auto_load_model, saveSettings]);

  useEffect(() => {
    if (!obsConnected) return;
    invoke<{ name: string }[]>('get_scenes', {}).then(
      (list) => setSceneNames(Array.isArray(list) ? list.map((s) => s.name) : []),
      (err) => console.error('Failed to get scenes:', err));
  }, [obsConnected]);

  const applyHotkey = useCallback(async (hotkey: string) => {
    const old = settingsRef.current.dictation_hotkey;
    if (hotkeyActiveRef.current) {
      try {
        await invoke('unregister_dictation_hotkey', { hotkey: old });
      } catch (err) {
        console.error('Failed to unregister dictation hotkey:', err);
      }
      setActive(false);
    }
    await saveSettings({ ...settingsRef.current, dictation_hotkey: hotkey });
    if (loadedRef.current) await registerHotkey();
  }, [registerHotkey, saveSettings]);

  // Hotkey capture: keys are read on release, from their physical codes.
  useEffect(() => {
    if (!capturing) return;
    (document.activeElement as HTMLElement | null)?.blur?.();
    const onDown = (e: KeyboardEvent) => { e.preventDefault(); e.stopPropagation(); };
    const onUp = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (e.code === 'Escape' && !e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey) { setHotkeyRefused(''); setCapturing(false); return; }
      if (isModifierCode(e.code)) return;
      const hotkey = hotkeyOfRelease(e);
      if (!hotkey) return;
      const why = hotkeyRefusal(hotkey);
      setHotkeyRefused(why ?? '');
      if (why) return;
      setCapturing(false);
      void applyHotkey(hotkey);
    };
    window.addEventListener('keydown', onDown, true);
    window.addEventListener('keyup', onUp, true);
    return () => { window.removeEventListener('keydown', onDown, true); window.removeEventListener('keyup', onUp, true); };
  }, [capturing, applyHotkey]);

  const download = async () => {
    const rec = recommendedModel(backend).id;
    setError(null);
    setDownloading(rec);
    startedHere.current = true;
    try {
      await invoke('download_model', { modelSize: rec });
    } catch (err) {
      setError(`Failed to start download: ${errorText(err)}`);
      setDownloading(null);
      startedHere.current = false;
    }
  };

  const toggleRecording = async () => {
    if (recording) {
      try {
        setLastText(await invoke<string>('stop_dictation_recording', {}));
      } catch (err) {
        setLastText(`Error: ${errorText(err)}`);
      }
      setRecording(false);
      return;
    }
    if (!loaded) { alert('Please load a model first'); return; }
    try {
      await invoke('start_dictation_recording', {});
      setRecording(true);
      setLastText('');
    } catch (err) {
      alert(`Failed to start recording: ${errorText(err)}`);
    }
  };

  const toggleSubtitles = async () => {
    const on = !settingsRef.current.subtitle_enabled;
    await saveSettings({ ...settingsRef.current, subtitle_enabled: on });
    if (on && loadedRef.current) {
      invoke('start_subtitle_mode', {}).catch((err) => console.error('Failed to start subtitles:', err));
    } else if (!on) {
      invoke('stop_subtitle_mode', {}).catch((err) => console.error('Failed to stop subtitles:', err));
    }
  };

  const chooseStyle = (id: string) => {
    setStyle(id);
    invoke('set_subtitle_style', { style: id }).catch((err) => console.error('Failed to set subtitle style:', err));
  };

  const changeBackground = (change: Partial<typeof background>) => {
    const next = { ...background, ...change };
    setBackground(next);
    invoke('set_subtitle_background', { enabled: next.enabled, opacity: next.opacity, color: next.color })
      .catch((err) => console.error('Failed to set subtitle background:', err));
  };

  const chooseSubtitleModel = (id: string) => {
    settingsRef.current = { ...settingsRef.current, subtitle_model_size: id };
    setSettingsState(settingsRef.current);
    invoke('set_subtitle_model', { modelSize: id }).catch((err) => console.error('Failed to set subtitle model:', err));
  };

  // Every change is saved, an emptied list too: otherwise a deleted last command comes back.
  const changeCommands = (next: VoiceCommand[]) => {
    setCommands(next);
    invoke('save_whisper_voice_commands', { commands: next }).catch((err) => console.error('Failed to save voice commands:', err));
  };

  const submitDialog = (draft: CommandDraft) => {
    const editing = dialog?.editing;
    setDialog(null);
    if (editing) {
      changeCommands(commands.map((c) => (c.id === editing.id ? { ...c, ...draft } : c)));
    } else {
      changeCommands([...commands, { id: String(Date.now()), ...draft, enabled: true }]);
    }
  };

  const downloaded = models.filter((m) => m.downloaded);
  const rec = recommendedModel(backend);

  return (
    <div className="voice-view animate-fade-in">
      <ViewHeader icon={<Mic size={22} />} title="Voice & AI" subtitle="Local Whisper model for speech-to-text" />

      {models.length > 0 && downloaded.length === 0 && (
        <div className="card voice-model-card" data-testid="model-card">
          <h2 className="voice-card-title"><Download size={18} /> Download a Model to Get Started</h2>
          <p className="voice-muted">We recommend <strong>{rec.label}</strong>{backend === 'CPU' ? ' — fast on CPU' : ' for the best experience'}</p>
          {downloading ? (
            <div className="voice-download" data-testid="download-progress">
              <div className="voice-download-head">
                <span>Downloading {downloading}…</span>
                <span>{progress ? `${Math.round(progress.percent)}%` : 'Starting…'}</span>
              </div>
              <div className="voice-bar"><div style={{ width: `${barWidth(progress?.percent)}%` }} /></div>
              {progress && progress.total_bytes > 0 && <div className="voice-muted">{megabytes(progress)}</div>}
            </div>
          ) : (
            <Button icon={<Download size={16} />} onClick={() => void download()}>Download Recommended Model — {rec.label}</Button>
          )}
          {error && <p className="voice-error" data-testid="model-error">{error}</p>}
          <p className="voice-muted">Or manage all models in <strong>Settings → Whisper Models</strong></p>
        </div>
      )}
      {!(models.length > 0 && downloaded.length === 0) && error && <p className="voice-error" data-testid="model-error">{error}</p>}

      <div className="voice-grid">
        <div className="card" data-testid="dictation">
          <h2 className="voice-card-title">Dictation</h2>
          <p className="voice-muted">Type anywhere with your voice using a hotkey</p>
          <div className="voice-mic-wrap">
            <button
              type="button" className={`voice-mic${recording ? ' recording animate-pulse' : ''}`} disabled={!loaded}
              aria-label={recording ? 'Stop recording' : 'Test dictation'} onClick={() => void toggleRecording()}
            >
              {recording ? <MicOff size={32} /> : <Mic size={32} />}
            </button>
            <span className="voice-mic-caption">{recording ? 'Recording...' : 'Test'}</span>
          </div>
          <div className="voice-row">
            <span className="voice-label">Push-to-Talk Hotkey</span>
            <kbd className={`voice-hotkey${capturing ? ' capturing' : ''}`} data-testid="hotkey">
              {capturing ? 'Press any key… (Esc to cancel)' : displayHotkey(settings.dictation_hotkey, IS_MAC)}
            </kbd>
            <Button size="sm" variant="secondary" onClick={() => { setHotkeyRefused(''); setCapturing(true); }}>Change</Button>
            {loadingModel ? <span className="voice-muted" data-testid="hotkey-state"><Loader2 size={12} className="animate-spin" /> Loading model…</span>
              : loaded && <span className={hotkeyActive ? 'voice-ok' : 'voice-muted'} data-testid="hotkey-state">{hotkeyActive ? '✓ Active' : '○ Inactive'}</span>}
          </div>
          <FieldError id="dictation-hotkey-refused" error={hotkeyRefused} />
          <p className="voice-muted">Hold to record, release to transcribe and paste • Works system-wide</p>
          <div className="voice-row voice-muted" data-testid="microphone">
            <span>Microphone: {micName ?? 'system default'}</span>
            <span className="badge">DEFAULT</span>
            {backend !== '' && <span>Transcribing on <strong>{backendLine(backend)}</strong></span>}
          </div>
          {lastText !== '' && (
            <div className="voice-last" data-testid="last-transcription">
              <div className="voice-label">Last Transcription</div>
              <p>&ldquo;{lastText}&rdquo;</p>
            </div>
          )}
        </div>

        <div className="card" data-testid="subtitles">
          <h2 className="voice-card-title"><Subtitles size={18} /> Live Subtitles</h2>
          <p className="voice-muted">Real-time captions for your stream</p>
          <Switch label="Enable Subtitles" description="Continuous speech-to-text overlay" checked={settings.subtitle_enabled} onChange={() => void toggleSubtitles()} />
          <div className="voice-preview" data-testid="subtitle-preview">
            {preview || (settings.subtitle_enabled ? '🎤 Listening...' : 'Preview text here')}
          </div>
          <div className="voice-label">Style Preset</div>
          <div className="voice-styles">
            {SUBTITLE_STYLES.map((s) => (
              <button
                key={s.id} type="button" className={`voice-style${style === s.id ? ' active' : ''}`} onClick={() => chooseStyle(s.id)}
                style={{ background: s.background ?? 'var(--color-bg-tertiary)' }}
              >
                <span style={s.color.startsWith('linear') ? { backgroundImage: s.color, WebkitBackgroundClip: 'text', color: 'transparent' } : { color: s.color }}>{s.label}</span>
              </button>
            ))}
          </div>
          <div className="voice-background">
            <label className="voice-check">
              <input type="checkbox" checked={background.enabled} onChange={(e) => changeBackground({ enabled: e.target.checked })} /> Background
            </label>
            <input
              type="color" aria-label="Background colour" value={background.color} disabled={!background.enabled}
              onChange={(e) => changeBackground({ color: e.target.value })}
            />
            <div className="voice-opacity">
              <Slider label="Opacity" value={[Math.round(background.opacity * 100)]} disabled={!background.enabled}
                onValueChange={([v]) => changeBackground({ opacity: v / 100 })} />
            </div>
          </div>
          <div className="voice-label">OBS Browser Source URL</div>
          <code className="voice-url" data-testid="subtitle-url">{subtitleOverlayUrl(style)}</code>
          <div className="voice-label">Subtitle Model</div>
          <select
            className="select-input" aria-label="Subtitle model" disabled={downloaded.length === 0}
            value={downloaded.length === 0 ? '' : settings.subtitle_model_size} onChange={(e) => chooseSubtitleModel(e.target.value)}
          >
            {downloaded.length === 0 ? <option value="">No models downloaded</option>
              : downloaded.map((m) => <option key={m.id} value={m.id}>{modelOptionText(m)}</option>)}
          </select>
          <p className="voice-muted">Larger models = better accuracy but higher CPU usage. Distilled models offer the best speed/quality ratio.</p>
          <p className="voice-muted" data-testid="subtitle-model-line">
            {settings.subtitle_enabled ? '✓ Using ' : '○ Will use '}{settings.subtitle_model_size} model
          </p>
        </div>
      </div>

      <div className="card" data-testid="voice-commands">
        <div className="voice-card-head">
          <div>
            <h2 className="voice-card-title"><Wand2 size={18} /> Voice Commands</h2>
            <p className="voice-muted">Trigger actions by speaking</p>
          </div>
          <Button size="sm" icon={<Plus size={14} />} onClick={() => setDialog({ editing: null })}>Add</Button>
        </div>
        <div className={loaded ? '' : 'voice-dimmed'}>
          <Switch
            label="Enable voice activation" description="Say wake word during dictation to trigger commands"
            checked={settings.voice_commands_enabled} disabled={!loaded}
            onChange={() => { if (loadedRef.current) void saveSettings({ ...settingsRef.current, voice_commands_enabled: !settingsRef.current.voice_commands_enabled }); }}
          />
        </div>
        {settings.voice_commands_enabled && (
          <label className="voice-row">
            <span className="voice-label">Wake word:</span>
            <CheckedTextInput className="voice-wake" label="Wake word" value={settings.wake_word} read={readWakeWord}
              room={ruleRoom(FIELD_RULES.wakeWord)} commitOnLeave
              onChange={(wake) => storeSettings({ ...settingsRef.current, wake_word: wake })} />
          </label>
        )}
        {commands.length === 0 ? (
          <p className="empty-text voice-empty">No voice commands yet.<br />Click &ldquo;Add&rdquo; to create one.</p>
        ) : (
          <div className="voice-commands">
            {commands.map((c) => {
              const Icon = ACTION_ICONS[c.actionType] ?? Wand2;
              return (
                <div key={c.id} className="voice-command" data-command={c.id}>
                  <span className="voice-command-icon"><Icon size={16} /></span>
                  <div className="voice-command-text">
                    <div className="voice-trigger">&ldquo;{c.trigger}&rdquo;</div>
                    <div className="voice-muted">→ {describeAction(c.actionType, c.actionValue)}</div>
                  </div>
                  <Switch size="sm" checked={c.enabled} onChange={(on) => changeCommands(commands.map((x) => (x.id === c.id ? { ...x, enabled: on } : x)))} />
                  <button type="button" className="voice-icon-btn" aria-label={`Edit ${c.trigger}`} onClick={() => setDialog({ editing: c })}><Edit2 size={14} /></button>
                  <button type="button" className="voice-icon-btn danger" aria-label={`Delete ${c.trigger}`} onClick={() => changeCommands(commands.filter((x) => x.id !== c.id))}><Trash2 size={14} /></button>
                </div>
              );
            })}
          </div>
        )}
      </div>

      {dialog && (
        <VoiceCommandDialog
          editing={dialog.editing} sceneNames={sceneNames} obsConnected={obsConnected}
          onCancel={() => setDialog(null)} onSubmit={submitDialog}
        />
      )}
    </div>
  );
}
