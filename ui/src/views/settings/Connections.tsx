import { useEffect, useRef, useState, type ReactNode } from 'react';
import { FIELD_RULES } from '../../shared/fieldRules';
import { useNavigate } from 'react-router';
import { Eye, EyeOff, Lightbulb, Monitor, Music, Bot, Tv, Radio } from 'lucide-react';
import { errorText, invoke, listen } from '../../shell/bridge';
import { useOBSStore } from '../../shell/obsStore';
import { useWindowInUse } from '../../shell/inUse';
import { Dialog, DialogMessage } from '../../shared/Dialog';
import { WholeNumberField, useFieldChecks } from '../../shared/CheckedField';
import { errorOf, readRule } from '../../shared/fieldCheck';
import { CopyAddressButton } from '../../shared/CopyAddressButton';
import { Button, Input } from '../../shell/controls';
import { delayClock, delayLine, maskedDescription, parseSpotifyCallback, youtubeConfigureLabel } from './settingsLogic';

// A key or id pasted from a service: the back end's bound, said beside its field.
const serviceIdError = (text: string) => errorOf(readRule(FIELD_RULES.serviceId, text));

const GOOGLE_CONSOLE_URL = 'https://console.cloud.google.com/';
const SPOTIFY_DASHBOARD_URL = 'https://developer.spotify.com/dashboard';
/** What the OBS WebSocket port can be. */
const PORT_RANGE = FIELD_RULES.obsPort;

export const SPOTIFY_CALLBACK = 'http://127.0.0.1:19847/callback';
const REVEAL_ARM_MS = 3000;
const SLIDER_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown']);

// The back end never sends the key back: `api_key` comes empty and `api_key_set` says whether one is stored;
// an empty key sent back keeps the stored one.
interface YouTubeSettings { api_key: string; video_id: string; channel_id: string; enabled: boolean; api_key_set?: boolean }
interface SpotifyAnswer { connected?: boolean; userName?: string | null }
/** A sign-in whose browser could not be opened: the address to open by hand while it waits. */
interface BrowserFailed { account: 'broadcaster' | 'bot'; url: string; error: string }
export const BROWSER_FAILED_TEXT = 'Could not open the browser';
export const OPEN_BY_HAND_TEXT = 'Open this address in your browser to sign in:';

function openInBrowser(url: string) {
  invoke('plugin:opener|open_url', { url }).catch((err) => console.error('Failed to open link:', err));
}

function Link({ url, children }: { url: string; children: ReactNode }) {
  return <a href={url} onClick={(e) => { e.preventDefault(); openInBrowser(url); }}>{children}</a>;
}

interface RowProps {
  name: string;
  icon: ReactNode;
  description: string;
  hint?: string;
  connected: boolean;
  onConfigure: () => void;
  configureLabel?: string;
  onDisconnect: () => void;
  sensitive?: string;
  revealed: boolean;
  onRevealChange: (on: boolean) => void;
  /** A sign-in address the user opens by hand (the browser could not be opened). */
  manualUrl?: string;
  /** True while the window is in use: a sign-in address that went keeps its room meanwhile. */
  inUse?: boolean;
}

/**
 * The sign-in address shown, and the one whose room is kept after its sign-in ended (done, failed
 * or timed out) until the window rests: the rows and cards below then stay under the pointer.
 */
function useKeptAddress(url: string | undefined, inUse: boolean) {
  const [kept, setKept] = useState<string | undefined>(undefined);
  useEffect(() => { if (url) setKept(url); else if (!inUse) setKept(undefined); }, [url, inUse]);
  return url ?? kept;
}

