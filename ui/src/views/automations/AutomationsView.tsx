import { useCallback, useEffect, useState } from 'react';
import { Keyboard, Pencil, Play, Plus, Trash, Workflow } from 'lucide-react';
import { IS_MAC, displayHotkey } from '../../shared/hotkeys';
import { invoke } from '../../shell/bridge';
import { Button, Switch } from '../../shell/controls';
import { plural } from '../../shared/plural';
import { AutomationEditor } from './AutomationEditor';
import { automationsOf, stepChain } from './automationsLogic';
import type { Automation } from './automationsLogic';
import { fetchFilters, fetchSceneItems, useObsLists } from './obsLists';
import type { ObsFilter } from './obsLists';
import { StepIcon } from './stepIcons';
import { ListCard, ListHead, useStoredList } from './storedList';
import './automations.css';

// The automation's hotkey is answered by the root (run on every view), so this view
// neither listens for it nor syncs the shortcuts itself: a press runs once.
export function AutomationsView() {
  const { list, setList, loading, error, fail, change } = useStoredList('get_automations', automationsOf, 'automations');
  const { connected, scenes, inputs } = useObsLists();
  const [filters, setFilters] = useState<Record<string, ObsFilter[]>>({});
  const [editor, setEditor] = useState<{ editing: Automation | null; key: number } | null>(null);

  const loadFilters = useCallback((source: string) => {
    void fetchFilters(source).then((f) => setFilters((m) => ({ ...m, [source]: f })));
  }, []);
  // A scene's own sources, for the steps that show or hide one of them.
  const [sceneItems, setSceneItems] = useState<Record<string, string[]>>({});
  const loadSceneItems = useCallback((scene: string) => {
    void fetchSceneItems(scene).then((items) => setSceneItems((m) => ({ ...m, [scene]: items })));
  }, []);

  const open = (editing: Automation | null) => setEditor({ editing, key: Date.now() });

  // The saved hotkeys the back end did not register (refused, or held by another program), and why.
  const [notInForce, setNotInForce] = useState<Record<string, string>>({});
  const readInForce = useCallback(async () => {
    try {
      const rows = await invoke<{ automationId: string; refused: string }[]>('get_automation_hotkeys_not_in_force', {});
      setNotInForce(Object.fromEntries((Array.isArray(rows) ? rows : []).map((r) => [r.automationId, r.refused])));
    } catch (err) {
      console.error('Failed to read which automation hotkeys are in force:', err);
    }
  }, []);
  // Once the list is read, and again after each change of a shortcut.
  useEffect(() => { if (!loading) void readInForce(); }, [loading, readInForce]);

  const shortcut = (register: boolean, automationId: string, hotkey?: string | null) => (register
    ? invoke('register_automation_shortcut', { automationId, hotkey })
    : invoke('unregister_automation_shortcut', { automationId }));

  const save = async (record: Automation): Promise<string | null> => {
    try {
      setList(automationsOf(await invoke('save_automation', { automation: record })));
      await shortcut(!!(record.enabled && record.hotkey), record.id, record.hotkey);
    } catch (err) {
      console.error('Failed to save automation:', err);
      void readInForce();
      return fail(err);
    }
    void readInForce();
    setEditor(null);
    return null;
  };

  const toggle = async (a: Automation, enabled: boolean) => {
    const next = await change('toggle automation', 'toggle_automation', { automationId: a.id, enabled });
    const hotkey = next?.find((x) => x.id === a.id)?.hotkey;
    if (hotkey) await shortcut(enabled, a.id, hotkey).catch((err) => { console.error('Failed to change shortcut:', err); fail(err); });
    void readInForce();
  };

  // A deleted automation must not keep its key grabbed system-wide.
  const remove = async (a: Automation) => {
    const next = await change('delete automation', 'delete_automation', { automationId: a.id });
    if (next && a.hotkey) await shortcut(false, a.id).catch((err) => { console.error('Failed to unregister shortcut:', err); fail(err); });
  };

  const run = async (a: Automation) => {
    try {
      await invoke('run_automation', { automationId: a.id });
      console.log(`Automation '${a.name}' ran`);
    } catch (err) {
      console.error('Failed to run automation:', err);
      fail(err);
    }
  };

  return (
    <div className="automations-view animate-fade-in">
      <ListHead
        icon={<Workflow size={22} />} title="Automations" line="Multi-step workflows triggered by hotkeys or channel points"
        action={<Button icon={<Plus size={16} />} onClick={() => open(null)}>Create Automation</Button>}
        warning={connected ? null : 'Connect to OBS to configure scene, source, and filter actions'} error={error}
      />
      <ListCard
        testId="automations" title="Configured Automations" count={plural(list.length, 'automation')} loading={loading} loadingText="Loading automations..."
        empty={list.length === 0 ? {
          icon: <Workflow size={36} />, title: 'No automations configured', line: 'Chain multiple actions into sequenced workflows',
          action: <Button variant="secondary" onClick={() => open(null)}>Create Your First Automation</Button>,
        } : null}
      >
        {list.map((a) => {
          const steps = Array.isArray(a.steps) ? a.steps : [];
          const refused = a.enabled && a.hotkey ? notInForce[a.id] : undefined;
          return (
            <div key={a.id} className={`auto-row${a.enabled ? '' : ' disabled'}`} data-automation={a.id}>
              <div className="auto-row-icon"><StepIcon kind={steps[0]?.action_type ?? 'switch_scene'} size={18} /></div>
              <div className="auto-row-main">
                <div className="auto-row-title">
                  <span className="auto-row-name">{a.name}</span>
                  <span className="auto-badge">{plural(steps.length, 'step')}</span>
                  {a.hotkey && (
                    <span className={`auto-badge hotkey${refused ? ' off' : ''}`} data-testid="hotkey-badge">
                      <Keyboard size={11} />{displayHotkey(a.hotkey, IS_MAC)}{refused ? ' · not in force' : ''}
                    </span>
                  )}
                </div>
                <div className="auto-row-chain">{stepChain(steps)}</div>
                {refused && (
                  <div className="auto-row-note" role="status" data-testid="hotkey-not-in-force">
                    {displayHotkey(a.hotkey!, IS_MAC)} is not in force: {refused}
                  </div>
                )}
              </div>
              <div className="auto-row-actions">
                <Switch size="sm" checked={a.enabled} onChange={(v) => void toggle(a, v)} />
                <button type="button" className="auto-icon-btn" aria-label="Run" onClick={() => void run(a)}><Play size={15} /></button>
                <button type="button" className="auto-icon-btn" aria-label="Edit" onClick={() => open(a)}><Pencil size={15} /></button>
                <button type="button" className="auto-icon-btn danger" aria-label="Delete" onClick={() => void remove(a)}><Trash size={15} /></button>
              </div>
            </div>
          );
        })}
      </ListCard>
      {editor && (
        <AutomationEditor
          key={editor.key} editing={editor.editing} scenes={scenes} inputs={inputs} filters={filters}
          loadFilters={loadFilters} sceneItems={sceneItems} loadSceneItems={loadSceneItems}
          onCancel={() => setEditor(null)} onSave={save}
        />
      )}
    </div>
  );
}
