export type ChannelType = 'mic' | 'desktop' | 'other';

export const TYPE_COLORS: Record<ChannelType, string> = { mic: '#22c55e', desktop: '#8b5cf6', other: '#6b7280' };
export const SEGMENTS = 14;
export const FLOOR_DB = -60;

export function channelType(name: string): ChannelType {
  const n = name.toLowerCase();
  if (n.includes('mic')) return 'mic';
  if (n.includes('desktop') || n.includes('audio')) return 'desktop';
  return 'other';
}

export function channelLabel(name: string): string {
  return name.replace(/\s*\b(audio|input|output|capture)\b\s*/gi, ' ').replace(/\s+/g, ' ').trim();
}

/** The meter's reading for a linear level. The back end sends OBS's post-fader
 * peak, so the channel's gain is already in it and is not applied again. */
export function meterReading(level: number, muted: boolean): { dbValue: number; level: number } {
  const signal = muted ? 0 : level;
  let db = signal > 0.00001 ? 20 * Math.log10(signal) : FLOOR_DB;
  db = Math.min(0, Math.max(FLOOR_DB, db));
  return { dbValue: db, level: ((db - FLOOR_DB) / -FLOOR_DB) * 100 };
}

export function segmentLit(i: number, level: number): boolean {
  return level >= ((i + 1) / SEGMENTS) * 100 - 7;
}

export function segmentColor(i: number): string {
  if (i >= 12) return '#ef4444';
  if (i >= 10) return '#fbbf24';
  return '#22c55e';
}

export function dbBadge(dbValue: number | null, muted: boolean): { text: string; tone: 'red' | 'green' | 'plain' } {
  if (muted) return { text: 'MUTED', tone: 'plain' };
  if (dbValue === null) return { text: '--dB', tone: 'plain' };
  return { text: `${Math.round(dbValue)}dB`, tone: dbValue > -6 ? 'red' : dbValue > -20 ? 'green' : 'plain' };
}

/** Fader value from the pointer's distance below the strip's top. */
export function faderVolume(offsetFromTop: number, height: number): number {
  if (height <= 0) return 0;
  return Math.min(100, Math.max(0, Math.round((1 - offsetFromTop / height) * 100)));
}

export function volumeToGain(volume: number): number {
  return volume <= 0 ? -100 : Math.round(20 * Math.log10(volume / 100));
}

/** A typed gain: a decimal number, or null when the text is none. */
export function parseGain(text: string): number | null {
  const t = text.trim();
  if (!/^[+-]?(\d+\.?\d*|\.\d+)$/.test(t)) return null;
  return Number(t);
}

export interface VideoSettings { video_width: number; video_height: number; fps_numerator: number; fps_denominator: number }

export function frameRate(v: VideoSettings | null): number {
  if (!v || !v.fps_denominator) return 0;
  const fps = Math.round(v.fps_numerator / v.fps_denominator);
  return Number.isFinite(fps) ? fps : 0;
}

export function resolutionText(v: VideoSettings | null): string {
  return v ? `${v.video_width}x${v.video_height}` : '--';
}

export function recommendedBitrate(v: VideoSettings | null): string {
  if (!v) return '--';
  const h = v.video_height;
  const fps = frameRate(v);
  if (h >= 1080) return fps >= 60 ? '6000-8000 Kbps' : '4500-6000 Kbps';
  if (h >= 720) return fps >= 60 ? '4000-5000 Kbps' : '3000-4000 Kbps';
  return '2000-3000 Kbps';
}

/** The last part of a saved file's path, whichever separator the system uses. */
export function clipFileName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}

export function timecode(t: string | undefined | null): string {
  return (t ?? '').split('.')[0];
}

export function channelShown(type: ChannelType, name: string, filter: string | null, items: string[] | undefined): boolean {
  if (!filter || filter === 'All') return true;
  if (type !== 'other') return true;
  return !!items && items.includes(name);
}

export interface DiagEntry { timestamp: string; request_type: string; elapsed_ms: number; duration_ms: number }
export interface Diagnostics { total_requests: number; slow_requests: number; avg_request_ms: number; recent_activity: DiagEntry[] }

export function diagnosticsLines(d: Diagnostics): string[] {
  const lines = [
    `📊 [Freeze Diag] Total requests: ${d.total_requests}, slow (>200ms): ${d.slow_requests}, avg: ${Number(d.avg_request_ms ?? 0).toFixed(1)}ms`,
    '📊 [Freeze Diag] Recent activity:',
  ];
  for (const e of (d.recent_activity ?? []).slice(-15)) {
    lines.push(`  ${e.timestamp} ${String(e.request_type).padEnd(30)} ${e.elapsed_ms}ms${e.duration_ms > 200 ? ' ⚠️SLOW' : ''}`);
  }
  return lines;
}

/** OBS's refusal of a clip save in this window's words: 501 is OBS's "output not running". */
export function clipSaveFailure(error: string): { text: string; bufferStopped: boolean } {
  if (/OBS error \(501\)/.test(error)) {
    return { text: "OBS's replay buffer is not running, so there is no clip to save: start it, then press Local again", bufferStopped: true };
  }
  return { text: `Could not save the clip: ${error}`, bufferStopped: false };
}
