import { useCallback, useEffect, useRef, useState } from 'react';
import { Check, Flame, Lightbulb, Moon, Plus, Power, Sparkles, Sun, Unplug } from 'lucide-react';
import { errorText, invoke } from '../../shell/bridge';
import { Button, Slider, Switch } from '../../shell/controls';
import { Dialog } from '../../shared/Dialog';
import {
  DIM_DELAY_MS, Debouncer, QUICK_SCENES, SCENE_COLORS, foundText, plural, roomLightCount,
} from './lightsLogic';
import type { HueBridge, HueLight, HueRoom, HueScene } from './lightsLogic';
import { ViewHeader } from '../../shared/ViewHeader';
import './lights.css';

const SCENE_ICONS = [Sparkles, Moon, Sun, Flame];
type Step = 'discover' | 'link' | 'connected';

function Head({ line, right }: { line: string; right?: React.ReactNode }) {
  return (
    <ViewHeader className="lights-head" icon={<Lightbulb size={22} />} tint={{ background: 'rgba(251, 191, 36, 0.15)', color: '#fbbf24' }}
      title="Smart Lights" subtitle={line}>{right}</ViewHeader>
  );
}

export function SmartLightsView() {
  const [checking, setChecking] = useState(true);
  const [step, setStep] = useState<Step>('discover');
  const connected = step === 'connected';
  const [bridges, setBridges] = useState<HueBridge[]>([]);
  const [chosen, setChosen] = useState<HueBridge | null>(null);
  const [searching, setSearching] = useState(false);
  const [linking, setLinking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [lights, setLights] = useState<HueLight[]>([]);
  const [rooms, setRooms] = useState<HueRoom[]>([]);
  const [scenes, setScenes] = useState<HueScene[]>([]);
  const [chaos, setChaos] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const dimmer = useRef(new Debouncer(DIM_DELAY_MS));

  const loadAll = useCallback(async () => {
    const take = <T,>(p: Promise<T[]>, set: (v: T[]) => void, what: string) =>
      p.then((v) => set(Array.isArray(v) ? v : []), (err) => console.error(`Failed to load Hue ${what}:`, err));
    await Promise.all([
      take(invoke<HueLight[]>('hue_get_lights', {}), setLights, 'lights'),
      take(invoke<HueRoom[]>('hue_get_rooms', {}), setRooms, 'rooms'),
      take(invoke<HueScene[]>('hue_get_scenes', {}), setScenes, 'scenes'),
    ]);
  }, []);

  useEffect(() => {
    const d = dimmer.current;
    invoke<boolean>('get_smart_home_chaos_mode_setting', {}).then(
      (v) => setChaos(!!v), (err) => console.error('Failed to load chaos mode setting:', err));
    (async () => {
      try {
        let s = await invoke<{ connected?: boolean }>('hue_restore', {});
        if (!s?.connected) s = await invoke<{ connected?: boolean }>('get_hue_status', {});
        if (s?.connected) {
          setStep('connected');
          void loadAll();
        }
      } catch (err) {
        console.error('Failed to check Hue connection:', err);
      }
      setChecking(false);
    })();
    return () => d.cancelAll();
  }, [loadAll]);

  const discover = async () => {
    setError(null);
    setSearching(true);
    try {
      const found = await invoke<HueBridge[]>('hue_discover_bridges', {});
      const list = Array.isArray(found) ? found : [];
      setBridges(list);
      if (list.length === 0) setError('No Hue bridges found. Make sure your bridge is on and connected to the network.');
    } catch (err) {
      setError(`Failed to discover bridges: ${errorText(err)}`);
    } finally {
      setSearching(false);
    }
  };

  const link = async () => {
    if (!chosen) return;
    setError(null);
    setLinking(true);
    try {
      await invoke('hue_link_bridge', { bridgeIp: chosen.ip });
      setStep('connected');
      void loadAll();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setLinking(false);
    }
  };

  const disconnect = async () => {
    setConfirming(false);
    try {
      await invoke('hue_disconnect', {});
    } catch (err) {
      console.error('Failed to disconnect Hue:', err);
    }
    setChosen(null);
    setBridges([]);
    setLights([]);
    setRooms([]);
    setStep('discover');
  };

  const activate = async (s: HueScene) => {
    if (!s.group) return;
    try {
      await invoke('hue_activate_scene', { sceneId: s.id, groupId: s.group });
      await loadAll();
    } catch (err) {
      console.error('Failed to activate scene:', err);
    }
  };

  const toggleRoom = async (r: HueRoom, on: boolean) => {
    try {
      await invoke('hue_toggle_room', { roomId: r.id, on });
      setRooms((rs) => rs.map((x) => (x.id === r.id ? { ...x, on } : x)));
    } catch (err) {
      console.error('Failed to toggle room:', err);
    }
  };

  const toggleLight = async (l: HueLight) => {
    const on = !l.on;
    try {
      await invoke('hue_toggle_light', { lightId: l.id, on });
      setLights((ls) => ls.map((x) => (x.id === l.id ? { ...x, on } : x)));
    } catch (err) {
      console.error('Failed to toggle light:', err);
    }
  };

  const dimRoom = (id: string, brightness: number) => {
    setRooms((rs) => rs.map((x) => (x.id === id ? { ...x, brightness } : x)));
    dimmer.current.schedule(`room:${id}`, () => {
      invoke('hue_set_room_brightness', { roomId: id, brightness }).catch((err) => console.error('Failed to set room brightness:', err));
    });
  };

  const dimLight = (id: string, brightness: number) => {
    setLights((ls) => ls.map((x) => (x.id === id ? { ...x, brightness } : x)));
    dimmer.current.schedule(`light:${id}`, () => {
      invoke('hue_set_brightness', { lightId: id, brightness }).catch((err) => console.error('Failed to set brightness:', err));
    });
  };

  const setChaosMode = async (enabled: boolean) => {
    try {
      await invoke('set_smart_home_chaos_mode_setting', { enabled });
      setChaos(enabled);
    } catch (err) {
      console.error('Failed to save chaos mode setting:', err);
    }
  };

  if (checking) {
    return (
      <div className="lights-view animate-fade-in">
        <Head line="Loading..." />
        <div className="card lights-checking" data-testid="lights-checking">Checking connection...</div>
      </div>
    );
  }

  if (!connected) {
    const steps = [
      { title: 'Discover Bridge', text: 'Make sure your Hue Bridge is powered on and connected to your network', current: bridges.length === 0, done: bridges.length > 0 },
      { title: 'Press Link Button', text: 'Press the button on top of your Hue Bridge when prompted', current: false, done: false },
      { title: 'Start Controlling', text: 'Control your lights directly from Corvane', current: false, done: false },
    ];
    return (
      <div className="lights-view animate-fade-in">
        <Head line="Connect your smart lighting system" />
        <div className="card" data-testid="supported">
          <h2 className="card-header">Supported Systems</h2>
          <div className="lights-tiles">
            {[['Philips Hue', 'Supported', 'Full color control, scenes, and effects'], ['LIFX', 'Coming Soon', 'WiFi-based color bulbs'], ['Nanoleaf', 'Coming Soon', 'Light panels and shapes']].map(([n, mark, t]) => (
              <div key={n} className="lights-tile">
                <div className="lights-tile-name">{n} <span className={mark === 'Supported' ? 'badge badge-success' : 'badge'}>{mark}</span></div>
                <div className="lights-muted">{t}</div>
              </div>
            ))}
          </div>
        </div>
        <div className="card" data-testid="pairing">
          <h2 className="card-header">Connect Philips Hue</h2>
          {step === 'link' && chosen ? (
            <div className="lights-link">
              <h3 className="lights-link-title">Press the Link Button</h3>
              <p className="lights-muted">Press the large button on top of your Hue Bridge, then click the button below within 30 seconds.</p>
              <div className="row-gap">
                <Button variant="secondary" onClick={() => setStep('discover')}>Back</Button>
                <Button disabled={linking} onClick={() => void link()}>{linking ? 'Connecting...' : 'I Pressed the Button'}</Button>
              </div>
              {error && <p className="lights-error" data-testid="lights-error">{error}</p>}
            </div>
          ) : (
            <>
              <ol className="lights-steps">
                {steps.map((s, i) => (
                  <li key={s.title} className={s.done ? 'done' : s.current ? 'current' : ''} data-testid="pair-step">
                    <span className="lights-step-mark">{s.done ? <Check size={14} /> : i + 1}</span>
                    <div><div className="lights-step-title">{s.title}</div><div className="lights-muted">{s.text}</div></div>
                  </li>
                ))}
              </ol>
              {bridges.length === 0 ? (
                <div className="lights-discover">
                  <Button size="lg" disabled={searching} onClick={() => void discover()}>{searching ? 'Searching...' : 'Discover Hue Bridge'}</Button>
                  {error && <p className="lights-error" data-testid="lights-error">{error}</p>}
                </div>
              ) : (
                <div className="lights-bridges" data-testid="bridges">
                  <div className="lights-found">{foundText(bridges.length)}</div>
                  {bridges.map((b) => (
                    <div key={b.id || b.ip} className="lights-bridge">
                      <div><div className="lights-step-title">{b.name}</div><div className="lights-muted mono">{b.ip}</div></div>
                      <Button size="sm" onClick={() => { setChosen(b); setStep('link'); }}>Connect</Button>
                    </div>
                  ))}
                </div>
              )}
            </>
          )}
        </div>
      </div>
    );
  }

  return (
    <div className="lights-view animate-fade-in">
      <Head line="Control your Philips Hue lighting" right={
        <div className="row-gap lights-head-right">
          <span className="badge badge-success">Connected</span>
          <Button variant="secondary" size="sm" icon={<Unplug size={14} />} onClick={() => setConfirming(true)}>Disconnect</Button>
          <Button size="sm" icon={<Plus size={14} />}>Add Scene</Button>
        </div>
      } />

      <div className="card" data-testid="quick-scenes">
        <h2 className="card-header">Quick Scenes ({scenes.length})</h2>
        {scenes.length === 0 ? (
          <p className="empty-text">No scenes found. Create scenes in the Hue app.</p>
        ) : (
          <div className="lights-scene-grid">
            {scenes.slice(0, QUICK_SCENES).map((s, i) => {
              const Icon = SCENE_ICONS[i % 4];
              const color = SCENE_COLORS[i % 4];
              return (
                <button key={s.id} type="button" className="lights-scene" style={{ borderColor: `${color}55` }} onClick={() => void activate(s)}>
                  <span className="lights-scene-icon" style={{ background: `${color}26`, color }}><Icon size={18} /></span>
                  <span>{s.name}</span>
                </button>
              );
            })}
          </div>
        )}
      </div>

      <div className="card" data-testid="rooms">
        <h2 className="card-header">Rooms</h2>
        <div className="lights-list">
          {rooms.map((r) => (
            <div key={r.id} className="lights-row" data-room={r.id}>
              <div className="lights-row-head">
                <div><div className="lights-step-title">{r.name}</div><div className="lights-muted">{plural(roomLightCount(r, lights), 'light')}</div></div>
                <Switch checked={r.on} onChange={(on) => void toggleRoom(r, on)} />
              </div>
              <Slider value={[r.brightness]} min={0} max={100} step={1} disabled={!r.on} onValueChange={([v]) => dimRoom(r.id, v)} />
            </div>
          ))}
        </div>
      </div>

      <div className="card" data-testid="lights">
        <h2 className="card-header">Individual Lights</h2>
        <div className="lights-list">
          {lights.map((l) => (
            <div key={l.id} className={l.on ? 'lights-row' : 'lights-row off'} data-light={l.id}>
              <div className="lights-row-head">
                <div className="row-gap lights-name"><span className={l.on ? 'lights-dot on' : 'lights-dot'} />{l.name}</div>
                <button type="button" className={l.on ? 'lights-power on' : 'lights-power'} aria-label={`Power ${l.name}`} onClick={() => void toggleLight(l)}><Power size={14} /></button>
              </div>
              <Slider value={[l.brightness]} min={0} max={100} step={1} disabled={!l.on} onValueChange={([v]) => dimLight(l.id, v)} />
            </div>
          ))}
        </div>
      </div>

      <div className="lights-two">
        <div className="card" data-testid="channel-points">
          <h2 className="card-header">Channel Points</h2>
          <div className="lights-list">
            <Switch label="Chaos Mode" description="New redemptions interrupt immediately" checked={chaos} onChange={(v) => void setChaosMode(v)} />
            <Switch label="Queue Mode" description="Redemptions wait their turn" checked={!chaos} disabled onChange={() => {}} />
          </div>
        </div>
        <div className="card" data-testid="reactive">
          <h2 className="card-header">Reactive Lighting</h2>
          <div className="lights-list">
            <Switch label="Follow Alerts" description="Flash on events" checked disabled onChange={() => {}} />
            <Switch label="Music Sync" description="React to audio" checked={false} disabled onChange={() => {}} />
            <Switch label="Game Sync" description="Match game colors" checked={false} disabled onChange={() => {}} />
          </div>
        </div>
      </div>

      {confirming && (
        <Dialog testId="disconnect-confirm" title="Disconnect Hue Bridge?" closeButton={false} closeOnOutside={false}
          onClose={() => setConfirming(false)} footer={<>
            <Button variant="secondary" onClick={() => setConfirming(false)}>Cancel</Button>
            <Button variant="danger" onClick={() => void disconnect()}>Disconnect</Button>
          </>}>
          <p className="lights-muted">This removes the saved pairing. To connect again you will need to press the link button on the bridge.</p>
        </Dialog>
      )}
    </div>
  );
}
