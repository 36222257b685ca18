import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import {
  Copy, ExternalLink, GripVertical, Music, Pause, Play, Plus, RefreshCw, SkipBack, SkipForward, Trash2, Volume2, VolumeX, X,
} from 'lucide-react';
import { invoke } from '../../shell/bridge';
import { Button, Slider } from '../../shell/controls';
import { useMusicStore } from '../../shell/musicStore';
import { Artwork } from '../../shared/Artwork';
import {
  QUEUE_REFRESH_MS, SPOTIFY_QUEUE_SHOWN, SPOTIFY_REFRESH_MS, SPOTIFY_SKIP_SETTLE_MS,
  ageText, formatDuration, formatMs, progressPercent, recentHistory, safeTrackUrl,
} from './musicLogic';
import type { SpotifyNowPlaying, SpotifyQueueItem } from './musicLogic';
import { ViewHeader } from '../../shared/ViewHeader';
import { ServerNotRunning, useServerAddress } from '../../shared/ServerAddress';
import './music.css';

type Source = 'youtube' | 'spotify';

function PlayingBars() {
  return <span className="music-bars" aria-label="Playing"><span /><span /><span /></span>;
}

function CopyRow({ label, text }: { label: string; text: string }) {
  const copy = () => {
    navigator.clipboard.writeText(text).catch((err) => console.error('Failed to copy address:', err));
  };
  return (
    <div className="music-copy-row">
      <span className="music-copy-label">{label}</span>
      <code className="music-copy-text">{text}</code>
      <button type="button" className="music-icon-btn" aria-label={`Copy ${label.replace(':', '')} address`} onClick={copy}><Copy size={14} /></button>
    </div>
  );
}

