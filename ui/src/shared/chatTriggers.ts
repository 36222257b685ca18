import { useEffect, useState } from 'react';
import { invoke } from '../shell/bridge';
import { readRule } from './fieldCheck';
import type { FieldRead, FieldRule } from './fieldCheck';
import { FIELD_TEXTS } from './fieldRules';

/** A trigger something in the app answers in chat now (get_chat_triggers); a custom command's has no group. */
export interface TriggerInUse {
  trigger: string;
  owner: string;
  description: string;
  group: string;
  moderators: boolean;
  source: string;
  also: string[];
  /** Set when another source holds this trigger too (both stored so before the rule): why, as the back end words it. */
  taken?: string;
}

/** Why the trigger `source` holds is taken too (two records stored it before the rule), or ''. */
export function takenBy(triggers: TriggerInUse[], source: string): string {
  return triggers.find((t) => t.source === source && t.taken)?.taken ?? '';
}

/** The refusal when something other than `own` answers the trigger already, as the back end words it. */
export function triggerTaken(trigger: string, triggers: TriggerInUse[], own: string): string {
  const wanted = trigger.toLowerCase();
  const owner = triggers.find((t) => t.source !== own && [t.trigger, ...t.also].some((w) => w.toLowerCase() === wanted));
  return owner ? FIELD_TEXTS.triggerTaken.replace('{trigger}', trigger).replace('{owner}', owner.owner) : '';
}

/** A trigger field's reading: the rule's, then that nothing else answers it already. */
export function readFreeTrigger(rule: FieldRule, triggers: TriggerInUse[], own: string) {
  return (text: string): FieldRead<string> => {
    const read = readRule(rule, text);
    if (!('value' in read)) return read;
    const taken = triggerTaken(read.value, triggers, own);
    return taken ? { error: taken } : read;
  };
}

/** The triggers in use, read while `when` holds (a settings panel open) and again whenever `again` changes. */
export function useChatTriggers(when: boolean, again?: unknown): TriggerInUse[] {
  const [triggers, setTriggers] = useState<TriggerInUse[]>([]);
  useEffect(() => {
    if (!when) return;
    let alive = true;
    invoke<TriggerInUse[]>('get_chat_triggers', {})
      .then((list) => { if (alive) setTriggers(Array.isArray(list) ? list : []); })
      .catch((err) => console.error('Failed to load the chat triggers:', err));
    return () => { alive = false; };
  }, [when, again]);
  return triggers;
}