function ConnectionRow(p: RowProps) {
  const address = useKeptAddress(p.manualUrl, p.inUse ?? false);
  const [armed, setArmed] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const clickEye = () => {
    if (p.revealed) { p.onRevealChange(false); return; }
    if (armed) {
      clearTimeout(timer.current);
      setArmed(false);
      p.onRevealChange(true);
      return;
    }
    setArmed(true);
    timer.current = setTimeout(() => setArmed(false), REVEAL_ARM_MS);
  };
  const label = p.configureLabel ?? (p.connected ? 'Configure' : 'Connect');
  const tooltip = p.revealed ? 'Hide' : armed ? 'Click again to reveal' : 'Show (click twice)';
  return (
    <div className="conn-row" data-row={p.name}>
      <div className="conn-icon" style={{ color: p.connected ? 'var(--color-success)' : undefined }}>{p.icon}</div>
      <div className="conn-text">
        <div className="conn-name">{p.name}</div>
        <div className="conn-desc">{maskedDescription(p.description, p.sensitive, p.connected && !p.revealed)}</div>
        {p.hint && <div className="conn-hint">💡 {p.hint}</div>}
        {address && (
          <div className={p.manualUrl ? 'conn-manual' : 'conn-manual kept'} inert={!p.manualUrl} data-testid="sign-in-address">
            <div className="conn-manual-note">{OPEN_BY_HAND_TEXT}</div>
            <div className="conn-manual-line">
              <input className="conn-manual-url" readOnly value={address} aria-label={`${p.name} sign-in address`}
                onFocus={(e) => e.currentTarget.select()} />
              <CopyAddressButton address={address} label="Copy" copiedLabel="Copied" title="Copy the sign-in address" />
            </div>
          </div>
        )}
      </div>
      <div className="conn-actions">
        {p.sensitive !== undefined && p.connected && (
          <button type="button" className={`conn-eye${armed ? ' armed' : ''}`} title={tooltip} aria-label={tooltip} onClick={clickEye}>
            {p.revealed ? <EyeOff size={16} /> : <Eye size={16} />}
          </button>
        )}
        {p.connected && <Button variant="ghost" size="sm" onClick={p.onDisconnect}>Disconnect</Button>}
        <Button variant={p.connected ? 'secondary' : 'primary'} size="sm" onClick={p.onConfigure}>{label}</Button>
      </div>
    </div>
  );
}