export function MusicQueueView() {
  const navigate = useNavigate();
  const store = useMusicStore();
  const { musicState, error } = store;
  const [source, setSource] = useState<Source>('youtube');
  const [url, setUrl] = useState('');
  const [adding, setAdding] = useState(false);
  const dragIndex = useRef<number | null>(null);
  const [dragging, setDragging] = useState<number | null>(null);
  const { address: overlayUrl, error: overlayError } = useServerAddress('get_music_overlay_url', 'Failed to get music overlay URL:');
  const [spotifyConnected, setSpotifyConnected] = useState(false);
  const [nowPlaying, setNowPlaying] = useState<SpotifyNowPlaying | null>(null);
  const [spotifyQueue, setSpotifyQueue] = useState<SpotifyQueueItem[]>([]);
  const [refreshing, setRefreshing] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  const settle = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    const s = useMusicStore.getState();
    void s.initMusic();
    void s.loadHistory();
    invoke<boolean>('is_spotify_connected', {}).then((c) => setSpotifyConnected(!!c), (err) => {
      console.error('Failed to check Spotify connection:', err);
      setSpotifyConnected(false);
    });
    return () => { if (settle.current) clearTimeout(settle.current); };
  }, []);

  useEffect(() => {
    if (source !== 'youtube') return;
    const timer = setInterval(() => {
      void useMusicStore.getState().refreshMusic();
      setNow(Date.now());
    }, QUEUE_REFRESH_MS);
    return () => clearInterval(timer);
  }, [source]);

  const refreshSpotify = useCallback(async () => {
    setRefreshing(true);
    const playing = invoke<SpotifyNowPlaying | null>('get_spotify_now_playing', {}).then((p) => p ?? null, (err) => {
      console.error('Failed to get Spotify now playing:', err);
      return null;
    });
    const queue = invoke<SpotifyQueueItem[]>('get_spotify_queue', {}).then((q) => (Array.isArray(q) ? q : []), (err) => {
      console.error('Failed to get Spotify queue:', err);
      return [];
    });
    const [p, q] = await Promise.all([playing, queue]);
    setNowPlaying(p);
    setSpotifyQueue(q);
    setRefreshing(false);
  }, []);

  useEffect(() => {
    if (source !== 'spotify' || !spotifyConnected) return;
    void refreshSpotify();
    const timer = setInterval(() => void refreshSpotify(), SPOTIFY_REFRESH_MS);
    return () => clearInterval(timer);
  }, [source, spotifyConnected, refreshSpotify]);

  const spotify = async (cmd: string, settleFirst: boolean) => {
    try {
      await invoke(cmd, {});
    } catch (err) {
      console.error(`Failed to run ${cmd}:`, err);
    }
    if (!settleFirst) { void refreshSpotify(); return; }
    if (settle.current) clearTimeout(settle.current);
    settle.current = setTimeout(() => void refreshSpotify(), SPOTIFY_SKIP_SETTLE_MS);
  };

  const add = async () => {
    if (url.trim() === '' || adding) return;
    setAdding(true);
    const song = await useMusicStore.getState().addSong(url, 'Streamer');
    if (song) setUrl('');
    setAdding(false);
  };

  const drop = (index: number) => {
    const from = dragIndex.current;
    dragIndex.current = null;
    setDragging(null);
    if (from === null || from === index) return;
    const song = musicState.queue[from];
    if (song) void store.reorderQueue(song.id, index);
  };

  const current = musicState.currentSong;
  const queue = musicState.queue;
  const history = recentHistory(musicState.history);

  return (
    <div className="music-view animate-fade-in">
      <ViewHeader className="music-top" icon={<Music size={22} />} tint={{ background: 'rgba(236, 72, 153, 0.15)', color: '#ec4899' }}
        title="Music Queue" subtitle="Song requests and Spotify playback">
        <div className="music-sources" role="tablist">
          <Button size="sm" variant={source === 'youtube' ? 'primary' : 'secondary'} onClick={() => setSource('youtube')}>YouTube</Button>
          <Button size="sm" variant={source === 'spotify' ? 'primary' : 'secondary'} onClick={() => setSource('spotify')}>Spotify</Button>
        </div>
      </ViewHeader>

      {overlayError && <ServerNotRunning error={overlayError} />}
      {overlayUrl && (
        <div className="card music-overlay" data-testid="overlay-panel">
          <CopyRow label="OBS Video:" text={overlayUrl} />
          <CopyRow label="Info Only:" text={`${overlayUrl}?mode=info`} />
          <p className="music-muted">💡 Enable &ldquo;Control audio via OBS&rdquo; in browser source properties</p>
        </div>
      )}

      {source === 'youtube' ? (
        <>
          <div className="music-two">
            <div className="card" data-testid="now-playing">
              <div className="music-card-head">
                <h2 className="card-header">Now Playing</h2>
                {current && (
                  <div className="row-gap">
                    <button type="button" className="music-icon-btn" aria-label={musicState.isPlaying ? 'Pause' : 'Play'} onClick={() => void store.togglePlayback()}>
                      {musicState.isPlaying ? <Pause size={14} /> : <Play size={14} />}
                    </button>
                    <button type="button" className="music-icon-btn" aria-label="Skip" onClick={() => void store.skipSong()}><SkipForward size={14} /></button>
                  </div>
                )}
              </div>
              {current ? (
                <div className="music-now">
                  <div className="music-now-art">
                    <Artwork src={current.thumbnailUrl} width={160} height={90} />
                    {musicState.isPlaying && <PlayingBars />}
                  </div>
                  <div className="music-now-text">
                    <div className="music-title">{current.title}</div>
                    <div className="music-muted">{current.artist}</div>
                    <div className="music-muted">{formatDuration(current.durationSeconds)} • Requested by {current.requestedBy}</div>
                    <div className={musicState.isPlaying ? 'music-status playing' : 'music-status'}>{musicState.isPlaying ? 'Playing in OBS overlay' : 'Paused'}</div>
                  </div>
                  <div className="music-controls">
                    <Button size="sm" icon={musicState.isPlaying ? <Pause size={14} /> : <Play size={14} />} onClick={() => void store.togglePlayback()}>
                      {musicState.isPlaying ? 'Pause' : 'Play'}
                    </Button>
                    <Button size="sm" variant="secondary" icon={<SkipForward size={14} />} onClick={() => void store.skipSong()}>Skip</Button>
                    <span className="tooltip-trigger">
                      <button
                        type="button" className={musicState.streamMuted ? 'music-icon-btn muted' : 'music-icon-btn'}
                        aria-label={musicState.streamMuted ? 'Unmute stream audio' : "Mute stream audio (viewers won't hear)"}
                        onClick={() => void store.toggleStreamMute()}
                      >
                        {musicState.streamMuted ? <VolumeX size={14} /> : <Volume2 size={14} />}
                      </button>
                      <span className="tooltip-text">{musicState.streamMuted ? 'Unmute stream audio' : "Mute stream audio (viewers won't hear)"}</span>
                    </span>
                    <div className="music-volume" data-testid="volume">
                      <Slider label="Volume" value={[musicState.volume]} disabled={musicState.streamMuted}
                        onValueChange={([v]) => void store.setVolume(v)} />
                    </div>
                    <span className="tooltip-trigger music-local">
                      Local
                      <span className="tooltip-text">To mute locally (you don&apos;t hear), disable &apos;Monitor&apos; in OBS Audio Mixer for this source</span>
                    </span>
                  </div>
                </div>
              ) : (
                <div className="music-empty">
                  <Music size={28} />
                  <div className="music-title">No song playing</div>
                  <div className="music-muted">Add songs to the queue to get started</div>
                  <div className="row-gap">
                    <Button size="sm" icon={<Play size={14} />} disabled={queue.length === 0} onClick={() => void store.togglePlayback()}>Play</Button>
                    <Button size="sm" variant="secondary" icon={<SkipForward size={14} />} disabled={queue.length === 0} onClick={() => void store.skipSong()}>Skip</Button>
                  </div>
                </div>
              )}
            </div>

            <div className="card" data-testid="add-song">
              <h2 className="card-header">Add Song</h2>
              <div className="music-add">
                <input
                  className="input" placeholder="Paste YouTube URL..." aria-label="YouTube URL" value={url}
                  onChange={(e) => setUrl(e.target.value)} onKeyDown={(e) => { if (e.key === 'Enter') void add(); }}
                />
                <Button icon={<Plus size={14} />} loading={adding} disabled={url.trim() === ''} onClick={() => void add()}>Add</Button>
              </div>
              {error && <p className="music-error" data-testid="music-error">{error}</p>}
            </div>
          </div>

          <div className="card" data-testid="queue">
            <div className="music-card-head">
              <h2 className="card-header">Queue ({queue.length})</h2>
              {queue.length > 0 && <Button size="sm" variant="ghost" icon={<Trash2 size={14} />} onClick={() => void store.clearQueue()}>Clear</Button>}
            </div>
            {queue.length === 0 ? <p className="empty-text">Queue is empty</p> : (
              <div className="music-list">
                {queue.map((song, i) => (
                  <div
                    key={song.id} className={dragging === i ? 'music-row dragging' : 'music-row'} data-song={song.id} draggable
                    onDragStart={(e) => { dragIndex.current = i; setDragging(i); e.dataTransfer.effectAllowed = 'move'; e.dataTransfer.setData('text/plain', song.id); }}
                    onDragOver={(e) => { e.preventDefault(); e.dataTransfer.dropEffect = 'move'; }}
                    onDrop={(e) => { e.preventDefault(); drop(i); }}
                    onDragEnd={() => { dragIndex.current = null; setDragging(null); }}
                  >
                    <GripVertical size={14} className="music-grip" />
                    <span className="music-pos">{i + 1}</span>
                    <Artwork src={song.thumbnailUrl} width={64} height={36} />
                    <div className="music-row-text">
                      <div className="music-row-title">{song.title}</div>
                      <div className="music-muted">{song.artist} • {formatDuration(song.durationSeconds)}</div>
                    </div>
                    <span className="music-muted music-requester">{song.requestedBy}</span>
                    <button type="button" className="music-icon-btn" aria-label={`Remove ${song.title}`} onClick={() => void store.removeSong(song.id)}><X size={14} /></button>
                  </div>
                ))}
              </div>
            )}
          </div>

          <div className="card" data-testid="history">
            <h2 className="card-header">Recently Played</h2>
            {history.length === 0 ? <p className="empty-text">No history yet</p> : (
              <div className="music-list">
                {history.map((song, i) => (
                  <div key={`${song.id}-${i}`} className="music-row" data-history={song.id}>
                    <Artwork src={song.thumbnailUrl} width={48} height={27} />
                    <div className="music-row-text">
                      <div className="music-row-title">{song.title}</div>
                      <div className="music-muted">{song.requestedBy} • {ageText(song.requestedAt, now)}</div>
                    </div>
                  </div>
                ))}
              </div>
            )}
          </div>
        </>
      ) : (
        <>
          {spotifyConnected ? (
            <SpotifyFace
              nowPlaying={nowPlaying} queue={spotifyQueue} refreshing={refreshing} onRefresh={() => void refreshSpotify()}
              onCommand={(cmd, settleFirst) => void spotify(cmd, settleFirst)}
            />
          ) : (
            <div className="card music-connect" data-testid="spotify-connect">
              <h2 className="music-title">Connect Spotify</h2>
              <p className="music-muted">Connect your Spotify account in Settings to see what&apos;s playing</p>
              <Button onClick={() => navigate('/settings')}>Go to Settings</Button>
            </div>
          )}
          <div className="card" data-testid="spotify-info">
            <h2 className="card-header">Spotify Integration</h2>
            <p className="music-muted">Shows what&apos;s currently playing on your Spotify account. Control playback directly from here.</p>
            <p className="music-muted"><strong>Tip:</strong> Use the OBS browser source URL to show Now Playing on stream.</p>
            <p className="music-muted"><strong>Status:</strong> {spotifyConnected ? 'Connected' : 'Not connected'}</p>
          </div>
        </>
      )}
    </div>
  );
}

