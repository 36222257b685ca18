import { errorOf, readRule } from '../../shared/fieldCheck';
import { FIELD_RULES } from '../../shared/fieldRules';
import { triggerTaken, type TriggerInUse } from '../../shared/chatTriggers';

export { triggerTaken, type TriggerInUse } from '../../shared/chatTriggers';

export interface ChatCommand {
  id: string;
  trigger: string;
  response: string;
  description: string;
  enabled: boolean;
  cooldown_seconds: number;
  user_cooldown_seconds: number;
  created_at: string;
  use_count: number;
  last_used: string | null;
}

export const DEFAULT_COOLDOWN = 5;
export const DEFAULT_USER_COOLDOWN = 30;

const GROUP_ORDER = ['Twitch', 'Games', 'Music'];

/** The built-in commands by group, with the triggers in use now (a watch trigger set to !tv lists !tv). */
export function builtInGroups(triggers: TriggerInUse[]): { group: string; rows: TriggerInUse[] }[] {
  const groups: { group: string; rows: TriggerInUse[] }[] = [];
  for (const t of triggers) {
    if (!t.group) continue;
    let g = groups.find((x) => x.group === t.group);
    if (!g) groups.push(g = { group: t.group, rows: [] });
    g.rows.push(t);
  }
  const rank = (group: string) => (GROUP_ORDER.includes(group) ? GROUP_ORDER.indexOf(group) : GROUP_ORDER.length);
  return groups.sort((a, b) => rank(a.group) - rank(b.group));
}

/**
 * The reason the trigger `typed` (with its "!") is refused for the command under `own`, or ''. The
 * trigger the command holds already passes as it is, as in the back end: a rule refuses a change.
 */
export function triggerRefusal(typed: string, triggers: TriggerInUse[], own: string): string {
  if (triggers.some((t) => t.source === own && t.trigger === typed)) return '';
  return errorOf(readRule(FIELD_RULES.commandTrigger, typed)) || triggerTaken(typed, triggers, own);
}

/** The trigger as stored: "!" in front only when it is not there yet. */
export function withBang(trigger: string): string {
  return trigger.startsWith('!') ? trigger : `!${trigger}`;
}

/** What the trigger field shows beside its fixed "!" mark. */
export function withoutBang(trigger: string): string {
  return trigger.startsWith('!') ? trigger.slice(1) : trigger;
}

/** Cooldowns in whole seconds, up to a day; a cleared field means none. */
export const COOLDOWN_RANGE = { ...FIELD_RULES.cooldownSeconds, empty: 0 };

function time(t: string | null | undefined): number {
  const ms = t ? Date.parse(t) : NaN;
  return Number.isNaN(ms) ? 0 : ms;
}

/** Most recently used first, then never-used ones, newest first. */
export function sortCommands(list: ChatCommand[]): ChatCommand[] {
  return [...list].sort((a, b) => {
    const au = !!a.last_used;
    const bu = !!b.last_used;
    if (au && bu) return time(b.last_used) - time(a.last_used);
    if (au !== bu) return au ? -1 : 1;
    return time(b.created_at) - time(a.created_at);
  });
}

export function commandStats(list: ChatCommand[]) {
  return {
    total: list.length,
    active: list.filter((c) => c.enabled).length,
    uses: list.reduce((sum, c) => sum + (Number(c.use_count) || 0), 0),
  };
}
