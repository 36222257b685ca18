import { useEffect, useState } from 'react';
import { invoke } from '../../shell/bridge';

export interface ObsScene { name: string; is_active?: boolean }
export interface ObsFilter { filter_name: string; filter_kind?: string; enabled?: boolean }

/** OBS's connection flag, scenes and input names, as the automation and hook editors offer them. */
export function useObsLists() {
  const [connected, setConnected] = useState(false);
  const [scenes, setScenes] = useState<ObsScene[]>([]);
  const [inputs, setInputs] = useState<string[]>([]);

  useEffect(() => {
    let alive = true;
    invoke<{ connected?: boolean }>('get_obs_status', {}).then(
      (s) => { if (alive) setConnected(!!s?.connected); },
      (err) => console.error('Failed to get OBS status:', err));
    return () => { alive = false; };
  }, []);

  useEffect(() => {
    if (!connected) return;
    let alive = true;
    invoke<ObsScene[]>('get_scenes', {}).then(
      (s) => { if (alive) setScenes(Array.isArray(s) ? s : []); },
      (err) => console.error('Failed to load OBS scenes:', err));
    invoke<string[]>('get_inputs', {}).then(
      (i) => { if (alive) setInputs(Array.isArray(i) ? i : []); },
      (err) => { console.error('Failed to load OBS inputs:', err); if (alive) setInputs([]); });
    return () => { alive = false; };
  }, [connected]);

  return { connected, scenes, inputs };
}

/** The names of a scene's sources, in OBS's order; a failure gives none. */
export async function fetchSceneItems(sceneName: string): Promise<string[]> {
  try {
    const list = await invoke<string[]>('get_scene_items', { sceneName });
    return Array.isArray(list) ? list : [];
  } catch (err) {
    console.error(`Failed to load the sources of ${sceneName}:`, err);
    return [];
  }
}

/** A source's filters; a failure gives none. */
export async function fetchFilters(sourceName: string): Promise<ObsFilter[]> {
  try {
    const list = await invoke<ObsFilter[]>('get_source_filters', { sourceName });
    return Array.isArray(list) ? list : [];
  } catch (err) {
    console.error(`Failed to load filters of ${sourceName}:`, err);
    return [];
  }
}
