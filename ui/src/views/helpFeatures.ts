export interface Feature { name: string; category: string; description: string }

export const FEATURES: Feature[] = [
  { name: 'Dashboard', category: 'Main', description: 'View stream stats, viewers, duration, and quick scene switching at a glance.' },
  { name: 'OBS Studio', category: 'Streaming', description: 'Control OBS scenes, sources, streaming, recording, and audio levels.' },
  { name: 'Voice Control', category: 'Streaming', description: 'Control your stream with voice commands. Say "Switch to Gaming" or "Start Recording".' },
  { name: 'Channel Points', category: 'Twitch', description: 'Manage Twitch channel point rewards and automate redemption actions.' },
  { name: 'Chat', category: 'Twitch', description: 'View and manage Twitch and YouTube chat messages in one unified feed.' },
  { name: 'Chat Commands', category: 'Twitch', description: 'Create custom chat commands like !sr, !uptime, and auto-responses.' },
  { name: 'Smart Raid', category: 'Twitch', description: 'Find raid targets based on category, viewers, and language preferences.' },
  { name: 'Watch Together', category: 'Media', description: 'Watch YouTube videos with chat using Push-to-Talk to auto-pause video.' },
  { name: 'Music Queue', category: 'Media', description: 'Let viewers request songs with !sr command. Integrates with YouTube.' },
  { name: 'Timers', category: 'Media', description: 'Create countdown and stopwatch timers for breaks, giveaways, and events.' },
  { name: 'Timeline', category: 'Media', description: 'View a timeline of your stream events, raids, follows, and subs.' },
  { name: 'Games', category: 'Interactive', description: 'Interactive chat games like Ruru Vudo to engage your community.' },
  { name: 'Task List', category: 'Interactive', description: 'Track stream goals and to-dos. Share progress with chat.' },
  { name: 'Mouse Tracker', category: 'Tools', description: 'Show on-screen mouse clicks and movements for tutorials.' },
  { name: 'Smart Lights', category: 'Tools', description: 'Control Philips Hue lights. Change colors based on stream events.' },
];

export const CATEGORY_ORDER = ['Main', 'Streaming', 'Twitch', 'Media', 'Interactive', 'Tools'];

export interface FeatureGroup { category: string; features: Feature[] }

/** Matching features grouped in category order; groups without a match are left out. */
export function searchFeatures(query: string): FeatureGroup[] {
  const q = query.toLowerCase();
  const matches = FEATURES.filter((f) =>
    [f.name, f.description, f.category].some((t) => t.toLowerCase().includes(q)),
  );
  return CATEGORY_ORDER.map((category) => ({
    category,
    features: matches.filter((f) => f.category === category),
  })).filter((g) => g.features.length > 0);
}
