import { useEffect, useState } from 'react';
import { CHANNEL, OVERLAY_POLL_MS, STORAGE_KEY, TICK_MS, normaliseForOverlay, overlaySegments, parseDocument, shownSeconds, tick } from './timersLogic';
import type { TimerEntry } from './timersLogic';
import { useTransparentPage } from '../../shared/useTransparentPage';
import './timers.css';

function readStored(logFailure: boolean): TimerEntry[] | null {
  try {
    return parseDocument(localStorage.getItem(STORAGE_KEY)).map(normaliseForOverlay);
  } catch (err) {
    if (logFailure) console.error('Failed to parse stored timers:', err);
    return null;
  }
}

function TimeDisplay({ seconds }: { seconds: number }) {
  const parts = overlaySegments(seconds);
  if (typeof parts === 'string') return <div className="tov-time tov-single">{parts}</div>;
  return (
    <div className="tov-time tov-segments">
      {parts.map((p, i) => (
        <span key={p.label} className="tov-segment-wrap">
          {i > 0 && <span className="tov-sep">:</span>}
          <span className="tov-segment" data-label={p.label}>
            <span className="tov-digits">{p.value}</span>
            <span className="tov-unit">{p.label}</span>
          </span>
        </span>
      ))}
    </div>
  );
}

function OverlayCard({ t, now }: { t: TimerEntry; now: number }) {
  const value = shownSeconds(t, now);
  const countdown = t.type === 'countdown';
  const urgent = t.isRunning && countdown && value >= 1 && value <= 10;
  const expired = !t.isRunning && countdown && value === 0;
  const paused = !t.isRunning && !expired && value > 0;
  const classes = ['tov-card', t.isRunning && 'running', urgent && 'urgent', expired && 'expired'].filter(Boolean).join(' ');
  const style: React.CSSProperties = { left: t.position?.x ?? 0, top: t.position?.y ?? 0 };
  if (t.isRunning) {
    style.borderColor = t.color;
    style.boxShadow = `0 0 30px ${t.color}40`;
    (style as Record<string, string>)['--tov-color'] = t.color;
  }
  return (
    <div className={classes} style={style} data-timer={t.id}>
      {t.showLabel && <div className="tov-label">{String(t.name ?? '').toUpperCase()}</div>}
      <TimeDisplay seconds={value} />
      {expired && <div className="tov-expired">Time&apos;s Up!</div>}
      {paused && <div className="tov-paused">⏸ Paused</div>}
    </div>
  );
}

export function TimersOverlay() {
  useTransparentPage();
  const [timers, setTimers] = useState<TimerEntry[]>(() => readStored(true) ?? []);
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => {
    let channel: BroadcastChannel | null = null;
    try {
      channel = new BroadcastChannel(CHANNEL);
      channel.onmessage = (e: MessageEvent) => {
        const m = e.data as { type?: string; timers?: unknown };
        if (m?.type === 'timers-update' && Array.isArray(m.timers)) {
          setTimers(m.timers.filter((x) => x && typeof x === 'object').map((x) => normaliseForOverlay(x as Partial<TimerEntry>)));
        }
      };
    } catch (err) {
      console.error('Failed to listen for timer updates:', err);
    }
    const poll = setInterval(() => {
      const list = readStored(false);
      if (list) setTimers(list);
    }, OVERLAY_POLL_MS);
    const ticker = setInterval(() => {
      const at = Date.now();
      setNow(at);
      setTimers((list) => tick(list, at));
    }, TICK_MS);
    return () => { channel?.close(); clearInterval(poll); clearInterval(ticker); };
  }, []);

  return (
    <div className="tov-page" data-testid="timers-overlay">
      {timers.map((t) => <OverlayCard key={t.id} t={t} now={now} />)}
    </div>
  );
}
