import { create } from 'zustand';
import { errorText, invoke } from './bridge';
import { viewHoldsPtt } from './pttHolder';

export interface AppSettings {
  darkMode: boolean;
  reduceAnimations: boolean;
  soundEffects: boolean;
  voiceFeedback: boolean;
  launchAtLogin: boolean;
  globalPttEnabled: boolean;
  globalPttHotkey: string;
  globalPttDuckVolume: number;
  globalPttMicSource: string;
  globalPttAudioSource: string;
  pttBeepVolume: number;
  streamResolution: string;
  customResolutionWidth: number;
  customResolutionHeight: number;
  autoStartReplayBuffer: boolean;
}

export const DEFAULT_SETTINGS: AppSettings = {
  darkMode: true,
  reduceAnimations: true,
  soundEffects: true,
  voiceFeedback: true,
  launchAtLogin: false,
  globalPttEnabled: false,
  globalPttHotkey: 'Control+Shift+Space',
  globalPttDuckVolume: 20,
  globalPttMicSource: '',
  globalPttAudioSource: '',
  pttBeepVolume: 30,
  streamResolution: '1920x1080',
  customResolutionWidth: 1920,
  customResolutionHeight: 1080,
  autoStartReplayBuffer: true,
};

export const SETTINGS_KEYS = Object.keys(DEFAULT_SETTINGS) as (keyof AppSettings)[];
export const SETTINGS_STORAGE_KEY = 'corvane-settings';

export interface AppSettingsStore extends AppSettings {
  loaded: boolean;
  /** Why the last save to the back end failed; null once one succeeds. */
  saveError: string | null;
  loadSettings(): Promise<void>;
  saveSettings(): Promise<void>;
  setSetting<K extends keyof AppSettings>(key: K, value: AppSettings[K]): void;
}

function pickSettings(source: unknown): Partial<AppSettings> {
  const out: Partial<AppSettings> = {};
  if (!source || typeof source !== 'object') return out;
  for (const key of SETTINGS_KEYS) {
    const value = (source as Record<string, unknown>)[key];
    if (value !== undefined && value !== null) (out as Record<string, unknown>)[key] = value;
  }
  return out;
}

function snapshot(state: AppSettings): AppSettings {
  const out = {} as Record<string, unknown>;
  for (const key of SETTINGS_KEYS) out[key] = state[key];
  return out as unknown as AppSettings;
}

// Saves reach the back end one at a time, in the order they were made, so a slow
// earlier save can never overwrite a later one.
let saveChain: Promise<void> = Promise.resolve();

export const useAppSettingsStore = create<AppSettingsStore>()((set, get) => ({
  ...DEFAULT_SETTINGS,
  loaded: false,
  saveError: null,

  async loadSettings() {
    try {
      const stored = localStorage.getItem(SETTINGS_STORAGE_KEY);
      if (stored) set(pickSettings(JSON.parse(stored)));
      try {
        const backend = await invoke<Partial<AppSettings>>('get_app_settings', {});
        if (backend) {
          set(pickSettings(backend));
          localStorage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify(snapshot(get())));
        }
      } catch {
        console.log('Using localStorage settings (backend not available)');
      }
    } catch (err) {
      console.error('Failed to load settings:', err);
    }
    set({ loaded: true });
  },

  saveSettings() {
    const settings = snapshot(get());
    try {
      localStorage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify(settings));
    } catch (err) {
      console.error('Failed to save settings locally:', err);
    }
    const run = saveChain.then(() =>
      invoke('save_app_settings', { settings }).then(
        () => set({ saveError: null }),
        (err) => {
          console.error('Failed to save settings to backend:', err);
          set({ saveError: errorText(err) });
        },
      ),
    );
    saveChain = run;
    return run;
  },

  setSetting(key, value) {
    set({ [key]: value } as Partial<AppSettings>);
    void get().saveSettings();
    if (key === 'launchAtLogin') {
      invoke('set_launch_at_login', { enabled: value }).catch((err) =>
        console.error('Failed to set launch at login:', err),
      );
    }
    // While a view holds the push-to-talk binding, the global one takes it back only when let go.
    if ((key === 'globalPttEnabled' || key === 'globalPttHotkey') && !viewHoldsPtt()) {
      const { globalPttEnabled, globalPttHotkey } = get();
      const call = globalPttEnabled
        ? invoke('register_ptt_shortcut', { hotkey: globalPttHotkey })
        : invoke('unregister_ptt_shortcut', {});
      call.catch((err) => console.error('Failed to update push-to-talk shortcut:', err));
    }
  },
}));
