import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Check, Copy, ExternalLink, MessageSquare, Settings, Trash2 } from 'lucide-react';
import { invoke, listen, type Unlisten } from '../../shell/bridge';
import { Button, Slider, Switch } from '../../shell/controls';
import { ConnectionNotice } from '../../shared/ConnectionNotice';
import { Dialog } from '../../shared/Dialog';
import { NO_ADDRESS, ServerNotRunning, readServerAddress } from '../../shared/ServerAddress';
import type { ChatLine } from '../../chat/chatRender';
import {
  CHAT_STATUS_MS, COPIED_MS, DEFAULT_CHAT_SETTINGS, DEFAULT_NOTIFICATIONS, FOLLOW_DISTANCE_PX, MAX_VISIBLE_NOTIFICATIONS,
  STORED_MESSAGES_LIMIT, appendMessages, chatSettingsFrom, chatterCount, distanceFromBottom, messageTime, nameColor,
  notificationsFrom, platformColor, youtubeLabel,
  type ChatSettings, type NotificationSettings,
} from './chatViewLogic';
import './chat-view.css';

interface ChatStatus { connected?: boolean }
// The back end sends no key: `api_key` comes empty and `api_key_set` says whether one is stored.
interface YouTubeSettings { api_key?: string; api_key_set?: boolean; video_id?: string; enabled?: boolean }
interface YouTubeStatus { connected?: boolean; connecting?: boolean }

// One start-up step: a failure is logged and the next step still runs.
async function step(what: string, body: () => Promise<void>): Promise<void> {
  try {
    await body();
  } catch (err) {
    console.error(`Failed to ${what}:`, err);
  }
}

// Saves of one record go out one after another, so the last change is the one stored.
function useSerialSaver(what: string) {
  const chain = useRef<Promise<void>>(Promise.resolve());
  return useCallback((send: () => Promise<unknown>) => {
    chain.current = chain.current.then(send).then(() => {}, (err) => console.error(`Failed to save ${what}:`, err));
  }, [what]);
}

