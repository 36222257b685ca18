/** "1 step", "2 steps": the count, the word and an "s" unless the count is 1. */
export function plural(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}
