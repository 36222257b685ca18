import { useEffect, useRef, useState } from 'react';
import type { CSSProperties } from 'react';
import { useLocation } from 'react-router';
import { listen } from '../../shell/bridge';
import type { Unlisten } from '../../shell/bridge';
import { useTransparentPage } from '../../shared/useTransparentPage';
import './subtitles.css';

export const HIDE_AFTER_MS = 6000;

const SHADOW = '2px 2px 4px rgba(0,0,0,0.5)';
const BACKGROUND = 'rgba(0, 0, 0, 0.75)';
const RAINBOW = 'linear-gradient(90deg, #ff0000, #ff7f00, #ffff00, #00ff00, #0000ff, #4b0082, #8f00ff)';

export const SUBTITLE_STYLES: Record<string, CSSProperties> = {
  default: { color: '#ffffff', textShadow: SHADOW, background: BACKGROUND },
  pink: { color: '#ff69b4', textShadow: SHADOW, background: BACKGROUND },
  rainbow: {
    color: 'transparent', textShadow: 'none', background: RAINBOW,
    WebkitBackgroundClip: 'text', backgroundClip: 'text', WebkitTextFillColor: 'transparent',
  },
  bold: { color: '#ffffff', textShadow: '3px 3px 6px rgba(0,0,0,0.8)', background: BACKGROUND, fontWeight: 800 },
  yellow: { color: '#ffd700', textShadow: SHADOW, background: BACKGROUND },
  blue: { color: '#00bfff', textShadow: SHADOW, background: BACKGROUND },
  inverted: { color: '#000000', textShadow: 'none', background: 'rgba(255, 255, 255, 0.95)' },
  shadow: { color: '#ffffff', textShadow: '4px 4px 12px rgba(0,0,0,0.9), 0 0 20px rgba(0,0,0,0.5)', background: 'transparent' },
  clean: { color: '#ffffff', textShadow: 'none', background: 'rgba(0, 0, 0, 0.6)' },
  mono: { color: '#00ff00', textShadow: '0 0 10px rgba(0,255,0,0.5)', background: 'rgba(0, 0, 0, 0.85)', fontFamily: 'SF Mono, Monaco, Consolas, monospace' },
  caption: { color: '#ffffff', textShadow: 'none', background: 'rgba(0, 0, 0, 0.9)', borderRadius: 4 },
};

export function styleFor(search: string): CSSProperties {
  const name = new URLSearchParams(search).get('style') ?? 'default';
  return Object.prototype.hasOwnProperty.call(SUBTITLE_STYLES, name) ? SUBTITLE_STYLES[name] : SUBTITLE_STYLES.default;
}

export function SubtitlesOverlay() {
  useTransparentPage();
  const { search } = useLocation();
  const [text, setText] = useState('');
  const [visible, setVisible] = useState(false);
  const [listening, setListening] = useState(false);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    let alive = true;
    const offs: Unlisten[] = [];
    const cancel = () => { if (hideTimer.current) clearTimeout(hideTimer.current); hideTimer.current = null; };
    const show = (payload: unknown) => {
      if (typeof payload !== 'string' || payload === '') return;
      setText(payload);
      setVisible(true);
      cancel();
      hideTimer.current = setTimeout(() => { hideTimer.current = null; setVisible(false); }, HIDE_AFTER_MS);
    };
    const add = (p: Promise<Unlisten>) => p.then((off) => { if (alive) offs.push(off); else off(); },
      (err) => console.error('Failed to listen for subtitles:', err));
    void Promise.all([
      add(listen<string>('subtitle-text', (e) => show(e.payload))),
      add(listen<string>('dictation-result', (e) => show(e.payload))),
      add(listen('subtitle-stopped', () => { cancel(); setVisible(false); setText(''); })),
    ]).then(() => { if (alive) setListening(true); });
    return () => { alive = false; cancel(); offs.forEach((off) => off()); };
  }, []);

  return (
    // Marked once it hears the texts: one sent earlier is not shown.
    <div className="subtitles-page" data-testid="subtitles-overlay" data-listening={listening || undefined}>
      {visible && text !== '' && (
        <div className="subtitle-caption" data-testid="subtitle-caption" style={styleFor(search)}>{text}</div>
      )}
    </div>
  );
}