export function ChatView() {
  const [messages, setMessages] = useState<ChatLine[]>([]);
  const [seen, setSeen] = useState(false);
  const [{ address: overlayUrl, error: overlayError }, setOverlay] = useState(NO_ADDRESS);
  const [copied, setCopied] = useState(false);
  const [follow, setFollow] = useState(true);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [settings, setSettings] = useState<ChatSettings>(DEFAULT_CHAT_SETTINGS);
  const [notifications, setNotifications] = useState<NotificationSettings>(DEFAULT_NOTIFICATIONS);
  // Null until chat's status has been read.
  const [twitchConnected, setTwitchConnected] = useState<boolean | null>(null);
  const [youtubeKey, setYoutubeKey] = useState(false);
  const [youtube, setYoutube] = useState({ connected: false, connecting: false });

  const settingsRef = useRef(settings);
  const notificationsRef = useRef(notifications);
  const followRef = useRef(true);
  const lastTop = useRef(0);
  const listRef = useRef<HTMLDivElement>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const saveChat = useSerialSaver('chat settings');
  const saveNotifications = useSerialSaver('chat notification settings');

  const setFollowing = (v: boolean) => { followRef.current = v; setFollow(v); };

  useEffect(() => {
    let alive = true;
    let off: Unlisten | null = null;
    // One listener for the view's life; it reads the limit in effect when a message comes.
    listen<ChatLine>('chat-message', (e) => {
      if (!alive) return;
      setMessages((prev) => appendMessages(prev, [e.payload], settingsRef.current.max_messages));
      setSeen(true);
    }).then((u) => { if (alive) off = u; else u(); }, (err) => console.error('Failed to listen for chat messages:', err));

    const readChatStatus = async () => {
      const s = await invoke<ChatStatus>('get_chat_status', {});
      if (alive) setTwitchConnected(!!s?.connected);
      return !!s?.connected;
    };

    (async () => {
      await step('set chat app handle', () => invoke('set_chat_app_handle', {}));
      await step('set YouTube app handle', () => invoke('set_youtube_app_handle', {}));
      const overlay = await readServerAddress('get_chat_overlay_url', 'Failed to get chat overlay URL:');
      if (alive) setOverlay(overlay);
      await step('load chat settings', async () => {
        const s = chatSettingsFrom(await invoke('get_chat_settings', {}));
        if (!alive) return;
        settingsRef.current = s;
        setSettings(s);
      });
      await step('load chat messages', async () => {
        const stored = await invoke<ChatLine[]>('get_chat_messages', { limit: STORED_MESSAGES_LIMIT });
        if (!alive || !Array.isArray(stored) || stored.length === 0) return;
        // Messages that came while the stored ones were read stay after them.
        setMessages((prev) => appendMessages([], [...stored, ...prev], settingsRef.current.max_messages));
        setSeen(true);
      });
      await step('connect Twitch chat', async () => {
        const twitch = await invoke<{ authenticated?: boolean }>('get_twitch_status', {});
        const connected = await readChatStatus();
        if (!alive || !twitch?.authenticated || connected) return;
        const s = await invoke<ChatStatus>('connect_twitch_chat', {});
        if (alive) setTwitchConnected(!!s?.connected);
      });
      await step('connect YouTube chat', async () => {
        const yt = await invoke<YouTubeSettings>('get_youtube_settings', {});
        const status = await invoke<YouTubeStatus>('get_youtube_chat_status', {});
        if (!alive) return;
        const keySet = !!(yt?.api_key || yt?.api_key_set);
        setYoutubeKey(keySet);
        setYoutube({ connected: !!status?.connected, connecting: !!status?.connecting });
        if (!keySet || !yt?.video_id || status?.connected || status?.connecting) return;
        setYoutube({ connected: false, connecting: true });
        // Not waited for: finding the live chat may take a while.
        invoke('connect_youtube_chat', {}).then(
          () => { if (alive) setYoutube({ connected: true, connecting: false }); },
          (err) => {
            console.error('Failed to connect YouTube chat:', err);
            if (alive) setYoutube({ connected: false, connecting: false });
          });
      });
      await step('load chat notification settings', async () => {
        const n = notificationsFrom(await invoke('get_chat_notification_settings', {}));
        if (!alive) return;
        notificationsRef.current = n;
        setNotifications(n);
      });
    })();

    const timer = setInterval(() => {
      readChatStatus().catch((err) => console.error('Failed to get chat status:', err));
    }, CHAT_STATUS_MS);
    return () => {
      alive = false;
      off?.();
      clearInterval(timer);
      clearTimeout(copiedTimer.current);
    };
  }, []);

  const scrollToEnd = () => {
    const el = listRef.current;
    // Only when there is a way to go: WebKitGTK leaves a smooth scroll to where the list already is unfinished.
    if (el && distanceFromBottom(el) > 0) el.scrollTo({ top: el.scrollHeight, behavior: 'smooth' });
  };

  useLayoutEffect(() => {
    if (followRef.current) scrollToEnd();
  }, [messages]);

  const onScroll = () => {
    const el = listRef.current;
    if (!el) return;
    const movedUp = el.scrollTop < lastTop.current;
    lastTop.current = el.scrollTop;
    // Our own smooth scroll to the end only moves down: only the reader moving up stops following.
    if (distanceFromBottom(el) < FOLLOW_DISTANCE_PX) setFollowing(true);
    else if (movedUp) setFollowing(false);
  };

  const copyUrl = () => {
    if (!overlayUrl) return;
    navigator.clipboard.writeText(overlayUrl).then(() => {
      setCopied(true);
      clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
    }, (err) => console.error('Failed to copy overlay URL:', err));
  };

  const popOut = async () => {
    try {
      await invoke('open_chat_popout', {});
    } catch (err) {
      console.error('Failed to open chat pop-out:', err);
      if (overlayUrl) window.open(overlayUrl, '_blank', 'width=400,height=600');
    }
  };

  const changeChat = (patch: Partial<ChatSettings>) => {
    const next = { ...settingsRef.current, ...patch };
    settingsRef.current = next;
    setSettings(next);
    if (patch.max_messages !== undefined) setMessages((prev) => appendMessages(prev, [], next.max_messages));
    saveChat(() => invoke('save_chat_settings', { settings: next }));
  };

  const changeNotifications = (patch: Partial<NotificationSettings>) => {
    const next = { ...notificationsRef.current, ...patch };
    notificationsRef.current = next;
    setNotifications(next);
    saveNotifications(() => invoke('save_chat_notification_settings', {
      settings: { enabled: next.enabled, duration_secs: next.duration_secs, max_visible: MAX_VISIBLE_NOTIFICATIONS, max_lines: next.max_lines },
    }));
  };

  const toggleBubbles = async (enabled: boolean) => {
    const set = (v: boolean) => {
      notificationsRef.current = { ...notificationsRef.current, enabled: v };
      setNotifications(notificationsRef.current);
    };
    set(enabled);
    try {
      await invoke('toggle_chat_notifications', { enabled });
    } catch (err) {
      console.error('Failed to toggle chat notifications:', err);
      set(!enabled);
    }
  };

  const youtubeState = youtubeLabel({ apiKey: youtubeKey, ...youtube });
  return (
    <div className="chat-view animate-fade-in">
      <section className="card chat-feed-card" data-testid="chat-feed">
        <div className="chat-feed-head">
          <div className="row-gap chat-feed-title">
            <MessageSquare size={18} />
            <h1 className="chat-title">Live Chat</h1>
            <span className={seen ? 'badge badge-success' : 'badge badge-warning'} data-testid="chat-badge">{seen ? 'Connected' : 'Waiting...'}</span>
          </div>
          <div className="row-gap chat-feed-actions">
            <Button variant="ghost" size="sm" icon={<Trash2 size={14} />} onClick={() => setMessages([])}>Clear</Button>
            <Button variant="ghost" size="sm" icon={<ExternalLink size={14} />} onClick={() => void popOut()}>Pop Out</Button>
            <Button variant="secondary" size="sm" icon={<Settings size={14} />} onClick={() => setDialogOpen(true)}>Settings</Button>
          </div>
        </div>
        <div className="chat-feed-wrap">
          <div className="chat-feed" ref={listRef} onScroll={onScroll} data-testid="chat-list">
            {messages.length === 0 ? (
              <div className="chat-empty">
                <MessageSquare size={32} />
                <div className="chat-empty-title">No messages yet</div>
                <div className="chat-muted">Chat messages from Twitch will appear here</div>
                {twitchConnected === false && (
                  <ConnectionNotice title="Twitch Chat Not Connected">
                    Connect to Twitch in Settings to see your chat here.
                  </ConnectionNotice>
                )}
              </div>
            ) : messages.map((m) => (
              <ChatRow key={m.id} m={m} fontSize={settings.font_size} showTime={settings.show_timestamps} />
            ))}
          </div>
          {!follow && messages.length > 0 && (
            <button type="button" className="chat-pill" onClick={() => { setFollowing(true); scrollToEnd(); }}>↓ New messages</button>
          )}
        </div>
      </section>

      <aside className="chat-side">
        {overlayError && <ServerNotRunning error={overlayError} />}
        {overlayUrl && (
          <div className="card chat-overlay-url" data-testid="overlay-url">
            <span className="chat-muted">OBS:</span>
            <span className="chat-url mono">{overlayUrl}</span>
            <button type="button" className="chat-icon-btn" aria-label="Copy overlay URL" data-copied={copied} onClick={copyUrl}>
              {copied ? <Check size={14} /> : <Copy size={14} />}
            </button>
          </div>
        )}
        <div className="card" data-testid="connections">
          <h2 className="card-header">Connections</h2>
          <div className="chat-connections">
            <ConnectionRow name="Twitch" state={twitchConnected ? 'Active' : 'Disconnected'} good={!!twitchConnected} />
            <ConnectionRow name="YouTube" state={youtubeState} good={youtube.connected} />
          </div>
        </div>
        <div className="card" data-testid="session-stats">
          <h2 className="card-header">Session Stats</h2>
          <div className="chat-stats">
            <div><div className="chat-stat-figure" data-testid="stat-messages">{messages.length}</div><div className="chat-muted">Messages</div></div>
            <div><div className="chat-stat-figure" data-testid="stat-chatters">{chatterCount(messages)}</div><div className="chat-muted">Chatters</div></div>
          </div>
        </div>
      </aside>

      {dialogOpen && (
        <Dialog testId="chat-settings" title="Chat Settings" className="chat-settings-dialog" bodyClassName="chat-settings-body"
          onClose={() => setDialogOpen(false)} footer={<Button onClick={() => setDialogOpen(false)}>Done</Button>}>
          <section className="chat-settings-section">
            <h3 className="chat-settings-heading">Chat Bubbles</h3>
            <Switch label="Enable Chat Bubbles" description="Floating popup pills for new messages"
              checked={notifications.enabled} onChange={(v) => void toggleBubbles(v)} />
            {notifications.enabled && (
              <>
                <Slider label="Duration" min={3} max={15} step={1} value={[notifications.duration_secs]}
                  formatValue={(v) => `${v}s`} onValueChange={([v]) => changeNotifications({ duration_secs: v })} />
                <Slider label="Max Lines" min={1} max={10} step={1} value={[notifications.max_lines]}
                  formatValue={(v) => (v >= 10 ? 'Full' : String(v))} onValueChange={([v]) => changeNotifications({ max_lines: v })} />
              </>
            )}
          </section>
          <section className="chat-settings-section">
            <h3 className="chat-settings-heading">In-App Chat</h3>
            <Switch label="Show Timestamps" checked={settings.show_timestamps} onChange={(v) => changeChat({ show_timestamps: v })} />
            <Slider label="Font Size" min={10} max={24} step={1} value={[settings.font_size]}
              formatValue={(v) => `${v}px`} onValueChange={([v]) => changeChat({ font_size: v })} />
            <Slider label="Max Messages" min={50} max={500} step={50} value={[settings.max_messages]}
              formatValue={(v) => String(v)} onValueChange={([v]) => changeChat({ max_messages: v })} />
          </section>
          <section className="chat-settings-section">
            <h3 className="chat-settings-heading">OBS Overlay</h3>
            <Slider label="Message Width" min={200} max={600} step={50} value={[settings.message_max_width]}
              formatValue={(v) => `${v}px`} onValueChange={([v]) => changeChat({ message_max_width: v })} />
            <p className="chat-muted">Controls word wrap in the OBS browser source</p>
          </section>
        </Dialog>
      )}
    </div>
  );
}

function ConnectionRow({ name, state, good }: { name: string; state: string; good: boolean }) {
  return (
    <div className="chat-connection" data-connection={name}>
      <div>
        <div className="chat-connection-name">{name}</div>
        <div className="chat-muted">Via Settings connection</div>
      </div>
      <span className={good ? 'chat-state good' : 'chat-state'} data-testid={`state-${name}`}>{state}</span>
    </div>
  );
}

// A line already shown is not drawn again when the next one comes.
const ChatRow = memo(function ChatRow({ m, fontSize, showTime }: { m: ChatLine; fontSize: number; showTime: boolean }) {
  return (
    <div className="chat-row" data-testid="chat-row" style={{ fontSize }}>
      <span className="chat-bar" style={{ background: platformColor(m.platform) }} />
      {showTime && <span className="chat-time">{messageTime(m.timestamp)}</span>}
      <span className="chat-user" style={{ color: nameColor(m.color) }}>{String(m.username ?? '')}</span>
      <span className="chat-message">{String(m.message ?? '')}</span>
    </div>
  );
});
