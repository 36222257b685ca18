import { invoke, listen } from './bridge';

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  rid?: number;
  available?: boolean;
  [key: string]: unknown;
}

export interface DownloadProgress { downloaded: number; total: number | null }

/** The updater's download events, as the framework emits them during download_and_install. */
export const UPDATER_PROGRESS_EVENT = 'updater-download-progress';
interface DownloadEvent {
  event: 'Started' | 'Progress' | 'Finished';
  data?: { contentLength?: number | null; chunkLength?: number };
}

export const INSTALL_BUTTON = 'Install & Restart';
export const LATER_BUTTON = 'Later';

/** Asks the updater for an update; a failed check throws, so a caller can say why. */
export async function checkForUpdateOrThrow(): Promise<UpdateInfo | null> {
  const update = await invoke<UpdateInfo | null>('plugin:updater|check', {});
  return !update || update.available === false ? null : update;
}

/** Asks the updater for an update; a failed check counts as none. */
export async function checkForUpdate(): Promise<UpdateInfo | null> {
  try {
    return await checkForUpdateOrThrow();
  } catch (err) {
    console.error('[Updater] Check failed:', err);
    return null;
  }
}

/** Adds up download progress events into {downloaded, total}. */
export function progressReducer(state: DownloadProgress, e: DownloadEvent): DownloadProgress {
  switch (e.event) {
    case 'Started':
      return { downloaded: 0, total: e.data?.contentLength ?? null };
    case 'Progress':
      return { ...state, downloaded: state.downloaded + (e.data?.chunkLength ?? 0) };
    case 'Finished':
      return state.total != null ? { ...state, downloaded: state.total } : state;
    default:
      return state;
  }
}

export async function installUpdate(
  update: UpdateInfo,
  onProgress?: (p: DownloadProgress) => void,
): Promise<void> {
  let progress: DownloadProgress = { downloaded: 0, total: null };
  const unlisten = await listen<DownloadEvent>(UPDATER_PROGRESS_EVENT, (e) => {
    progress = progressReducer(progress, e.payload);
    onProgress?.(progress);
  });
  try {
    await invoke('plugin:updater|download_and_install', update.rid !== undefined ? { rid: update.rid } : {});
  } finally {
    unlisten();
  }
  await invoke('plugin:process|restart', {});
}

export async function offerUpdate(): Promise<void> {
  try {
    const update = await checkForUpdate();
    if (!update) return;
    const answer = await invoke('plugin:dialog|message', {
      title: 'Update Available',
      kind: 'info',
      message: `Corvane ${update.version} is available (you have ${update.currentVersion}).\n\nInstall now? The app will restart.`,
      buttons: { OkCancelCustom: [INSTALL_BUTTON, LATER_BUTTON] },
    });
    if (answer === INSTALL_BUTTON || answer === true) await installUpdate(update);
  } catch (err) {
    console.error('[Updater] Startup check failed:', err);
  }
}
