import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { CheckedTextInput, FieldError, invalidProps } from '../../shared/CheckedField';
import { ruleRoom } from '../../shared/fieldCheck';
import { readFreeTrigger, useChatTriggers } from '../../shared/chatTriggers';
import { DismissibleMessage } from '../../shared/DismissibleMessage';
import { useStoredRecord } from '../../shared/useStoredRecord';
import { FIELD_RULES } from '../../shared/fieldRules';
import { Check, Pause, Play, Plus, Settings, Shuffle, SkipForward, Trash2, Tv, Dices, X } from 'lucide-react';
import { errorText, invoke, listen, type Unlisten } from '../../shell/bridge';
import { useOBSStore } from '../../shell/obsStore';
import { Button } from '../../shell/controls';
import { duckedVolume, holdPttBinding, playBeep, type AudioCtx } from '../../shell/pushToTalk';
import { ConnectionNotice } from '../../shared/ConnectionNotice';
import { CopyAddressButton } from '../../shared/CopyAddressButton';
import { Dialog } from '../../shared/Dialog';
import { ScenePicker, useSceneSelection } from '../../shared/scenes';
import { usePoll } from '../../shared/usePoll';
import { usePointerReorder } from '../../shared/usePointerReorder';
import { useKeyCapture } from '../../shared/useKeyCapture';
import { IS_MAC, displayHotkey } from '../../shared/hotkeys';
import {
  DEFAULT_WATCH_SETTINGS, PLACEHOLDER_THUMB, pickRandom, shuffled, splitQueue, thumbnailUrl,
  type VideoEntry, type WatchSettings, type WatchState,
} from './watchLogic';
import { ViewHeader } from '../../shared/ViewHeader';
import { ServerNotRunning, useServerAddress } from '../../shared/ServerAddress';
import './watch.css';

export const WATCH_POLL_MS = 2000;

function Thumb({ videoId }: { videoId: string }) {
  const url = thumbnailUrl(videoId);
  const [failed, setFailed] = useState(false);
  return <img className="watch-thumb" alt="" src={!url || failed ? PLACEHOLDER_THUMB : url} onError={() => setFailed(true)} />;
}

const shownTitle = (e: VideoEntry) => e.title || e.video_id;

