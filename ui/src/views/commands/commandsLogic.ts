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

export const BUILT_IN_COMMANDS: { group: string; rows: [trigger: string, description: string, who: 'Mod' | 'All'][] }[] = [
  { group: 'Twitch', rows: [['!poll', 'Create a Twitch Poll', 'Mod'], ['!predict', 'Create a Prediction', 'Mod']] },
  { group: 'Games', rows: [['!guess', 'Ruru Vudo guess', 'All'], ['!watch', 'Add YouTube to queue', 'All']] },
  {
    group: 'Music', rows: [
      ['!sr', 'Request a song', 'All'], ['!song', 'Show current song', 'All'], ['!skip', 'Skip current song', 'Mod'],
      ['!pause', 'Pause music (!play resumes)', 'Mod'], ['!queue', 'Show song queue', 'All'], ['!volume', 'Set music volume', 'Mod'],
    ],
  },
];

/** The trigger as stored: "!" in front only when it is not there yet. */
export function withBang(trigger: string): string {
  return trigger.startsWith('!') ? trigger : `!${trigger}`;
}

/** What the trigger field shows beside its fixed "!" mark. */
export function withoutBang(trigger: string): string {
  return trigger.startsWith('!') ? trigger.slice(1) : trigger;
}

/** Cooldowns in whole seconds, up to a day; a cleared field means none. */
export const COOLDOWN_RANGE = { min: 0, max: 86400, empty: 0 };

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
