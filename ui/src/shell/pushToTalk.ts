import { invoke, listen, type Unlisten } from './bridge';
import { useAppSettingsStore } from './settingsStore';
import { useOBSStore } from './obsStore';
import { sleep } from './startup';
import { usePttHolder, viewHoldsPtt } from './pttHolder';

export { holdPttBinding, usePttHolder } from './pttHolder';

/** The audio source's volume while the key is held: the duck setting takes that share off. */
export function duckedVolume(savedVolume: number, duckPercent: number): number {
  return Math.round(savedVolume * (1 - duckPercent / 100));
}

export interface ArmKey { enabled: boolean; hotkey: string; obsConnected: boolean; viewHolds?: boolean }

export function currentArmKey(): ArmKey {
  const s = useAppSettingsStore.getState();
  return {
    enabled: s.globalPttEnabled, hotkey: s.globalPttHotkey, obsConnected: useOBSStore.getState().connected,
    viewHolds: viewHoldsPtt(),
  };
}

/** The beeps' context, and how many beeps it plays now. */
export type AudioCtx = { ctx: AudioContext | null; playing?: number };

/** A context left running renders silence all the time (a web process's CPU): it sleeps between beeps. */
function sleepUnlessPlaying(audio: AudioCtx): void {
  if (audio.ctx && !audio.playing && audio.ctx.state === 'running') audio.ctx.suspend().catch(() => {});
}

/** The push-to-talk beep: an 800 Hz sine for 100 ms at the given gain. */
export function playBeep(audio: AudioCtx, gainValue: number): void {
  try {
    if (!audio.ctx) audio.ctx = new AudioContext();
    const ctx = audio.ctx;
    if (ctx.state === 'suspended') void ctx.resume();
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = 'sine';
    osc.frequency.value = 800;
    gain.gain.value = gainValue;
    osc.connect(gain).connect(ctx.destination);
    audio.playing = (audio.playing ?? 0) + 1;
    osc.onended = () => {
      audio.playing = Math.max(0, (audio.playing ?? 1) - 1);
      sleepUnlessPlaying(audio);
    };
    osc.start();
    osc.stop(ctx.currentTime + 0.1);
  } catch (err) {
    console.error('❌ Could not play beep:', err);
  }
}

/**
 * Global push-to-talk: while the shortcut is held, one OBS input is ducked and the
 * mic input unmuted. The sources and levels are read at each press, so only the
 * enabled flag, the hotkey and the OBS connection re-arm the shortcut.
 */
export class PushToTalk {
  pressed = false;
  savedVolume: number | null = null;
  private audio: AudioCtx = { ctx: null };
  private unlisteners: Unlisten[] = [];
  private pressDone: Promise<void> = Promise.resolve();
  private armed: ArmKey | null = null;
  private generation = 0;

  /** Applies a new arming state; does nothing when it is the one already applied. */
  async arm(key: ArmKey): Promise<void> {
    if (this.armed && this.armed.enabled === key.enabled && this.armed.hotkey === key.hotkey &&
        this.armed.obsConnected === key.obsConnected && !!this.armed.viewHolds === !!key.viewHolds) return;
    // Back from standing aside, the view has already removed its binding.
    const isFirst = this.armed === null || !!this.armed.viewHolds;
    this.armed = key;
    const gen = ++this.generation;
    for (const off of this.unlisteners.splice(0)) off();
    if (key.viewHolds) {
      // The binding is the view's now: no call of ours may replace or remove it.
      if (this.pressed) void this.release();
      return;
    }
    if (!key.enabled || !key.obsConnected) {
      invoke('unregister_ptt_shortcut', {}).catch(() => {});
      return;
    }
    if (!isFirst) invoke('unregister_ptt_shortcut', {}).catch(() => {});
    this.prewarm();
    console.log('🎤 [Global PTT] Registering shortcut:', key.hotkey);
    try {
      await invoke('register_ptt_shortcut', { hotkey: key.hotkey });
      console.log('✅ [Global PTT] Shortcut registered');
    } catch (err) {
      console.error('❌ [Global PTT] Failed to register shortcut:', err);
    }
    const offPress = await listen('ptt-pressed', () => void this.press());
    const offRelease = await listen('ptt-released', () => void this.release());
    if (gen !== this.generation) {
      offPress();
      offRelease();
      return;
    }
    this.unlisteners.push(offPress, offRelease);
  }

