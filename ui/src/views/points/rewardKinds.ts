// The channel-point reward kinds: the colour filter chips of the Channel Points
// view and the kind choice of the New Reward wizard. Twitch keeps no kind, so a
// reward's kind is known only by its background colour.
import type { LucideIcon } from 'lucide-react';
import { Bot, Clapperboard, Gamepad2, Home, Megaphone, MonitorPlay, Volume2, Workflow } from 'lucide-react';

export type RewardKindId =
  | 'definition' | 'tts' | 'meme' | 'smarthome' | 'games' | 'interruption' | 'ai' | 'automation';

export interface RewardKind {
  id: RewardKindId;
  label: string;
  color: string;
  description: string;
  icon: LucideIcon;
  comingSoon?: boolean;
}

export const REWARD_KINDS: readonly RewardKind[] = [
  { id: 'definition', label: 'Announcement', color: '#9146FF', icon: Megaphone,
    description: 'A no-action reward — great for on-camera moments, shoutouts, or anything you handle manually' },
  { id: 'tts', label: 'Text-to-Speech', color: '#0EA5E9', icon: Volume2,
    description: "Viewers' messages are read aloud with voice synthesis" },
  { id: 'meme', label: 'Media Player', color: '#FF69B4', icon: Clapperboard, comingSoon: true,
    description: 'Play videos, sound clips, or visual memes on stream' },
  { id: 'smarthome', label: 'Smart Home', color: '#00C7A7', icon: Home,
    description: 'Control lights, switches, and connected devices' },
  { id: 'games', label: 'Game Actions', color: '#10B981', icon: Gamepad2,
    description: 'Special actions for Chess and Ruru Vudo games' },
  { id: 'interruption', label: 'Stream Control', color: '#FF4500', icon: MonitorPlay,
    description: 'Switch scenes, toggle filters, show/hide sources, or trigger OBS effects' },
  { id: 'ai', label: 'AI Features', color: '#8B5CF6', icon: Bot, comingSoon: true,
    description: 'AI-powered interactions and generative effects' },
  { id: 'automation', label: 'Automation', color: '#ec4899', icon: Workflow,
    description: 'Trigger a pre-configured automation workflow' },
];

export function sameColor(a: string | null | undefined, b: string | null | undefined): boolean {
  return !!a && !!b && a.toLowerCase() === b.toLowerCase();
}

export function kindById(id: RewardKindId): RewardKind {
  return REWARD_KINDS.find((k) => k.id === id)!;
}

export function kindOfColor(color: string | null | undefined): RewardKind | undefined {
  return REWARD_KINDS.find((k) => sameColor(k.color, color));
}