export function WatchTogetherView() {
  const connected = useOBSStore((s) => s.connected);
  const [watch, setWatch] = useState<WatchState | null>(null);
  const { address: overlayUrl, error: overlayError } = useServerAddress('get_watch_overlay_url', 'Failed to get overlay URL:');
  const [addText, setAddText] = useState('');
  const [addError, setAddError] = useState('');
  const stored = useStoredRecord<WatchSettings>(DEFAULT_WATCH_SETTINGS,
    (next) => invoke('save_watch_settings', { settings: next }), 'Failed to save settings:');
  const { record: settings, take: setSettings, store, change, latest: settingsRef } = stored;
  const [dialogOpen, setDialogOpen] = useState(false);
  const [inputs, setInputs] = useState<string[]>([]);
  const [twitchReady, setTwitchReady] = useState(true);
  const [talking, setTalking] = useState(false);
  const [settingsRead, setSettingsRead] = useState(false);
  const scenes = useSceneSelection('watchTogether_selectedScene', { readAtOpening: true, failureLog: 'OBS scenes not available' });
  const savedMute = useRef<boolean | null>(null);
  const hotkeyBox = useRef<HTMLDivElement>(null);

  const readQueue = useCallback(async () => {
    try {
      setWatch(await invoke<WatchState>('get_watch_queue', {}));
    } catch (err) {
      console.error('Failed to fetch queue:', err);
    }
  }, []);

  useEffect(() => {
    (async () => {
      await readQueue();
      try {
        const s = await invoke<Partial<WatchSettings>>('get_watch_settings', {});
        setSettings({ ...DEFAULT_WATCH_SETTINGS, ...(s ?? {}) });
      } catch (err) {
        console.error('Failed to get settings:', err);
      }
      setSettingsRead(true);
      try {
        const t = await invoke<{ connected?: boolean; authenticated?: boolean }>('get_twitch_status', {});
        setTwitchReady(!!t?.connected && !!t?.authenticated);
      } catch (err) {
        console.error('Failed to get Twitch status:', err);
        setTwitchReady(false);
      }
    })();
  }, [readQueue]);

  usePoll(readQueue, WATCH_POLL_MS);

  useEffect(() => {
    if (!connected) return;
    invoke<unknown>('get_inputs', {}).then(
      (list) => setInputs(Array.isArray(list) ? list.filter((n): n is string => typeof n === 'string') : []),
      (err) => console.error('Failed to get OBS inputs:', err));
  }, [connected]);

  // What else answers in chat, so the trigger field refuses one of those before it is stored.
  const triggers = useChatTriggers(dialogOpen);
  const readWatchTrigger = useMemo(() => readFreeTrigger(FIELD_RULES.watchTrigger, triggers, 'watch'), [triggers]);

  // Push-to-talk of its own while a video plays: the view holds the one binding meanwhile.
  const isPlaying = !!watch?.is_playing;
  // Not before the saved settings are read: the defaults would bind another hotkey and duck another source.
  const active = settingsRead && settings.ptt_enabled && isPlaying && connected;
  const activeRef = useRef(active);
  activeRef.current = active;
  const ptt = useRef({ pressed: false, saved: null as number | null, done: Promise.resolve() });
  const beepOut = useRef<AudioCtx>({ ctx: null });

  const press = useCallback(() => {
    const p = ptt.current;
    if (p.pressed || !activeRef.current) return;
    p.pressed = true;
    setTalking(true);
    playBeep(beepOut.current, 0.05);
    const s = settingsRef.current;
    p.done = (async () => {
      try {
        const { volume } = await invoke<{ volume: number }>('get_input_volume', { inputName: s.audio_source_name });
        p.saved = volume;
        await invoke('set_input_volume', { inputName: s.audio_source_name, volume: duckedVolume(volume, s.ptt_duck_volume) });
        await invoke('set_input_mute', { inputName: s.mic_source_name, muted: false });
      } catch (err) {
        console.error('❌ PTT press error:', err);
      }
    })();
  }, []);

  const release = useCallback(async () => {
    const p = ptt.current;
    if (!p.pressed) return;
    p.pressed = false;
    setTalking(false);
    // The press finishes first, so the source ends at the volume it saved and the mic muted.
    await p.done;
    const s = settingsRef.current;
    try {
      if (p.saved !== null) {
        const volume = p.saved;
        p.saved = null;
        await invoke('set_input_volume', { inputName: s.audio_source_name, volume });
      }
      await invoke('set_input_mute', { inputName: s.mic_source_name, muted: true });
    } catch (err) {
      console.error('❌ PTT release error:', err);
    }
  }, []);

  const { ptt_hotkey: hotkey, audio_source_name: audioSource, mic_source_name: micSource, ptt_duck_volume: duck } = settings;
  useEffect(() => {
    if (!active) return undefined;
    const letGo = holdPttBinding();
    let alive = true;
    const offs: Unlisten[] = [];
    (async () => {
      try {
        await invoke('register_ptt_shortcut', { hotkey });
      } catch (err) {
        console.error('Failed to register PTT shortcut:', err);
      }
      const offPress = await listen('ptt-pressed', () => press());
      const offRelease = await listen('ptt-released', () => void release());
      if (alive) offs.push(offPress, offRelease);
      else { offPress(); offRelease(); }
    })().catch((err) => console.error('Failed to listen for push-to-talk:', err));
    return () => {
      alive = false;
      for (const off of offs.splice(0)) off();
      if (ptt.current.pressed) void release();
      invoke('unregister_ptt_shortcut', {}).catch((err) => console.error('Failed to unregister PTT shortcut:', err));
      letGo();
    };
  }, [active, hotkey, audioSource, micSource, duck, press, release]);

  const capture = useKeyCapture((next) => {
    change({ ptt_hotkey: next });
    hotkeyBox.current?.blur();
  });

  const add = async () => {
    const url = addText.trim();
    if (!url) return;
    setAddError('');
    try {
      await invoke('add_to_queue', { url, submittedBy: 'Streamer', autoApprove: true });
      setAddText('');
      await readQueue();
    } catch (err) {
      setAddError(errorText(err));
    }
  };

  const act = async (cmd: string, args: Record<string, unknown> = {}) => {
    try {
      await invoke(cmd, args);
    } catch (err) {
      console.error(`Failed to ${cmd.replaceAll('_', ' ')}:`, err);
    }
    await readQueue();
  };

  const togglePlayback = async () => {
    const started = !watch?.is_playing;
    try {
      await invoke('toggle_watch_playback', {});
    } catch (err) {
      console.error('Failed to toggle playback:', err);
      await readQueue();
      return;
    }
    await readQueue();
    const s = settingsRef.current;
    if (s.auto_mute_mic && connected) {
      try {
        await invoke('set_input_mute', { inputName: s.mic_source_name, muted: started });
      } catch (err) {
        console.error('Failed to toggle mic mute:', err);
      }
    }
    if (s.auto_restore_audio && connected) {
      try {
        if (started) {
          const muted = await invoke<boolean>('get_input_mute', { inputName: s.audio_source_name });
          savedMute.current = !!muted;
          await invoke('set_input_mute', { inputName: s.audio_source_name, muted: false });
        } else if (savedMute.current !== null) {
          const muted = savedMute.current;
          savedMute.current = null;
          await invoke('set_input_mute', { inputName: s.audio_source_name, muted });
        }
      } catch (err) {
        console.error('Failed to toggle audio source mute:', err);
      }
    }
  };

  const setVolume = async (volume: number) => {
    setWatch((w) => (w ? { ...w, volume } : w));
    try {
      await invoke('set_watch_volume', { volume: Math.round(volume) });
    } catch (err) {
      console.error('Failed to set volume:', err);
    }
    await readQueue();
  };

  const queue = watch?.queue ?? [];
  const { pending, upNext, played } = splitQueue(queue);

  const moveTo = (entry: VideoEntry, newIndex: number) => invoke('reorder_queue_video', { videoId: entry.id, newIndex });

  const pickRandomVideo = async () => {
    const entry = pickRandom(upNext);
    if (!entry) return;
    try {
      await moveTo(entry, 0);
    } catch (err) {
      console.error('Failed to pick random:', err);
    }
    await readQueue();
  };

  const shuffleQueue = async () => {
    if (upNext.length < 2) return;
    const order = shuffled(upNext);
    try {
      for (let i = 0; i < order.length; i++) await moveTo(order[i], i);
    } catch (err) {
      console.error('Failed to shuffle queue:', err);
    }
    await readQueue();
  };

  const reorder = usePointerReorder<string>((draggedId, targetId) => {
    const entry = queue.find((e) => e.id === draggedId);
    const index = queue.findIndex((e) => e.id === targetId);
    if (!entry || index < 0) return;
    void (async () => {
      try {
        await moveTo(entry, index);
      } catch (err) {
        console.error('Failed to reorder:', err);
      }
      await readQueue();
    })();
  });

  const current = watch?.current ?? null;
  const volume = watch?.volume ?? 50;

  return (
    <div className="watch-view animate-fade-in">
      <ViewHeader icon={<Tv size={22} />} tint={{ background: 'rgba(239, 68, 68, 0.15)', color: '#f87171' }} title="Watch Together"
        badge={talking && <span className="badge badge-live animate-pulse" data-testid="talking">🎙️ TALKING</span>} />
      {/* A settings refusal that came after the dialog closed. */}
      {!dialogOpen && stored.refusal && <DismissibleMessage testId="settings-refused" text={stored.refusal} onDismiss={stored.dismiss} />}

      <div className="watch-toolbar" data-testid="toolbar">
        <ScenePicker selection={scenes} switchLabel=" Switch" />
        <Button size="sm" variant={isPlaying ? 'secondary' : 'success'} icon={isPlaying ? <Pause size={14} /> : <Play size={14} />}
          onClick={() => void togglePlayback()}>{isPlaying ? ' Pause' : ' Play'}</Button>
        <Button size="sm" variant="secondary" icon={<SkipForward size={14} />} onClick={() => void act('skip_video')}> Skip</Button>
        {played.length > 0 && (
          <Button size="sm" variant="ghost" icon={<Trash2 size={14} />} onClick={() => void act('clear_played_videos')}>
            {` Clear (${played.length})`}
          </Button>
        )}
        <Button size="sm" variant="secondary" icon={<Dices size={14} />} disabled={upNext.length < 2}
          onClick={() => void pickRandomVideo()}> Pick Random</Button>
        <Button size="sm" variant="secondary" icon={<Shuffle size={14} />} disabled={upNext.length < 2}
          onClick={() => void shuffleQueue()}> Shuffle</Button>
        <Button size="sm" variant="ghost" icon={<Settings size={14} />} onClick={() => setDialogOpen(true)}> Settings</Button>
      </div>

      <div className="card watch-volume">
        <div className="watch-volume-head"><span>Volume</span><span data-testid="volume-value">{volume}%</span></div>
        <input type="range" className="slider-input" aria-label="Volume" min={0} max={100} step={1} value={volume}
          onChange={(e) => void setVolume(Number(e.target.value))} />
        {overlayUrl && (
          <div className="watch-obs">
            <span>OBS:</span>
            <code data-testid="overlay-url">{overlayUrl}</code>
            <CopyAddressButton address={overlayUrl} title="Copy" />
          </div>
        )}
        {overlayError && <ServerNotRunning error={overlayError} />}
      </div>

      {!twitchReady && (
        <ConnectionNotice title="Twitch Not Connected" testId="twitch-warning">
          The <code>{settings.trigger_command}</code> chat command won&apos;t work until you connect to Twitch.
        </ConnectionNotice>
      )}

      {current && (
        <div className={`watch-now${isPlaying ? ' playing' : ''}`} data-testid="now-playing">
          <span className="watch-now-label">{isPlaying ? '▶ Now Playing' : '⏸ Up Next'}</span>
          <Thumb videoId={current.video_id} />
          <span className="watch-now-title">{shownTitle(current)}</span>
          <span className="watch-by">@{current.submitted_by}</span>
        </div>
      )}

      <div className="watch-add">
        <input className="input" placeholder="Paste YouTube URL..." value={addText} onChange={(e) => setAddText(e.target.value)}
          onKeyDown={(e) => { if (e.key === 'Enter') void add(); }} />
        <Button icon={<Plus size={14} />} onClick={() => void add()}> Add</Button>
      </div>
      {addError && <p className="input-error" data-testid="add-error">{addError}</p>}

      <div className="card watch-queue">
        <table className="watch-table">
          <thead><tr><th>#</th><th aria-label="Thumbnail" /><th>Video</th><th>Submitted By</th><th aria-label="Actions" /></tr></thead>
          <tbody>
            {pending.length > 0 && (
              <tr className="watch-section"><td colSpan={5}>⏳ Pending Approval</td></tr>
            )}
            {pending.map((e, i) => (
              <tr key={e.id} className="watch-row pending" data-entry={e.id}>
                <td>{i + 1}</td>
                <td><Thumb videoId={e.video_id} /></td>
                <td className="watch-title">{shownTitle(e)}</td>
                <td>@{e.submitted_by}</td>
                <td className="watch-actions">
                  <button type="button" className="watch-icon ok" aria-label="Approve" onClick={() => void act('approve_video', { videoId: e.id })}><Check size={14} /></button>
                  <button type="button" className="watch-icon danger" aria-label="Remove" onClick={() => void act('remove_from_queue', { videoId: e.id })}><X size={14} /></button>
                </td>
              </tr>
            ))}
            {upNext.map((e, i) => (
              <tr key={e.id} data-entry={e.id} {...reorder.rowProps(e.id)}
                className={['watch-row', reorder.dragged === e.id ? 'dragged' : '', reorder.target === e.id && reorder.dragged !== e.id ? 'target' : ''].filter(Boolean).join(' ')}>
                <td><span className="watch-handle">⋮⋮</span> {i + 1}</td>
                <td><Thumb videoId={e.video_id} /></td>
                <td className="watch-title">{shownTitle(e)}</td>
                <td>@{e.submitted_by}</td>
                <td className="watch-actions">
                  <button type="button" className="watch-icon danger" aria-label="Remove" onClick={() => void act('remove_from_queue', { videoId: e.id })}><X size={14} /></button>
                </td>
              </tr>
            ))}
            {pending.length === 0 && upNext.length === 0 && (
              <tr><td colSpan={5} className="watch-empty">Queue is empty. Add a YouTube URL above!</td></tr>
            )}
          </tbody>
        </table>
      </div>

      {dialogOpen && (
        <Dialog title="Watch Together Settings" bodyClassName="watch-settings" onClose={() => { capture.stop(); setDialogOpen(false); }}>
          <label className="form-group">
            <span className="input-label">Trigger Command</span>
            <CheckedTextInput label="Trigger Command" value={settings.trigger_command} read={readWatchTrigger} commitOnLeave
              room={ruleRoom(FIELD_RULES.watchTrigger)} onChange={(t) => store({ trigger_command: t })} onUnseenRefusal={stored.say} />
          </label>
          {stored.refusal && <DismissibleMessage testId="settings-refused" text={stored.refusal} onDismiss={stored.dismiss} />}
          <label className="watch-check">
            <input type="checkbox" className="checkbox" checked={settings.require_approval} onChange={(e) => change({ require_approval: e.target.checked })} />
            Require Approval for Submissions
          </label>
          <label className="watch-check">
            <input type="checkbox" className="checkbox" checked={settings.auto_mute_mic} onChange={(e) => change({ auto_mute_mic: e.target.checked })} />
            Auto-mute Mic While Playing
          </label>
          <label className="watch-check">
            <input type="checkbox" className="checkbox" checked={settings.auto_restore_audio} onChange={(e) => change({ auto_restore_audio: e.target.checked })} />
            <span>Auto-restore Audio Source Mute State
              <span className="watch-note">Saves and restores the audio source's original mute state when playing/stopping</span></span>
          </label>
          {settings.auto_mute_mic && (
            <>
              <label className="form-group">
                <span className="input-label">OBS Mic Source</span>
                <select className="select-input" aria-label="OBS Mic Source" value={settings.mic_source_name}
                  onChange={(e) => change({ mic_source_name: e.target.value })}>
                  <option value="">Select mic source...</option>
                  {inputs.map((n) => <option key={n} value={n}>{n}</option>)}
                </select>
              </label>
              <label className="form-group">
                <span className="input-label">OBS Audio Source (YouTube/Browser)</span>
                <select className="select-input" aria-label="OBS Audio Source (YouTube/Browser)" value={settings.audio_source_name}
                  onChange={(e) => change({ audio_source_name: e.target.value })}>
                  <option value="">Select audio source...</option>
                  {inputs.map((n) => <option key={n} value={n}>{n}</option>)}
                </select>
                <span className="watch-note">The audio source that plays Watch Together videos</span>
              </label>
            </>
          )}
          <label className="watch-check">
            <input type="checkbox" className="checkbox" checked={settings.ptt_enabled} onChange={(e) => change({ ptt_enabled: e.target.checked })} />
            Push-to-Talk (duck audio while talking)
          </label>
          {settings.ptt_enabled && (
            <>
              <div className="form-group">
                <span className="input-label">PTT Hotkey</span>
                <div ref={hotkeyBox} className={`hotkey-box${capture.capturing ? ' capturing' : ''}`} tabIndex={0} role="button"
                  aria-label="PTT Hotkey" {...invalidProps('watch-hotkey-refused', capture.refused)} onClick={() => { if (!capture.capturing) capture.start(); }}
                  onKeyDown={capture.onKeyDown} onKeyUp={capture.onKeyUp} onBlur={capture.stop}>
                  {capture.capturing
                    ? (capture.keys.length ? displayHotkey(capture.keys.join('+'), IS_MAC) : 'Press keys...')
                    : (settings.ptt_hotkey && displayHotkey(settings.ptt_hotkey, IS_MAC)) || 'Click to set hotkey'}
                </div>
                <FieldError id="watch-hotkey-refused" error={capture.refused} />
                <span className="watch-note">Click, hold keys together, then release to save</span>
              </div>
              <div className="form-group">
                <span className="input-label" data-testid="duck-label">Audio Duck Level: {settings.ptt_duck_volume}%</span>
                <input type="range" className="slider-input" aria-label="Audio Duck Level" min={0} max={100} step={1}
                  value={settings.ptt_duck_volume} onChange={(e) => change({ ptt_duck_volume: Number(e.target.value) })} />
                <span className="watch-note">How much to lower the video while speaking</span>
              </div>
            </>
          )}
        </Dialog>
      )}
    </div>
  );
}