  dispose(): void {
    this.generation++;
    for (const off of this.unlisteners.splice(0)) off();
  }

  private prewarm() {
    try {
      // Made once and left asleep: a press wakes it for its beep.
      if (!this.audio.ctx) this.audio.ctx = new AudioContext();
      sleepUnlessPlaying(this.audio);
      console.log('🔊 [Global PTT] AudioContext pre-warmed');
    } catch (err) {
      console.warn('⚠️ [Global PTT] AudioContext pre-warm failed (will retry on first press):', err);
    }
  }

  private beep(volumePercent: number) {
    playBeep(this.audio, (volumePercent / 100) * 0.3);
  }

  press(): Promise<void> {
    const s = useAppSettingsStore.getState();
    if (!s.globalPttEnabled || !useOBSStore.getState().connected || this.pressed) return this.pressDone;
    this.pressed = true;
    console.log('🎤 [Global PTT] Pressed - ducking audio, unmuting mic');
    this.pressDone = this.runPress(s.globalPttAudioSource, s.globalPttMicSource, s.globalPttDuckVolume, s.pttBeepVolume);
    return this.pressDone;
  }

  private async runPress(audioSource: string, micSource: string, duck: number, beepVolume: number) {
    if (audioSource) {
      try {
        const { volume } = await invoke<{ volume: number }>('get_input_volume', { inputName: audioSource });
        this.savedVolume = volume;
        await invoke('set_input_volume', { inputName: audioSource, volume: duckedVolume(volume, duck) });
      } catch (err) {
        console.error('❌ [Global PTT] Duck error:', err);
      }
    }
    this.beep(beepVolume);
    await sleep(170);
    if (micSource) {
      try {
        await invoke('set_input_mute', { inputName: micSource, muted: false });
      } catch (err) {
        console.error('❌ [Global PTT] Unmute error:', err);
      }
    }
  }

  /** Waits for a press still under way, so the mic always ends muted and the volume restored. */
  async release(): Promise<void> {
    if (!this.pressed) return;
    this.pressed = false;
    console.log('🎤 [Global PTT] Released - restoring audio, muting mic');
    await this.pressDone;
    const s = useAppSettingsStore.getState();
    try {
      if (s.globalPttAudioSource && this.savedVolume !== null) {
        const volume = this.savedVolume;
        this.savedVolume = null;
        await invoke('set_input_volume', { inputName: s.globalPttAudioSource, volume });
      }
      if (s.globalPttMicSource) {
        await invoke('set_input_mute', { inputName: s.globalPttMicSource, muted: true });
      }
    } catch (err) {
      console.error('❌ [Global PTT] Release error:', err);
    }
  }
}

/**
 * Arms push-to-talk now and again whenever the settings or the OBS flag change.
 * Re-arming waits for the current task to end, so it comes after the shortcut
 * calls `setSetting` makes itself and has the last word.
 */
export function startPushToTalk(): () => void {
  const ptt = new PushToTalk();
  void ptt.arm(currentArmKey());
  const rearm = () => queueMicrotask(() => void ptt.arm(currentArmKey()));
  const offSettings = useAppSettingsStore.subscribe(rearm);
  const offObs = useOBSStore.subscribe(rearm);
  const offHolder = usePttHolder.subscribe(rearm);
  return () => {
    offSettings();
    offObs();
    offHolder();
    ptt.dispose();
  };
}
