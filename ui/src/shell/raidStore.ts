import { create } from 'zustand';
import { errorText, invoke } from './bridge';

export interface RaidCandidate {
  userId: string;
  displayName: string;
  login: string;
  profileImageUrl: string;
  streamTitle: string;
  gameName: string;
  viewerCount: number;
  lastRaidedAt?: string | null;
  raidedYouCount: number;
  score?: number;
  reason: string;
  tags: string[];
  startedAt?: string | null;
}

export interface RaidRecord {
  id: string;
  raidType: string;
  userId: string;
  displayName: string;
  profileImageUrl: string;
  viewerCount: number;
  timestamp: string;
}

export interface RaidHistory { outgoing: RaidRecord[]; incoming: RaidRecord[] }
export interface AutoRaidConfig { enabled: boolean; scheduleTime: string; preferCriteria: string }
export interface AutoRaidStatus {
  enabled: boolean;
  isRunning: boolean;
  streamUptimeHours: number | null;
  hoursUntilTrigger: number | null;
}
export interface RaidStreamerEntry { userId: string; displayName: string; login: string; profileImageUrl: string }
export interface RaidPreferences { starred: RaidStreamerEntry[]; excluded: RaidStreamerEntry[] }

export interface RaidMatchingPreferences {
  requireSameLanguage: boolean;
  viewerMin: number;
  viewerMax: number;
  tagWeight: number;
  languageBonus: number;
  autoRaidOnEnd: boolean;
  excludedTagPatterns: string[];
  includedTagPatterns: string[];
  exclusionPenalty: number;
  followerWeight: number;
  followedWeight: number;
  reciprocityWeight: number;
  priorityPreset: string;
  titleIncludePatterns: string[];
  titleExcludePatterns: string[];
  selectedRaidTarget: string | null;
  autoEndStreamAfterRaid: boolean;
  autoEndDelaySeconds: number;
}

export const DEFAULT_MATCHING_PREFERENCES: RaidMatchingPreferences = {
  requireSameLanguage: false, viewerMin: 10, viewerMax: 10000, tagWeight: 10, languageBonus: 30,
  autoRaidOnEnd: false, excludedTagPatterns: [], includedTagPatterns: [], exclusionPenalty: 25,
  followerWeight: 15, followedWeight: 20, reciprocityWeight: 20, priorityPreset: 'mutual',
  titleIncludePatterns: [], titleExcludePatterns: [], selectedRaidTarget: null,
  autoEndStreamAfterRaid: false, autoEndDelaySeconds: 5,
};

const SEARCH_KEYS: (keyof RaidMatchingPreferences)[] = [
  'viewerMin', 'viewerMax', 'requireSameLanguage', 'priorityPreset',
  'excludedTagPatterns', 'includedTagPatterns', 'titleIncludePatterns', 'titleExcludePatterns',
];

/** Whether a change of preferences changes which candidates the back end finds. */
export function changesSearch(before: RaidMatchingPreferences, after: RaidMatchingPreferences): boolean {
  return SEARCH_KEYS.some((k) => JSON.stringify(before[k]) !== JSON.stringify(after[k]));
}

export function entryOf(c: RaidCandidate): RaidStreamerEntry {
  return { userId: c.userId, displayName: c.displayName, login: c.login, profileImageUrl: c.profileImageUrl };
}

export interface RaidStore {
  candidates: RaidCandidate[];
  history: RaidHistory;
  autoRaidConfig: AutoRaidConfig;
  autoRaidStatus: AutoRaidStatus | null;
  raidPreferences: RaidPreferences;
  matchingPreferences: RaidMatchingPreferences;
  loadingCandidates: boolean;
  loadingHistory: boolean;
  raiding: boolean;
  raidingTarget: string | null;
  /** When Twitch accepted the raid (ms since the epoch); the countdown is derived from it. */
  raidStartedAt: number | null;
  error: string | null;

