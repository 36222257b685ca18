import { useEffect, useState } from 'react';
import { invoke } from './bridge';
import { useOBSStore, watchObsConnection, watchOutputStates, watchStreamStarts } from './obsStore';
import { fetchTwitchConnected } from './twitchStatus';

export const STATUS_POLL_MS = 10000;
export const CHAT_BOT_POLL_MS = 2000;

interface ChatBotStatus { ready: boolean; reconnect_count: number; last_error: string | null }

function Indicator({ label, connected }: { label: string; connected: boolean }) {
  return (
    <div className={connected ? 'indicator connected' : 'indicator'} data-indicator={label}>
      <span className="indicator-dot" />
      <span className="indicator-label">{label}</span>
    </div>
  );
}

/** "Chat Bot", with the reconnect count while it is not ready. */
export function chatBotText(s: ChatBotStatus): string {
  return s.reconnect_count > 0 && !s.ready ? `Chat Bot (${s.reconnect_count})` : 'Chat Bot';
}

export const CHAT_BOT_SIGNED_OUT = 'Chat bot is off: sign in with Twitch so it can write in chat';

/** Without a Twitch account the bot is neither starting nor failing: it waits for a sign-in. */
function ChatBotIndicator({ status, signedOut }: { status: ChatBotStatus; signedOut: boolean }) {
  const off = signedOut && !status.ready;
  const state = status.ready ? 'ready' : off ? 'off' : status.last_error ? 'error' : 'starting';
  const title = status.ready ? 'Chat bot ready' : off ? CHAT_BOT_SIGNED_OUT : status.last_error ? `Error: ${status.last_error}` : 'Bot starting...';
  return (
    <div className={`indicator chat-bot ${state}`} data-indicator="Chat Bot" title={title}>
      <span className="indicator-dot" />
      <span className="indicator-label">{chatBotText(status)}</span>
    </div>
  );
}

export function StatusHeader() {
  const obsConnected = useOBSStore((s) => s.connected);
  const isLive = useOBSStore((s) => s.isStreaming);
  const [twitch, setTwitch] = useState<boolean | null>(null);
  const [hue, setHue] = useState(false);
  const [youtube, setYoutube] = useState(false);
  const [bot, setBot] = useState<ChatBotStatus>({ ready: false, reconnect_count: 0, last_error: null });

  useEffect(() => {
    let alive = true;
    const poll = async () => {
      try {
        const connected = await fetchTwitchConnected();
        if (alive) setTwitch(connected);
      } catch (err) {
        console.error('Failed to get Twitch status:', err);
      }
      try {
        const s = await invoke<{ connected?: boolean }>('get_hue_status', {});
        if (alive) setHue(!!s?.connected);
      } catch (err) {
        console.error('Failed to get Hue status:', err);
      }
      try {
        const s = await invoke<{ connected?: boolean }>('get_youtube_chat_status', {});
        if (alive) setYoutube(!!s?.connected);
      } catch (err) {
        console.error('Failed to get YouTube status:', err);
      }
    };
    void poll();
    const timer = setInterval(() => void poll(), STATUS_POLL_MS);
    return () => { alive = false; clearInterval(timer); };
  }, []);

  useEffect(() => {
    let alive = true;
    const poll = () =>
      invoke<ChatBotStatus>('get_chat_bot_status', {}).then(
        (s) => { if (alive && s) setBot({ ready: !!s.ready, reconnect_count: s.reconnect_count ?? 0, last_error: s.last_error ?? null }); },
        () => {},
      );
    void poll();
    const timer = setInterval(poll, CHAT_BOT_POLL_MS);
    return () => { alive = false; clearInterval(timer); };
  }, []);

  useEffect(() => watchObsConnection(), []);
  useEffect(() => watchStreamStarts(), []);
  useEffect(() => watchOutputStates(), []);

  return (
    <header className="status-header">
      <div className="status-left" />
      <div className="status-right">
        {isLive && <span className="badge badge-live animate-pulse">LIVE</span>}
        <div className="indicators">
          <Indicator label="OBS" connected={obsConnected} />
          <Indicator label="Twitch" connected={twitch === true} />
          <Indicator label="YouTube" connected={youtube} />
          <Indicator label="Hue" connected={hue} />
          <ChatBotIndicator status={bot} signedOut={twitch === false} />
        </div>
      </div>
    </header>
  );
}