/** The connections card and the Stream Delay card; reports the restored Focus Mode hotkey upward. */
export function Connections({ onFocusHotkey }: { onFocusHotkey: (hotkey: string) => void }) {
  const navigate = useNavigate();
  const obsConnected = useOBSStore((s) => s.connected);
  const obsConnecting = useOBSStore((s) => s.connecting);
  const { setConnected, setConnecting } = useOBSStore.getState();

  const [restoring, setRestoring] = useState(true);
  const [revealed, setRevealed] = useState(false);

  const [twitch, setTwitch] = useState({ signedIn: false, user: '', error: '', type: '', connecting: false, manualUrl: '' });
  const [delay, setDelay] = useState(0);
  const [delaySaving, setDelaySaving] = useState(false);
  const [bot, setBot] = useState({ connected: false, user: '', connecting: false, error: '', manualUrl: '' });

  const inUse = useWindowInUse();
  const initial = useOBSStore.getState();
  const [obsOpen, setObsOpen] = useState(false);
  const [obsHost, setObsHost] = useState(initial.host);
  // The address still connected after a failed connect to another one; null: the fields' address.
  const [obsAt, setObsAt] = useState<string | null>(null);
  const [obsPort, setObsPort] = useState(initial.port);
  const obsChecks = useFieldChecks();
  const obsHostError = errorOf(readRule(FIELD_RULES.obsHost, obsHost));
  const obsRefused = obsChecks.invalid || obsHostError !== '';
  const [obsPassword, setObsPassword] = useState('');
  const [obsPasswordTouched, setObsPasswordTouched] = useState(false);
  // The page only learns whether a password is saved; an untouched field sends none and the back end uses the saved one.
  const obsPasswordSaved = useRef(false);
  const [obsError, setObsError] = useState<string | null>(null);

  const [hue, setHue] = useState({ connected: false, ip: '' });

  const [yt, setYt] = useState<YouTubeSettings>({ api_key: '', video_id: '', channel_id: '', enabled: false });
  const [ytConnected, setYtConnected] = useState(false);
  const [ytConnecting, setYtConnecting] = useState(false);
  const [ytDetecting, setYtDetecting] = useState(false);
  const [ytOpen, setYtOpen] = useState(false);
  const [ytError, setYtError] = useState('');
  const ytKeyReady = !!yt.api_key || !!yt.api_key_set;

  const [sp, setSp] = useState({ connected: false, user: '', connecting: false, error: '' });
  const [spOpen, setSpOpen] = useState(false);
  const [spStep, setSpStep] = useState<'client_id' | 'callback'>('client_id');
  const [spClientId, setSpClientId] = useState('');
  const [spCallback, setSpCallback] = useState('');
  const [spDialogError, setSpDialogError] = useState('');

  useEffect(() => {
    let alive = true;
    // Each step stands alone: one failure must not leave the later rows unrestored.
    const step = async (label: string, run: () => Promise<void>) => {
      try { await run(); } catch (err) { console.error('Failed to restore connection state:', label, err); }
    };
    (async () => {
      await step('Twitch', async () => {
        const s = await invoke<{ connected: boolean; user_name?: string; broadcaster_type?: string }>('restore_twitch', {});
        if (!alive || !s?.connected) return;
        setTwitch((t) => ({ ...t, signedIn: true, user: s.user_name ?? '', type: s.broadcaster_type ?? '' }));
        if (s.broadcaster_type === 'partner') {
          try { setDelay(await invoke<number>('get_stream_delay', {})); } catch (err) { console.error('Could not fetch stream delay:', err); }
        }
        const chat = await invoke<{ connected: boolean }>('get_chat_status', {});
        if (!chat?.connected) {
          try {
            await invoke('connect_twitch_chat', {});
            console.log('✅ Twitch chat connected on Settings restore');
          } catch (err) { console.error('⚠️ Could not connect Twitch chat:', err); }
        }
      });
      await step('bot', async () => {
        try {
          const b = await invoke<{ connected: boolean; user_name?: string }>('restore_twitch_bot', {});
          if (alive && b?.connected) setBot((x) => ({ ...x, connected: true, user: b.user_name ?? '' }));
        } catch (err) { console.error('Could not restore bot account:', err); }
      });
      await step('OBS', async () => {
        const c = await invoke<{ host: string; port: number; password_saved?: boolean } | null>('get_saved_obs_config', {});
        if (!alive || !c) return;
        setObsHost(c.host);
        setObsPort(c.port);
        obsPasswordSaved.current = !!c.password_saved;
      });
      await step('Hue', async () => {
        const h = await invoke<{ connected: boolean; bridge_ip?: string | null }>('get_hue_status', {});
        if (alive) setHue({ connected: !!h?.connected, ip: h?.bridge_ip ?? '' });
      });
      let settings: YouTubeSettings | null = null;
      await step('YouTube settings', async () => {
        const s = await invoke<Partial<YouTubeSettings>>('get_youtube_settings', {});
        settings = { api_key: s?.api_key ?? '', video_id: s?.video_id ?? '', channel_id: s?.channel_id ?? '', enabled: !!s?.enabled, api_key_set: !!s?.api_key_set };
        if (alive) setYt(settings);
      });
      await step('YouTube chat', async () => {
        const st = await invoke<{ connected: boolean; connecting?: boolean }>('get_youtube_chat_status', {});
        if (!alive) return;
        setYtConnected(!!st?.connected);
        const s = settings as YouTubeSettings | null;
        if (s && (s.api_key || s.api_key_set) && s.video_id && !st?.connected && !st?.connecting) {
          console.log('🔴 [YouTube] Settings: Auto-reconnecting...');
          try {
            await invoke('connect_youtube_chat', {});
            if (alive) setYtConnected(true);
          } catch (err) { console.error('🔴 [YouTube] Settings: Auto-reconnect failed:', err); }
        }
      });
      await step('Focus Mode hotkey', async () => {
        const k = await invoke<string>('get_focus_mode_hotkey', {});
        if (alive && typeof k === 'string') onFocusHotkey(k);
      });
      await step('Spotify', async () => {
        const s = await invoke<SpotifyAnswer>('get_spotify_state', {});
        if (alive) setSp((x) => ({ ...x, connected: !!s?.connected, user: s?.userName ?? '' }));
      });
      await step('Spotify client id', async () => {
        const id = await invoke<string | null>('get_spotify_client_id', {});
        if (alive && typeof id === 'string' && id) setSpClientId(id);
      });
      if (alive) setRestoring(false);
    })();
    return () => { alive = false; };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const connectObs = async () => {
    setConnecting(true);
    setObsError(null);
    const password = obsPasswordTouched ? obsPassword || null : null;
    try {
      await invoke('connect_obs', { config: { host: obsHost.trim(), port: obsPort, password } });
      if (password) obsPasswordSaved.current = true;
      setObsAt(null);
      setConnected(true);
      setObsOpen(false);
    } catch (err) {
      setObsError(errorText(err));
      // A failed connect to another address leaves the working connection as it was.
      const still = await invoke<{ connected?: boolean; host?: string; port?: number } | null>('get_obs_status', {}).catch(() => null);
      if (still?.connected) setObsAt(`${still.host}:${still.port}`);
      setConnected(!!still?.connected);
    } finally {
      setConnecting(false);
    }
  };

  const disconnectObs = async () => {
    try {
      await invoke('disconnect_obs', {});
      setConnected(false);
      // The disconnect removed the saved settings, password and all.
      obsPasswordSaved.current = false;
    } catch (err) { console.error('Failed to disconnect:', err); }
  };

  // The address is only good while its sign-in waits: each sign-in clears it when it starts and ends.
  useEffect(() => {
    const off = listen<BrowserFailed>('twitch-auth-browser-failed', (e) => {
      const url = String(e.payload?.url ?? '');
      console.error('Could not open the browser for the sign-in:', e.payload?.error);
      if (e.payload?.account === 'bot') setBot((b) => (b.connecting ? { ...b, manualUrl: url } : b));
      else setTwitch((t) => (t.connecting ? { ...t, manualUrl: url } : t));
    });
    return () => { off.then((f) => f(), () => {}); };
  }, []);

  const connectTwitch = async () => {
    setTwitch((t) => ({ ...t, connecting: true, error: '', manualUrl: '' }));
    try {
      const s = await invoke<{ user_name?: string }>('connect_twitch', {});
      setTwitch((t) => ({ ...t, signedIn: true, user: s?.user_name ?? '' }));
      try {
        await invoke('connect_twitch_chat', {});
        console.log('✅ Twitch chat connected after auth');
      } catch (err) { console.error('⚠️ Twitch auth succeeded but chat connection failed:', err); }
    } catch (err) {
      console.error('Twitch connect error:', err);
      setTwitch((t) => ({ ...t, error: errorText(err) }));
    } finally {
      setTwitch((t) => ({ ...t, connecting: false, manualUrl: '' }));
    }
  };

  const disconnectTwitch = async () => {
    try {
      await invoke('disconnect_twitch', {});
      setTwitch((t) => ({ ...t, signedIn: false, user: '' }));
    } catch (err) { console.error('Failed to disconnect Twitch:', err); }
  };

  const connectBot = async () => {
    setBot((b) => ({ ...b, connecting: true, error: '', manualUrl: '' }));
    try {
      const b = await invoke<{ connected: boolean; user_name?: string }>('connect_twitch_bot', {});
      if (b?.connected) {
        setBot((x) => ({ ...x, connected: true, user: b.user_name ?? '' }));
        await invoke('reconnect_chat_sender_with_bot', {});
        console.log('✅ Bot account connected, chat sender updated');
      }
    } catch (err) {
      console.error('Bot connect error:', err);
      setBot((x) => ({ ...x, error: errorText(err) }));
    } finally {
      setBot((x) => ({ ...x, connecting: false, manualUrl: '' }));
    }
  };

  const disconnectBot = async () => {
    try {
      await invoke('disconnect_twitch_bot', {});
      setBot({ connected: false, user: '', connecting: false, error: '', manualUrl: '' });
      await invoke('reconnect_chat_sender_with_bot', {});
      console.log('✅ Bot account disconnected, chat sender reverted to main account');
    } catch (err) { console.error('Failed to disconnect bot:', err); }
  };

  const disconnectHue = async () => {
    try { await invoke('hue_disconnect', {}); setHue({ connected: false, ip: '' }); } catch (err) { console.error('Failed to disconnect Hue:', err); }
  };

  const disconnectYouTube = async () => {
    try { await invoke('disconnect_youtube_chat', {}); setYtConnected(false); } catch (err) { console.error('Failed to disconnect YouTube:', err); }
  };

  const detectLive = async () => {
    setYtDetecting(true);
    setYtError('');
    try {
      const id = await invoke<string>('detect_youtube_live_stream', { apiKey: yt.api_key, channelId: yt.channel_id });
      setYt((s) => ({ ...s, video_id: id }));
    } catch (err) { setYtError(errorText(err)); } finally { setYtDetecting(false); }
  };

  const ytInvalid = [yt.api_key, yt.channel_id, yt.video_id].some((t) => serviceIdError(t) !== '');
  const saveYouTubeOnly = async () => {
    if (ytInvalid) return;
    setYtError('');
    try {
      await invoke('save_youtube_settings_cmd', { settings: { api_key: yt.api_key, video_id: yt.video_id, channel_id: yt.channel_id, enabled: yt.enabled } });
      setYtOpen(false);
    } catch (err) {
      console.error('YouTube save error:', err);
      setYtError(errorText(err));
    }
  };

  const saveAndConnectYouTube = async () => {
    if (ytInvalid) return;
    setYtConnecting(true);
    setYtError('');
    try {
      if (ytConnected) await invoke('disconnect_youtube_chat', {});
      await invoke('save_youtube_settings_cmd', { settings: { api_key: yt.api_key, video_id: yt.video_id, channel_id: yt.channel_id, enabled: yt.enabled } });
      await invoke('connect_youtube_chat', {});
      setYtConnected(true);
      setYtOpen(false);
    } catch (err) {
      console.error('YouTube connect error:', err);
      setYtError(errorText(err));
    } finally { setYtConnecting(false); }
  };

  const connectSpotify = async () => {
    setSp((s) => ({ ...s, connecting: true, error: '' }));
    try {
      if (await invoke<boolean>('is_spotify_configured', {})) {
        const r = await invoke<SpotifyAnswer>('spotify_connect', {});
        setSp((s) => ({ ...s, connected: !!r?.connected, user: r?.userName ?? '' }));
      } else {
        setSpOpen(true);
      }
    } catch (err) {
      console.error('Spotify connect error:', err);
      setSp((s) => ({ ...s, error: errorText(err) }));
    } finally { setSp((s) => ({ ...s, connecting: false })); }
  };

  const disconnectSpotify = async () => {
    try { await invoke('disconnect_spotify', {}); setSp((s) => ({ ...s, connected: false, user: '' })); } catch (err) { console.error('Failed to disconnect Spotify:', err); }
  };

  const spClientIdError = serviceIdError(spClientId);
  const closeSpotify = () => { setSpOpen(false); setSpStep('client_id'); setSpDialogError(''); };

  const openSpotifyAuth = async () => {
    if (!spClientId.trim()) { setSpDialogError('Please enter your Spotify Client ID'); return; }
    if (spClientIdError) return;
    setSpDialogError('');
    try {
      const url = await invoke<string>('get_spotify_auth_url', { clientId: spClientId.trim() });
      window.open(url, '_blank');
      setSpStep('callback');
    } catch (err) { setSpDialogError(errorText(err)); }
  };

  const completeSpotify = async () => {
    if (!spCallback.trim()) { setSpDialogError('Please paste the callback URL'); return; }
    setSpDialogError('');
    const parsed = parseSpotifyCallback(spCallback);
    if ('error' in parsed) { console.error('Spotify auth error:', parsed.error); setSpDialogError(parsed.error); return; }
    setSp((s) => ({ ...s, connecting: true }));
    try {
      const r = await invoke<SpotifyAnswer>('spotify_exchange_code', { code: parsed.code, state: parsed.state });
      setSp((s) => ({ ...s, connected: !!r?.connected, user: r?.userName ?? '' }));
      setSpOpen(false);
      setSpStep('client_id');
      setSpCallback('');
    } catch (err) {
      console.error('Spotify auth error:', err);
      setSpDialogError(errorText(err));
    } finally { setSp((s) => ({ ...s, connecting: false })); }
  };

  const saveDelay = async (seconds: number) => {
    setDelaySaving(true);
    try { await invoke('set_stream_delay', { delaySeconds: seconds }); } catch (err) { console.error('Failed to set stream delay:', err); } finally { setDelaySaving(false); }
  };

  const showDelay = twitch.signedIn && twitch.type === 'partner';
  const delayCard = showDelay ? (
      <div className="card settings-delay">
        <div className="card-header">Stream Delay</div>
        <div className="delay-line"><span>Broadcast Delay</span><span className="delay-text">{delayLine(delay)}</span></div>
        <div className="delay-slider">
          <input
            type="range" min={0} max={900} step={15} value={delay} aria-label="Stream delay"
            onChange={(e) => setDelay(Number(e.target.value))}
            // The commit: pointer release, or a key release after the arrows moved it.
            onPointerUp={(e) => void saveDelay(Number((e.target as HTMLInputElement).value))}
            onKeyUp={(e) => { if (SLIDER_KEYS.has(e.key)) void saveDelay(Number((e.target as HTMLInputElement).value)); }}
          />
          <span className="delay-value">{delaySaving ? 'Saving...' : delayClock(delay)}</span>
        </div>
        <p className="settings-note">Delay your broadcast up to 15 minutes. Only available for Twitch Partners.</p>
      </div>
    ) : null;

  const obsAddress = obsAt ?? `${obsHost}:${obsPort}`;
  const ytDescription = ytConnecting ? 'Connecting...'
    : ytConnected ? `Connected${yt.video_id ? ` (${yt.video_id.slice(0, 8)}...)` : ''}`
      : ytError || (ytKeyReady ? 'Ready to connect' : 'Not configured');
  const spDescription = sp.connecting ? 'Connecting... (check browser)'
    : sp.connected ? `Connected${sp.user ? ` as ${sp.user}` : ''}`
      : sp.error || 'Click Connect to link your Spotify';

  return (<>
    <div className="card">
      <div className="card-header">Connections</div>
      {restoring ? <div className="settings-loading">Loading connections...</div> : (
        <div className="conn-list">
          <ConnectionRow
            name="OBS Studio" icon={<Monitor size={20} />} connected={obsConnected}
            description={obsConnected ? `Connected to ${obsAddress}` : 'Not connected'}
            onConfigure={() => setObsOpen(true)} onDisconnect={disconnectObs}
            sensitive={obsAddress} revealed={revealed} onRevealChange={setRevealed}
          />
          <ConnectionRow
            name="Twitch" icon={<Tv size={20} />} connected={twitch.signedIn}
            description={twitch.manualUrl ? BROWSER_FAILED_TEXT : twitch.connecting ? 'Connecting...' : twitch.signedIn ? `Connected as ${twitch.user}` : twitch.error || 'Not connected'}
            manualUrl={twitch.manualUrl || undefined} inUse={inUse}
            onConfigure={connectTwitch} onDisconnect={disconnectTwitch} revealed={revealed} onRevealChange={setRevealed}
          />
          <ConnectionRow
            name="Twitch Bot Account" icon={<Bot size={20} />} connected={bot.connected}
            description={bot.manualUrl ? BROWSER_FAILED_TEXT : bot.connecting ? 'Connecting...' : bot.connected ? `Messages sent as ${bot.user}` : bot.error || 'Not configured - messages sent as broadcaster'}
            manualUrl={bot.manualUrl || undefined} inUse={inUse}
            hint={bot.connected ? undefined : 'To use a separate bot account, log out of Twitch in your browser first, then log in with your bot account before clicking Connect.'}
            configureLabel={bot.connected ? 'Change' : 'Connect'}
            onConfigure={connectBot} onDisconnect={disconnectBot} revealed={revealed} onRevealChange={setRevealed}
          />
          <ConnectionRow
            name="Philips Hue" icon={<Lightbulb size={20} />} connected={hue.connected}
            description={hue.connected ? `Connected to ${hue.ip}` : 'Not connected'}
            configureLabel={hue.connected ? 'Open' : 'Connect'}
            onConfigure={() => navigate('/lights')} onDisconnect={disconnectHue}
            sensitive={hue.ip} revealed={revealed} onRevealChange={setRevealed}
          />
          <ConnectionRow
            name="YouTube Live" icon={<Radio size={20} />} connected={ytConnected} description={ytDescription}
            configureLabel={youtubeConfigureLabel(ytConnected, ytKeyReady ? 'set' : '', yt.video_id)}
            onConfigure={() => setYtOpen(true)} onDisconnect={disconnectYouTube} revealed={revealed} onRevealChange={setRevealed}
          />
          <ConnectionRow
            name="Spotify" icon={<Music size={20} />} connected={sp.connected} description={spDescription}
            configureLabel={sp.connecting ? 'Connecting...' : sp.connected ? 'Reconnect' : 'Connect'}
            onConfigure={connectSpotify} onDisconnect={disconnectSpotify} revealed={revealed} onRevealChange={setRevealed}
          />
        </div>
      )}

      {obsOpen && (
        <Dialog closeOnOutside={false}
          title="OBS Studio" subtitle="Configure WebSocket connection" icon={<Monitor size={20} />} onClose={() => setObsOpen(false)}
          onSubmit={() => { if (!obsConnecting && !obsRefused) void connectObs(); }}
          footer={<>
            <Button variant="secondary" onClick={() => setObsOpen(false)}>Cancel</Button>
            <Button onClick={connectObs} loading={obsConnecting} disabled={obsRefused}>{obsConnecting ? 'Connecting...' : 'Connect'}</Button>
          </>}
        >
          <Input label="Host" aria-label="Host" value={obsHost} placeholder="localhost" hint="Usually localhost for local OBS" error={obsHostError}
            aria-invalid={obsHostError !== '' || undefined} onChange={(e) => setObsHost(e.target.value)} />
          <WholeNumberField label="Port" value={obsPort} range={PORT_RANGE} placeholder="4455" hint="Default OBS WebSocket port is 4455"
            checks={obsChecks} onChange={setObsPort} />
          <Input
            label="Password" aria-label="Password" type="password" autoComplete="off" value={obsPassword}
            placeholder={!obsPasswordTouched && obsPasswordSaved.current ? 'Saved password (unchanged)' : 'Enter password'}
            hint="Leave empty if authentication is disabled"
            onChange={(e) => { setObsPasswordTouched(true); setObsPassword(e.target.value); }}
          />
          <DialogMessage text={obsError && `Connection failed: ${obsError}`} />
        </Dialog>
      )}

      {ytOpen && (
        <Dialog closeOnOutside={false}
          title="YouTube Live Chat" subtitle="Configure YouTube API connection" icon={<Radio size={20} />} onClose={() => setYtOpen(false)}
          footer={<>
            <Button variant="secondary" onClick={() => setYtOpen(false)}>Cancel</Button>
            <Button variant="secondary" onClick={saveYouTubeOnly}>Save Only</Button>
            <Button onClick={saveAndConnectYouTube} loading={ytConnecting} disabled={!ytKeyReady || !yt.video_id}>
              {ytConnecting ? 'Connecting...' : 'Save & Connect'}
            </Button>
          </>}
        >
          <div className="setup-steps">
            <strong>Setup Steps:</strong>
            <ol>
              <li>Go to <Link url={GOOGLE_CONSOLE_URL}>Google Cloud Console</Link></li>
              <li>Create a project (or select existing)</li>
              <li>Enable <strong>YouTube Data API v3</strong> in APIs &amp; Services</li>
              <li>Create an API Key in Credentials</li>
              <li>Copy the key below</li>
            </ol>
          </div>
          <Input label="YouTube API Key" aria-label="YouTube API Key" type="password" autoComplete="off" value={yt.api_key} placeholder={yt.api_key_set ? 'Saved (leave empty to keep)' : 'AIzaSy...'}
            hint="From Google Cloud Console → APIs & Services → Credentials" error={serviceIdError(yt.api_key)} onChange={(e) => setYt({ ...yt, api_key: e.target.value })} />
          <Input label="Channel ID (Optional)" aria-label="Channel ID (Optional)" value={yt.channel_id} placeholder="UCxxxxxxxxxxxxxxxx"
            hint="Your YouTube channel ID (for auto-detection)" error={serviceIdError(yt.channel_id)} onChange={(e) => setYt({ ...yt, channel_id: e.target.value })} />
          {yt.channel_id && ytKeyReady && (
            <Button variant="secondary" size="sm" onClick={detectLive} loading={ytDetecting}>
              {ytDetecting ? 'Detecting...' : '🔍 Detect Live Stream'}
            </Button>
          )}
          <div className="or-separator">or enter manually</div>
          <Input label="Live Stream Video ID" aria-label="Live Stream Video ID" value={yt.video_id} placeholder="dQw4w9WgXcQ"
            hint="The v= part of the live stream's watch address (youtube.com/watch?v=…)" error={serviceIdError(yt.video_id)} onChange={(e) => setYt({ ...yt, video_id: e.target.value })} />
          {ytError && <div className="modal-error">Error: {ytError}</div>}
        </Dialog>
      )}

      {spOpen && (
        <Dialog closeOnOutside={false}
          title="Spotify" subtitle="Connect your Spotify account" icon={<Music size={20} />} onClose={closeSpotify}
          footer={spStep === 'client_id' ? <>
            <Button variant="secondary" onClick={closeSpotify}>Cancel</Button>
            <Button onClick={openSpotifyAuth} disabled={!spClientId.trim()}>Open Spotify Authorization</Button>
          </> : <>
            <Button variant="secondary" onClick={closeSpotify}>Cancel</Button>
            <Button variant="secondary" onClick={() => { setSpStep('client_id'); setSpDialogError(''); }}>Back</Button>
            <Button onClick={completeSpotify} loading={sp.connecting} disabled={!spCallback.trim()}>
              {sp.connecting ? 'Connecting...' : 'Complete Connection'}
            </Button>
          </>}
        >
          {spStep === 'client_id' ? <>
            <div className="setup-steps">
              <strong>Setup Steps:</strong>
              <ol>
                <li>Go to <Link url={SPOTIFY_DASHBOARD_URL}>Spotify Developer Dashboard</Link></li>
                <li>Create an app (any name)</li>
                <li>Add <code>{SPOTIFY_CALLBACK}</code> to Redirect URIs</li>
                <li>Copy your <strong>Client ID</strong> below</li>
              </ol>
            </div>
            <Input label="Spotify Client ID" aria-label="Spotify Client ID" value={spClientId} placeholder="Enter your Client ID"
              hint="From your Spotify Developer Dashboard app" error={spClientIdError} onChange={(e) => setSpClientId(e.target.value)} />
          </> : <>
            <div className="setup-steps">
              <strong>Complete Authorization:</strong>
              <ol>
                <li>Authorize in the browser window that opened</li>
                <li>You&apos;ll be redirected to a page that shows an error (this is normal)</li>
                <li>Copy the <strong>entire URL</strong> from your browser&apos;s address bar</li>
                <li>Paste it below</li>
              </ol>
            </div>
            <Input label="Callback URL" aria-label="Callback URL" value={spCallback} placeholder={`${SPOTIFY_CALLBACK}?code=...`}
              hint="The URL from your browser after authorizing" onChange={(e) => setSpCallback(e.target.value)} />
          </>}
          {spDialogError && <div className="modal-error">Error: {spDialogError}</div>}
        </Dialog>
      )}
    </div>
    {delayCard}
  </>);
}
