import { useEffect, useRef, useState } from 'react';
import { ArrowRight, Pencil, Plus, Trash, Webhook } from 'lucide-react';
import { invoke } from '../../shell/bridge';
import { Button, Switch } from '../../shell/controls';
import { plural } from '../../shared/plural';
import { automationsOf } from '../automations/automationsLogic';
import type { Automation } from '../automations/automationsLogic';
import { useObsLists } from '../automations/obsLists';
import { ListCard, ListHead, useStoredList } from '../automations/storedList';
import { HookEditor } from './HookEditor';
import { actionLabel, eventLabel, hookDetail, hooksOf } from './hooksLogic';
import type { EventHook } from './hooksLogic';
import { ActionIcon, EventIcon } from './hookIcons';
import '../automations/automations.css';
import './events.css';

export const TESTED_MS = 1000;

export function EventHooksView() {
  const { list: hooks, setList: setHooks, loading, error, setError, fail, change } = useStoredList('get_event_hooks', hooksOf, 'event hooks');
  const [testing, setTesting] = useState<string | null>(null);
  const [automations, setAutomations] = useState<Automation[]>([]);
  const { connected, scenes, inputs } = useObsLists();
  const [editor, setEditor] = useState<{ editing: EventHook | null; key: number } | null>(null);
  const testTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    let alive = true;
    invoke('get_automations', {}).then(
      (a) => { if (alive) setAutomations(automationsOf(a)); },
      (err) => console.error('Failed to load automations:', err));
    return () => {
      alive = false;
      if (testTimer.current) clearTimeout(testTimer.current);
    };
  }, []);

  const save = async (hook: EventHook): Promise<string | null> => {
    try {
      setHooks(hooksOf(await invoke('save_event_hook', { hook })));
    } catch (err) {
      console.error('Failed to save event hook:', err);
      return fail(err);
    }
    setEditor(null);
    return null;
  };

  const test = async (h: EventHook) => {
    if (testTimer.current) clearTimeout(testTimer.current);
    setTesting(h.id);
    setError(null);
    try {
      await invoke('test_event_hook', { hookId: h.id });
      testTimer.current = setTimeout(() => setTesting(null), TESTED_MS);
    } catch (err) {
      console.error('Failed to test event hook:', err);
      fail(err, 'Test failed: ');
      setTesting(null);
    }
  };

  const open = (editing: EventHook | null) => setEditor({ editing, key: Date.now() });

  return (
    <div className="hooks-view animate-fade-in">
      <ListHead
        icon={<Webhook size={22} />} title="Event Hooks" line="Automate OBS actions when Twitch events occur"
        action={<Button icon={<Plus size={16} />} onClick={() => open(null)}>Add Hook</Button>}
        warning={connected ? null : 'Connect to OBS to configure filter and scene actions'} error={error}
      />
      <ListCard
        testId="hooks" title="Configured Hooks" count={plural(hooks.length, 'hook')} loading={loading} loadingText="Loading hooks..."
        empty={hooks.length === 0 ? {
          icon: <Webhook size={36} />, title: 'No event hooks configured', line: 'Create a hook to trigger OBS actions from Twitch events',
          action: <Button variant="secondary" onClick={() => open(null)}>Create Your First Hook</Button>,
        } : null}
      >
        {hooks.map((h) => {
          const tested = testing === h.id;
          return (
            <div key={h.id} className={`auto-row${h.enabled ? '' : ' disabled'}`} data-hook={h.id}>
              <div className="auto-row-icon"><EventIcon kind={h.event_type} size={18} /></div>
              <div className="auto-row-main">
                <div className="auto-row-title"><span className="auto-row-name">{h.name}</span></div>
                <div className="hook-row-line">
                  <span>{eventLabel(h.event_type)}</span>
                  <ArrowRight size={12} />
                  <ActionIcon kind={h.action_type} size={12} />
                  <span>{actionLabel(h.action_type)}</span>
                  {hookDetail(h) && <span>{hookDetail(h)}</span>}
                </div>
              </div>
              <div className="auto-row-actions">
                <Switch size="sm" checked={h.enabled} onChange={(v) => void change('toggle event hook', 'toggle_event_hook', { hookId: h.id, enabled: v })} />
                <Button size="sm" variant={tested ? 'success' : 'secondary'} className={tested ? 'hook-test tested' : 'hook-test'}
                  disabled={tested} onClick={() => void test(h)}>{tested ? 'Tested!' : 'Test'}</Button>
                <button type="button" className="auto-icon-btn" aria-label="Edit" onClick={() => open(h)}><Pencil size={15} /></button>
                <button type="button" className="auto-icon-btn danger" aria-label="Delete"
                  onClick={() => void change('delete event hook', 'delete_event_hook', { hookId: h.id })}><Trash size={15} /></button>
              </div>
            </div>
          );
        })}
      </ListCard>
      {editor && (
        <HookEditor
          key={editor.key} editing={editor.editing} connected={connected} scenes={scenes} inputs={inputs}
          automations={automations} onCancel={() => setEditor(null)} onSave={save}
        />
      )}
    </div>
  );
}