  loadCandidates(): Promise<void>;
  loadHistory(): Promise<void>;
  loadAutoRaidConfig(): Promise<void>;
  loadAutoRaidStatus(): Promise<void>;
  loadRaidPreferences(): Promise<void>;
  loadMatchingPreferences(): Promise<void>;
  startRaid(candidate: RaidCandidate): Promise<boolean>;
  cancelRaid(): Promise<boolean>;
  clearRaidingState(): void;
  recordRaid(candidate: RaidCandidate, raidType: string, viewerCount: number): Promise<void>;
  saveAutoRaidConfig(config: AutoRaidConfig): Promise<boolean>;
  startAutoRaidScheduler(): Promise<void>;
  stopAutoRaidScheduler(): Promise<void>;
  /** Answers the back end's reason when it refuses them, else null. */
  saveMatchingPreferences(prefs: RaidMatchingPreferences): Promise<string | null>;
  starStreamer(candidate: RaidCandidate): Promise<void>;
  unstarStreamer(userId: string): Promise<void>;
  excludeStreamer(candidate: RaidCandidate): Promise<void>;
  unexcludeStreamer(userId: string): Promise<void>;
}

export const useRaidStore = create<RaidStore>()((set, get) => {
  const load = async <T,>(cmd: string, what: string, apply: (v: T) => void) => {
    try {
      apply(await invoke<T>(cmd, {}));
    } catch (err) {
      console.error(`Failed to load ${what}:`, err);
    }
  };
  // Starting or stopping ends with the status as the back end then reports it.
  const schedulerCall = async (cmd: string, what: string) => {
    try {
      await invoke(cmd, {});
    } catch (err) {
      console.error(`Failed to ${what} auto-raid scheduler:`, err);
    }
    await get().loadAutoRaidStatus();
  };
  const preferencesCall = async (cmd: string, args: Record<string, unknown>, what: string) => {
    try {
      const prefs = await invoke<RaidPreferences>(cmd, args);
      set({ raidPreferences: prefs });
      return true;
    } catch (err) {
      console.error(`Failed to ${what}:`, err);
      return false;
    }
  };

  return {
    candidates: [],
    history: { outgoing: [], incoming: [] },
    autoRaidConfig: { enabled: false, scheduleTime: '03:00', preferCriteria: 'recent_raiders' },
    autoRaidStatus: null,
    raidPreferences: { starred: [], excluded: [] },
    matchingPreferences: DEFAULT_MATCHING_PREFERENCES,
    loadingCandidates: false,
    loadingHistory: false,
    raiding: false,
    raidingTarget: null,
    raidStartedAt: null,
    error: null,

    async loadCandidates() {
      set({ loadingCandidates: true, error: null });
      try {
        const list = await invoke<RaidCandidate[]>('get_raid_candidates', {});
        set({ candidates: Array.isArray(list) ? list : [], loadingCandidates: false });
      } catch (err) {
        console.error('Failed to load raid candidates:', err);
        set({ error: errorText(err), loadingCandidates: false });
      }
    },
    async loadHistory() {
      set({ loadingHistory: true });
      await load<RaidHistory>('get_raid_history', 'raid history', (history) => set({ history }));
      set({ loadingHistory: false });
    },
    loadAutoRaidConfig: () => load<AutoRaidConfig>('get_auto_raid_config', 'auto-raid config', (autoRaidConfig) => set({ autoRaidConfig })),
    loadAutoRaidStatus: () => load<AutoRaidStatus>('get_auto_raid_status', 'auto-raid status', (autoRaidStatus) => set({ autoRaidStatus })),
    loadRaidPreferences: () => load<RaidPreferences>('get_raid_preferences', 'raid preferences', (raidPreferences) => set({ raidPreferences })),
    loadMatchingPreferences: () => load<RaidMatchingPreferences>('get_matching_preferences', 'matching preferences', (matchingPreferences) => set({ matchingPreferences })),

    async startRaid(candidate) {
      set({ raiding: true, raidingTarget: candidate.userId, raidStartedAt: null, error: null });
      try {
        await invoke('start_raid', { toBroadcasterId: candidate.userId });
      } catch (err) {
        console.error('Failed to start raid:', err);
        set({ error: errorText(err), raiding: false, raidingTarget: null, raidStartedAt: null });
        return false;
      }
      set({ raidStartedAt: Date.now() });
      return true;
    },
    async cancelRaid() {
      let ok = false;
      try {
        await invoke('cancel_raid', {});
        ok = true;
        set({ raiding: false, raidingTarget: null });
      } catch (err) {
        console.error('Failed to cancel raid:', err);
      }
      set({ raidStartedAt: null });
      return ok;
    },
    clearRaidingState() {
      set({ raiding: false, raidingTarget: null, raidStartedAt: null });
    },
    async recordRaid(candidate, raidType, viewerCount) {
      try {
        await invoke('record_raid', {
          userId: candidate.userId, displayName: candidate.displayName, profileImageUrl: candidate.profileImageUrl,
          viewerCount, raidType,
        });
      } catch (err) {
        console.error('Failed to record raid:', err);
        return;
      }
      await get().loadHistory();
    },
    async saveAutoRaidConfig(config) {
      try {
        await invoke('save_auto_raid_config', { config });
        set({ autoRaidConfig: config });
        return true;
      } catch (err) {
        console.error('Failed to save auto-raid config:', err);
        return false;
      }
    },
    startAutoRaidScheduler: () => schedulerCall('start_auto_raid_scheduler', 'start'),
    stopAutoRaidScheduler: () => schedulerCall('stop_auto_raid_scheduler', 'stop'),
    async saveMatchingPreferences(prefs) {
      const before = get().matchingPreferences;
      try {
        await invoke('save_matching_prefs', { prefs });
      } catch (err) {
        console.error('Failed to save matching preferences:', err);
        return errorText(err);
      }
      set({ matchingPreferences: prefs });
      if (changesSearch(before, prefs)) await get().loadCandidates();
      return null;
    },
    async starStreamer(candidate) {
      await preferencesCall('star_streamer', { entry: entryOf(candidate) }, 'star streamer');
    },
    async unstarStreamer(userId) {
      await preferencesCall('unstar_streamer', { userId }, 'unstar streamer');
    },
    async excludeStreamer(candidate) {
      // Off the list at once; a failed exclusion comes back with the next reload.
      set({ candidates: get().candidates.filter((c) => c.userId !== candidate.userId) });
      await preferencesCall('exclude_streamer', { entry: entryOf(candidate) }, 'exclude streamer');
    },
    async unexcludeStreamer(userId) {
      if (await preferencesCall('unexclude_streamer', { userId }, 'unexclude streamer')) await get().loadCandidates();
    },
  };
});

