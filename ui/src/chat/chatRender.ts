// Chat lines drawn as the chat overlay page draws them: each line once (by
// id), the newest `limit` kept, viewer text only ever as text, never markup.

export interface ChatLine {
  id: string;
  platform: string;
  username: string;
  message: string;
  color: string;
  timestamp: string;
}

export interface ChatLook {
  font_size?: number;
  message_max_width?: number;
}

export const POLL_START_MS = 500;
export const POLL_FAST_MS = 200;
export const POLL_STEP_MS = 100;
export const POLL_SLOWEST_MS = 1000;
export const KEPT_LINES = 200;

// The wait before the next poll: quick after new lines, slower by a step per quiet poll.
export function nextPollDelay(previous: number, brought: boolean): number {
  if (brought) return POLL_FAST_MS;
  return Math.min(previous + POLL_STEP_MS, POLL_SLOWEST_MS);
}

const COLOR = /^#[0-9a-fA-F]{6}$/;

// A viewer's colour reaches a style only as a plain #RRGGBB value.
export function isChatColor(color: unknown): color is string {
  return typeof color === 'string' && COLOR.test(color);
}

function lineElement(doc: Document, line: ChatLine, look: ChatLook): HTMLElement {
  const row = doc.createElement('div');
  row.className = `chat-line chat-${line.platform === 'youtube' ? 'youtube' : 'twitch'}`;
  row.dataset.id = line.id;
  row.style.fontSize = `${look.font_size || 14}px`;
  row.style.maxWidth = `${look.message_max_width || 300}px`;
  const name = doc.createElement('span');
  name.className = 'chat-name';
  name.textContent = line.username;
  if (isChatColor(line.color)) name.style.color = line.color;
  const text = doc.createElement('span');
  text.className = 'chat-text';
  text.textContent = line.message;
  row.append(name, doc.createTextNode(': '), text);
  return row;
}

// Ids are remembered past the lines kept: a poll answers up to the store's
// newest 500, and a line trimmed from view must not come back as new.
export const REMEMBERED_IDS = 1000;

// Appends the lines not shown yet; answers whether any were new.
export function appendChatLines(list: HTMLElement, lines: ChatLine[], look: ChatLook, seen: Set<string>): boolean {
  const fresh: ChatLine[] = [];
  for (const line of lines) {
    if (!line || typeof line.id !== 'string' || seen.has(line.id)) continue;
    seen.add(line.id);
    fresh.push(line);
  }
  const added = fresh.length > 0;
  // Only what stays is drawn.
  for (const line of fresh.slice(-KEPT_LINES)) list.append(lineElement(list.ownerDocument, line, look));
  while (list.childElementCount > KEPT_LINES) list.firstElementChild!.remove();
  for (const id of seen) {
    if (seen.size <= REMEMBERED_IDS) break;
    seen.delete(id);
  }
  if (added) list.scrollTop = list.scrollHeight;
  return added;
}
