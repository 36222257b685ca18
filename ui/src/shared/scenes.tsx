import { useCallback, useEffect, useRef, useState } from 'react';
import './shared.css';
import { invoke } from '../shell/bridge';
import { useOBSStore } from '../shell/obsStore';

interface SceneLike { name?: string; sceneName?: string }

/** Scene names from `get_scenes`, which answers names or scene records. */
export function sceneNames(answer: unknown): string[] {
  if (!Array.isArray(answer)) return [];
  return answer
    .map((s) => (typeof s === 'string' ? s : (s as SceneLike)?.name ?? (s as SceneLike)?.sceneName))
    .filter((n): n is string => typeof n === 'string');
}

function stored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function store(key: string, name: string): void {
  try {
    localStorage.setItem(key, name);
  } catch (err) {
    console.error('Failed to store the selected scene:', err);
  }
}

export interface SceneSelectionOptions {
  /** Also read the scenes when the view opens, whatever the connection says. */
  readAtOpening?: boolean;
  /** Console lead-in when the scenes cannot be read. */
  failureLog?: string;
}

export interface SceneSelection {
  scenes: string[];
  selected: string | null;
  select(name: string): void;
  switchToSelected(): Promise<void>;
  /** Reads the scenes again with the stored-or-first rule. */
  refresh(): Promise<void>;
}

/**
 * The scene picker's state: on each OBS connection the scenes are read; the stored scene is kept
 * when it still exists, else the first is selected and stored.
 */
export function useSceneSelection(storageKey: string, options: SceneSelectionOptions = {}): SceneSelection {
  const connected = useOBSStore((s) => s.connected);
  const [scenes, setScenes] = useState<string[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const selectedRef = useRef<string | null>(null);
  const alive = useRef(true);
  const failureLog = options.failureLog ?? 'Failed to get scenes:';
  const readAtOpening = options.readAtOpening ?? false;

  const refresh = useCallback(async () => {
    let names: string[];
    try {
      names = sceneNames(await invoke('get_scenes', {}));
    } catch (err) {
      console.error(failureLog, err);
      return;
    }
    if (!alive.current) return;
    setScenes(names);
    if (names.length === 0) return;
    const remembered = stored(storageKey);
    const pick = remembered !== null && names.includes(remembered) ? remembered : names[0];
    if (pick !== remembered) store(storageKey, pick);
    selectedRef.current = pick;
    setSelected(pick);
  }, [storageKey, failureLog]);

  useEffect(() => {
    alive.current = true;
    return () => { alive.current = false; };
  }, []);

  useEffect(() => {
    if (readAtOpening) void refresh();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const opened = useRef(true);
  useEffect(() => {
    const first = opened.current;
    opened.current = false;
    if (!connected) return;
    // At opening a view that reads anyway does not read twice.
    if (first && readAtOpening) return;
    void refresh();
  }, [connected, refresh, readAtOpening]);

  const select = useCallback((name: string) => {
    selectedRef.current = name;
    setSelected(name);
    store(storageKey, name);
  }, [storageKey]);

  const switchToSelected = useCallback(async () => {
    const name = selectedRef.current;
    if (!name) return;
    try {
      await invoke('switch_scene', { sceneName: name });
    } catch (err) {
      console.error('Failed to switch scene:', err);
    }
  }, []);

  return { scenes, selected, select, switchToSelected, refresh };
}

/** "Scene:" with the selector and "Switch"; nothing while no scene is known. */
export function ScenePicker({ selection, switchLabel = 'Switch' }: { selection: SceneSelection; switchLabel?: string }) {
  if (selection.scenes.length === 0) return null;
  return (
    <div className="scene-picker">
      <label className="scene-picker-label">
        Scene:
        <select
          className="input scene-picker-select"
          value={selection.selected ?? ''}
          onChange={(e) => selection.select(e.target.value)}
        >
          {selection.scenes.map((s) => <option key={s} value={s}>{s}</option>)}
        </select>
      </label>
      <button type="button" className="btn btn-sm btn-secondary" onClick={() => void selection.switchToSelected()}>
        {switchLabel}
      </button>
    </div>
  );
}
