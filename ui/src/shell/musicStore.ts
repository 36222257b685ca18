import { create } from 'zustand';
import { errorText, invoke } from './bridge';

export interface Song {
  id: string;
  title: string;
  artist: string;
  thumbnailUrl?: string | null;
  durationSeconds: number;
  requestedBy: string;
  requestedAt: string;
}

export interface MusicQueueState {
  queue: Song[];
  currentSong: Song | null;
  isPlaying: boolean;
  volume: number;
  streamMuted: boolean;
  positionSeconds: number;
  history: Song[];
}

export const INITIAL_MUSIC_STATE: MusicQueueState = {
  queue: [], currentSong: null, isPlaying: false, volume: 80, streamMuted: false, positionSeconds: 0, history: [],
};

export interface MusicStore {
  musicState: MusicQueueState;
  loading: boolean;
  error: string | null;
  initMusic(): Promise<void>;
  refreshMusic(): Promise<void>;
  addSong(url: string, requestedBy?: string): Promise<Song | null>;
  removeSong(id: string): Promise<void>;
  reorderQueue(id: string, index: number): Promise<void>;
  clearQueue(): Promise<void>;
  skipSong(): Promise<void>;
  togglePlayback(): Promise<void>;
  setVolume(value: number): Promise<void>;
  toggleStreamMute(): Promise<void>;
  loadHistory(): Promise<void>;
}

function received(s: MusicQueueState): MusicQueueState {
  return { ...INITIAL_MUSIC_STATE, ...s, queue: [...(s?.queue ?? [])], history: [...(s?.history ?? [])] };
}

export const useMusicStore = create<MusicStore>()((set) => {
  // One command whose answer is the whole new state; a failure is logged and changes nothing.
  const apply = async (what: string, cmd: string, args: Record<string, unknown> = {}) => {
    try {
      set({ musicState: received(await invoke<MusicQueueState>(cmd, args)) });
    } catch (err) {
      console.error(`Failed to ${what}:`, err);
    }
  };
  return {
    musicState: INITIAL_MUSIC_STATE,
    loading: false,
    error: null,
    // Reads music_state.json afresh: once per opening of the view, never as its refresh,
    // which would put back the stored position and drop what the overlay reported since.
    async initMusic() {
      set({ loading: true, error: null });
      try {
        set({ musicState: received(await invoke<MusicQueueState>('init_music_state', {})) });
      } catch (err) {
        console.error('Failed to init music state:', err);
        set({ error: errorText(err) });
      } finally {
        set({ loading: false });
      }
    },
    // The live state; leaves the error text of the last add alone.
    refreshMusic: () => apply('refresh music state', 'get_music_state'),
    async addSong(url, requestedBy = 'Streamer') {
      set({ loading: true, error: null });
      try {
        const song = await invoke<Song>('add_song_to_queue', { url, requestedBy });
        try {
          set({ musicState: received(await invoke<MusicQueueState>('get_music_state', {})) });
        } catch (err) {
          console.error('Failed to refresh music state:', err);
        }
        return song;
      } catch (err) {
        console.error('Failed to add song:', err);
        set({ error: errorText(err) });
        return null;
      } finally {
        set({ loading: false });
      }
    },
    removeSong: (id) => apply('remove song', 'remove_song_from_queue', { songId: id }),
    reorderQueue: (id, index) => apply('reorder queue', 'reorder_queue', { songId: id, newIndex: index }),
    clearQueue: () => apply('clear queue', 'clear_queue'),
    skipSong: () => apply('skip song', 'skip_song'),
    togglePlayback: () => apply('toggle playback', 'toggle_playback'),
    setVolume: (value) => apply('set volume', 'set_music_volume', { volume: value }),
    toggleStreamMute: () => apply('toggle stream mute', 'toggle_stream_mute'),
    async loadHistory() {
      try {
        const history = await invoke<Song[]>('get_music_history', {});
        set((s) => ({ musicState: { ...s.musicState, history: Array.isArray(history) ? [...history] : [] } }));
      } catch (err) {
        console.error('Failed to load music history:', err);
      }
    },
  };
});
