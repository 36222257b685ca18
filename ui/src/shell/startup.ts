import { invoke } from './bridge';
import { useAppSettingsStore } from './settingsStore';
import { useOBSStore } from './obsStore';

export const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

interface TwitchStatus { connected?: boolean; user_name?: string | null }
interface ObsConfig { host?: string; port?: number }
// The key itself never reaches the page: `api_key_set` says whether one is stored.
interface YouTubeSettings { api_key?: string | null; api_key_set?: boolean; video_id?: string | null }
interface YouTubeStatus { connected?: boolean; connecting?: boolean }
interface WhisperSettings { auto_load_model?: boolean; model_size?: string; dictation_hotkey?: string }
interface WhisperStatus { model_loaded?: boolean }

// Each step runs inside its own guard: whatever one step throws, the next one still runs.
async function guarded(step: () => Promise<void>, fallback: string): Promise<void> {
  try {
    await step();
  } catch (err) {
    console.warn(fallback, err);
  }
}

async function restoreTwitch() {
  let status: TwitchStatus;
  try {
    status = await invoke<TwitchStatus>('restore_twitch', {});
  } catch {
    console.log('ℹ️ No saved Twitch connection');
    return;
  }
  if (!status?.connected) return;
  console.log('✅ Twitch restored:', status.user_name);
  try {
    await invoke('connect_twitch_chat', {});
    console.log('✅ Twitch chat connected');
  } catch (err) {
    console.warn('⚠️ Could not auto-connect Twitch chat:', err);
  }
}

async function restoreObs() {
  let config: ObsConfig | null;
  try {
    config = await invoke<ObsConfig | null>('get_saved_obs_config', {});
  } catch {
    console.log('ℹ️ No saved OBS config');
    return;
  }
  if (!config || !config.host) {
    console.log('ℹ️ No saved OBS config');
    return;
  }
  try {
    await invoke('connect_obs', {
      // No password: the back end uses the saved one.
      config: { host: config.host, port: config.port, password: null },
    });
    console.log('✅ OBS connected');
    useOBSStore.getState().setConnected(true);
  } catch {
    console.log('ℹ️ OBS not available (may not be running)');
  }
}

async function restoreHue() {
  try {
    await invoke('hue_restore', {});
    console.log('✅ Hue connection check complete');
  } catch {
    console.log('ℹ️ No saved Hue connection');
  }
}

async function restoreYouTube() {
  try {
    const settings = await invoke<YouTubeSettings>('get_youtube_settings', {});
    if (!(settings?.api_key || settings?.api_key_set) || !settings?.video_id) return;
    const status = await invoke<YouTubeStatus>('get_youtube_chat_status', {});
    if (status?.connected || status?.connecting) return;
    console.log('🔴 [YouTube] Auto-connecting at startup...');
    await invoke('connect_youtube_chat', {});
    console.log('✅ YouTube chat connected');
  } catch (err) {
    console.log('ℹ️ YouTube auto-connect not available:', err);
  }
}

async function restoreWhisper() {
  let settings: WhisperSettings;
  let status: WhisperStatus;
  try {
    settings = await invoke<WhisperSettings>('get_whisper_settings', {});
    if (!settings?.auto_load_model) return;
    status = await invoke<WhisperStatus>('get_whisper_status', {});
  } catch (err) {
    console.log('ℹ️ Whisper auto-load not available:', err);
    return;
  }
  if (status?.model_loaded) {
    console.log('✅ Whisper model already loaded');
    return;
  }
  await sleep(1000);
  try {
    await invoke('load_whisper_model', { modelSize: settings.model_size });
  } catch (err) {
    console.warn('⚠️ Could not auto-load Whisper model:', err);
    return;
  }
  try {
    await invoke('register_dictation_hotkey', { hotkey: settings.dictation_hotkey });
  } catch (err) {
    console.warn('⚠️ Could not register dictation hotkey:', err);
  }
}

/** Restores the streamer's connections, in order, once when the app starts. */
export async function runStartupSequence(): Promise<void> {
  console.log('🚀 App startup - restoring connections...');
  await guarded(async () => {
    await useAppSettingsStore.getState().loadSettings();
    console.log('✅ Settings loaded');
  }, '⚠️ Could not load settings:');
  await guarded(restoreTwitch, 'ℹ️ No saved Twitch connection');
  await guarded(restoreObs, 'ℹ️ No saved OBS config');
  await guarded(restoreHue, 'ℹ️ No saved Hue connection');
  await guarded(restoreYouTube, 'ℹ️ YouTube auto-connect not available:');
  await guarded(restoreWhisper, 'ℹ️ Whisper auto-load not available:');
  console.log('🚀 App startup complete');
}
