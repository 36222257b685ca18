import { Eye, Gem, Gift, Heart, MessageSquare, Monitor, SlidersHorizontal, Users, Volume2, Workflow, UserPlus } from 'lucide-react';
import type { LucideIcon } from 'lucide-react';

const EVENT_ICONS: Record<string, LucideIcon> = { subscribe: UserPlus, follow: Heart, cheer: Gem, raid: Users, redemption: Gift };
const ACTION_ICONS: Record<string, LucideIcon> = {
  toggle_filter: SlidersHorizontal, toggle_source: Eye, switch_scene: Monitor, send_chat: MessageSquare,
  run_automation: Workflow, play_sound: Volume2,
};

export function EventIcon({ kind, size = 16 }: { kind: string; size?: number }) {
  const Icon = EVENT_ICONS[kind] ?? UserPlus;
  return <Icon size={size} />;
}

export function ActionIcon({ kind, size = 14 }: { kind: string; size?: number }) {
  const Icon = ACTION_ICONS[kind] ?? SlidersHorizontal;
  return <Icon size={size} />;
}
