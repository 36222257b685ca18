/** Whole seconds as H:MM:SS; hours are neither padded nor capped at 24. */
export function formatUptime(totalSeconds: number): string {
  const s = Math.max(0, Math.floor(totalSeconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = s % 60;
  return `${h}:${String(m).padStart(2, '0')}:${String(sec).padStart(2, '0')}`;
}

export const NO_UPTIME = '--:--:--';

/** Comma-separated tags, trimmed, empty pieces dropped. */
export function splitTags(text: string): string[] {
  return text.split(',').map((t) => t.trim()).filter((t) => t.length > 0);
}

export interface ChannelUpdate {
  title: string | null;
  gameId: string | null;
  tags: string[] | null;
}

/**
 * What "Save" sends. Null leaves a field unchanged; a tags field the user emptied
 * while the channel had tags sends an empty list, so tags can be cleared.
 */
export function buildChannelUpdate(
  titleField: string,
  selectedCategoryId: string | null,
  tagsField: string,
  currentTags: string[],
): ChannelUpdate {
  const tags = splitTags(tagsField);
  return {
    title: titleField ? titleField : null,
    gameId: selectedCategoryId ? selectedCategoryId : null,
    tags: tags.length > 0 ? tags : currentTags.length > 0 ? [] : null,
  };
}

export const MIN_CATEGORY_QUERY = 2;
export const shouldSearchCategories = (query: string) => query.length >= MIN_CATEGORY_QUERY;

/** As many equal columns as scenes, at most 4. */
export const sceneGridColumns = (sceneCount: number) => Math.max(1, Math.min(sceneCount, 4));
