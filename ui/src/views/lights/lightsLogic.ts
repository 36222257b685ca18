export interface HueBridge { id: string; ip: string; name: string }
export interface HueLight { id: string; name: string; on: boolean; brightness: number }
export interface HueRoom { id: string; name: string; light_ids: string[]; on: boolean; brightness: number }
export interface HueScene { id: string; name: string; group?: string | null }

export const QUICK_SCENES = 8;
export const SCENE_COLORS = ['#8b5cf6', '#06b6d4', '#fbbf24', '#ef4444'];
export const DIM_DELAY_MS = 200;

import { plural } from '../../shared/plural';

export { plural };

export function roomLightCount(room: HueRoom, lights: HueLight[]): number {
  const ids = new Set(room.light_ids ?? []);
  return lights.filter((l) => ids.has(l.id)).length;
}

export function foundText(n: number): string {
  return `Found ${plural(n, 'bridge')}:`;
}

/** One pending send per key; a new value for the key replaces the pending one. */
export class Debouncer {
  private timers = new Map<string, ReturnType<typeof setTimeout>>();
  constructor(private delayMs: number) {}

  schedule(key: string, send: () => void): void {
    const t = this.timers.get(key);
    if (t !== undefined) clearTimeout(t);
    this.timers.set(key, setTimeout(() => { this.timers.delete(key); send(); }, this.delayMs));
  }

  cancelAll(): void {
    for (const t of this.timers.values()) clearTimeout(t);
    this.timers.clear();
  }
}