/** The viewers the own stream carries into a raid: 0 when they cannot be had. */
async function ownViewerCount(): Promise<number> {
  try {
    const info = await invoke<{ viewer_count?: number }>('get_stream_info', {});
    return typeof info?.viewer_count === 'number' ? info.viewer_count : 0;
  } catch (err) {
    console.error('Failed to get stream info for the raid record:', err);
    return 0;
  }
}

export const AUTO_END_DEFAULT_S = 5;

async function endStreamAfterRaid(): Promise<void> {
  try {
    const status = await invoke<{ is_streaming?: boolean }>('get_stream_status', {});
    if (!status?.is_streaming) {
      console.log('Stream already ended, nothing to stop after the raid');
      return;
    }
    await invoke('toggle_stream', {});
    console.log('Stream ended after the raid');
  } catch (err) {
    console.error('Failed to end the stream after the raid:', err);
  }
}

/**
 * "Raid Now": the raid, then — only when Twitch accepted it — its record with the own viewers
 * and the optional end of the stream. The end is timed here, not in the view, so leaving the
 * view does not cancel it.
 */
export async function raidNow(candidate: RaidCandidate): Promise<boolean> {
  const store = useRaidStore.getState();
  if (!(await store.startRaid(candidate))) return false;
  const viewers = await ownViewerCount();
  await useRaidStore.getState().recordRaid(candidate, 'outgoing', viewers);
  const prefs = useRaidStore.getState().matchingPreferences;
  if (prefs.autoEndStreamAfterRaid) {
    const seconds = prefs.autoEndDelaySeconds > 0 ? prefs.autoEndDelaySeconds : AUTO_END_DEFAULT_S;
    setTimeout(() => void endStreamAfterRaid(), seconds * 1000);
  }
  return true;
}
