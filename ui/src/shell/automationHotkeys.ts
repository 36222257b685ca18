import { invoke, listen } from './bridge';

export const AUTOMATION_HOTKEY_EVENT = 'automation-hotkey-triggered';

/**
 * The one answer to an automation's hotkey: runs the automation the back end
 * names. Mounted once in the root so a press works on every view; the
 * Automations view must not listen as well, or a press would run twice.
 * Once listening, the stored automations' shortcuts are registered, so they
 * work from start-up on, not only after the Automations view was opened.
 */
export function startAutomationHotkeys(): () => void {
  let off: (() => void) | null = null;
  let alive = true;
  listen<unknown>(AUTOMATION_HOTKEY_EVENT, ({ payload }) => {
    if (typeof payload !== 'string') return;
    invoke('run_automation', { automationId: payload }).catch((err) =>
      console.error(`Automation '${payload}' failed:`, err));
  }).then((u) => {
    if (!alive) {
      u();
      return;
    }
    off = u;
    invoke('sync_automation_shortcuts', {}).catch((err) =>
      console.error('Failed to sync automation shortcuts:', err));
  }, (err) => console.error('Failed to listen for automation hotkeys:', err));
  return () => { alive = false; off?.(); };
}