function SpotifyFace({ nowPlaying, queue, refreshing, onRefresh, onCommand }: {
  nowPlaying: SpotifyNowPlaying | null; queue: SpotifyQueueItem[]; refreshing: boolean;
  onRefresh: () => void; onCommand: (cmd: string, settleFirst: boolean) => void;
}) {
  const link = safeTrackUrl(nowPlaying?.trackUrl);
  return (
    <>
      <div className="card" data-testid="spotify-now">
        <div className="music-card-head">
          <h2 className="card-header">Now Playing on Spotify</h2>
          <Button size="sm" variant="ghost" loading={refreshing} icon={<RefreshCw size={14} />} aria-label="Refresh" onClick={onRefresh} />
        </div>
        {nowPlaying ? (
          <div className="music-now">
            <Artwork src={nowPlaying.albumArtUrl} width={120} />
            <div className="music-now-text">
              <div className="music-title">{nowPlaying.trackName}</div>
              <div className="music-muted">{nowPlaying.artistName}</div>
              <div className="music-muted">{nowPlaying.albumName}</div>
              <div className="music-progress"><div style={{ width: `${progressPercent(nowPlaying.progressMs, nowPlaying.durationMs)}%` }} /></div>
              <div className="music-times"><span>{formatMs(nowPlaying.progressMs)}</span><span>{formatMs(nowPlaying.durationMs)}</span></div>
              <div className="row-gap music-spotify-buttons">
                <button type="button" className="music-icon-btn" aria-label="Previous" onClick={() => onCommand('spotify_previous', true)}><SkipBack size={16} /></button>
                {nowPlaying.isPlaying
                  ? <button type="button" className="music-icon-btn big" aria-label="Pause" onClick={() => onCommand('spotify_pause', false)}><Pause size={18} /></button>
                  : <button type="button" className="music-icon-btn big" aria-label="Play" onClick={() => onCommand('spotify_play', false)}><Play size={18} /></button>}
                <button type="button" className="music-icon-btn" aria-label="Next" onClick={() => onCommand('spotify_next', true)}><SkipForward size={16} /></button>
              </div>
              {link && (
                <a className="music-link" href={link} target="_blank" rel="noopener noreferrer">Open in Spotify <ExternalLink size={12} /></a>
              )}
            </div>
          </div>
        ) : (
          <div className="music-empty">
            <Music size={28} />
            <div className="music-title">Nothing playing on Spotify</div>
            <div className="music-muted">Start playing something in your Spotify app</div>
          </div>
        )}
      </div>

      <div className="card" data-testid="spotify-queue">
        <h2 className="card-header">Up Next ({queue.length})</h2>
        {queue.length === 0 ? <p className="empty-text">No tracks in queue</p> : (
          <div className="music-list">
            {queue.slice(0, SPOTIFY_QUEUE_SHOWN).map((t, i) => (
              <div key={`${i}-${t.trackName}`} className="music-row" data-track={i}>
                <span className="music-pos">{i + 1}</span>
                <Artwork src={t.albumArtUrl} width={40} />
                <div className="music-row-text">
                  <div className="music-row-title">{t.trackName}</div>
                  <div className="music-muted">{t.artistName}</div>
                </div>
                <span className="music-muted">{formatMs(t.durationMs)}</span>
              </div>
            ))}
          </div>
        )}
      </div>
    </>
  );
}
