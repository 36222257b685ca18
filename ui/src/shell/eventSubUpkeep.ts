import { invoke } from './bridge';
import { sleep } from './startup';

interface TwitchStatus { connected?: boolean }

export const SIGN_IN_CHECK_MS = 30000;
export const HEALTH_CHECK_MS = 60000;

/**
 * Keeps EventSub and the background redemption polling running while Twitch is
 * signed in. Both are started again after a sign-out and a new sign-in.
 */
export class EventSubUpkeep {
  twitchSignedIn = false;
  eventSubStarted = false;
  pollingStarted = false;
  private signInTimer: ReturnType<typeof setInterval> | null = null;
  private healthTimer: ReturnType<typeof setInterval> | null = null;
  private stopped = false;

  start(): void {
    void this.checkSignIn();
    this.signInTimer = setInterval(() => void this.checkSignIn(), SIGN_IN_CHECK_MS);
  }

  stop(): void {
    this.stopped = true;
    if (this.signInTimer) clearInterval(this.signInTimer);
    this.signInTimer = null;
    this.clearHealthTimer();
    if (this.pollingStarted) this.stopPolling();
  }

  async checkSignIn(): Promise<void> {
    let signedIn = false;
    try {
      const status = await invoke<TwitchStatus>('restore_twitch', {});
      signedIn = !!status?.connected;
    } catch {
      signedIn = false;
    }
    if (!this.stopped) this.setSignedIn(signedIn);
  }

  setSignedIn(signedIn: boolean): void {
    const was = this.twitchSignedIn;
    this.twitchSignedIn = signedIn;
    if (signedIn && !was) {
      if (!this.eventSubStarted) void this.startEventSub();
      if (!this.pollingStarted) void this.startPolling();
      this.healthTimer = setInterval(() => void this.healthCheck(), HEALTH_CHECK_MS);
    } else if (!signedIn && was) {
      this.clearHealthTimer();
      this.eventSubStarted = false;
      if (this.pollingStarted) this.stopPolling();
    }
  }

  private clearHealthTimer() {
    if (this.healthTimer) clearInterval(this.healthTimer);
    this.healthTimer = null;
  }

  private async startEventSub() {
    try {
      await invoke('start_eventsub', {});
      console.log('✅ [Global] EventSub started successfully');
      if (this.twitchSignedIn) this.eventSubStarted = true;
    } catch (err) {
      console.error('[Global] Failed to start EventSub:', err);
    }
  }

  private async startPolling() {
    this.pollingStarted = true;
    try {
      await invoke('start_background_redemption_polling', {});
      console.log(
        '✅ [Global] Started backend background polling for ALL redemptions:\n' +
          '   → Smart Home (Hue lights)\n   → Scene Switching (OBS)\n   → TTS (Text-to-Speech)',
      );
    } catch (err) {
      console.log('[Global] Background polling already running:', err);
    }
  }

  private stopPolling() {
    this.pollingStarted = false;
    invoke('stop_background_redemption_polling', {}).catch(() => {});
  }

  async healthCheck(): Promise<void> {
    try {
      if (await invoke<boolean>('is_eventsub_connected', {})) return;
      console.log('🔄 [Global] EventSub not connected, backend auto-reconnect should handle this...');
      await sleep(5000);
      if (await invoke<boolean>('is_eventsub_connected', {})) return;
      console.log('🔄 [Global] Still disconnected, manually triggering reconnect...');
      await invoke('start_eventsub', {});
    } catch (err) {
      console.error('[Global] EventSub connection check failed:', err);
    }
  }
}
