import {
  Circle, Clapperboard, Eye, Lightbulb, MessageSquare, Monitor, Palette, Radio, SlidersHorizontal, Sun, Timer, VolumeX,
} from 'lucide-react';
import type { LucideIcon } from 'lucide-react';
import type { StepKind } from './automationsLogic';

export const STEP_ICONS: Record<StepKind, LucideIcon> = {
  switch_scene: Monitor,
  toggle_source: Eye,
  toggle_filter: SlidersHorizontal,
  toggle_recording: Circle,
  toggle_stream: Radio,
  toggle_mute: VolumeX,
  save_replay_buffer: Clapperboard,
  toggle_light: Lightbulb,
  set_light_color: Palette,
  set_light_brightness: Sun,
  send_chat: MessageSquare,
  wait: Timer,
};

export function StepIcon({ kind, size = 16 }: { kind: string; size?: number }) {
  const Icon = STEP_ICONS[kind as StepKind] ?? Monitor;
  return <Icon size={size} />;
}
