import { describe, expect, it } from 'vitest';
import { readChatCommand, readColour, readField, readName, readRequired, readRule, readStoredRule, readWhole, trimmed } from './fieldCheck';
import { FIELD_RULES } from './fieldRules';

describe('readWhole', () => {
  const range = { min: 1, max: 10 };
  const refused = { error: 'Enter a whole number from 1 to 10' };
  it.each([
    ['1', { value: 1 }],
    [' 10 ', { value: 10 }],
    ['0', refused],
    ['11', refused],
    ['-5', refused],
    ['abc', refused],
    ['1e3', refused],
    ['1.5', refused],
    ['3x', refused],
    ['', refused],
  ])('%j', (text, read) => expect(readWhole(text, range)).toEqual(read));

  it('takes negative numbers only where the range does', () => {
    expect(readWhole('-5', { min: -10, max: 10 })).toEqual({ value: -5 });
  });

  it('an empty field stands for the given value, but a bad one is still refused', () => {
    const withEmpty = { min: 1, max: 10, empty: 6 };
    expect(readWhole('  ', withEmpty)).toEqual({ value: 6 });
    expect(readWhole('0', withEmpty)).toEqual({ error: 'Enter a whole number from 1 to 10' });
  });
});

describe('readWhole with decimals', () => {
  const range = { min: 0.1, max: 60, decimal: true };
  it.each([
    ['1.5', { value: 1.5 }],
    ['2', { value: 2 }],
    ['0.05', { error: 'Enter a number from 0.1 to 60' }],
    ['1.', { error: 'Enter a number from 0.1 to 60' }],
    ['abc', { error: 'Enter a number from 0.1 to 60' }],
  ])('%j', (text, read) => expect(readWhole(text, range)).toEqual(read));
});

describe('readWhole for a count written with thousands', () => {
  const range = { min: 1, max: 2147483647, grouped: true };
  const refused = { error: 'Enter a whole number from 1 to 2,147,483,647' };
  it.each([
    ['2,500', { value: 2500 }],
    ['1,000,000', { value: 1000000 }],
    ['2500', { value: 2500 }],
    ['', refused],
    ['0', refused],
    ['1oo0', refused],
    ['2,50', refused],
    ['2.500', refused],
    ['1e3', refused],
    ['0x10', refused],
    ['2147483648', refused],
  ])('%j', (text, read) => expect(readWhole(text, range)).toEqual(read));
});

describe('readRequired', () => {
  it.each([
    ['', { error: 'Enter a name' }],
    ['   ', { error: 'Enter a name' }],
    [' Alert ', { value: 'Alert' }],
  ])('%j', (text, read) => expect(readRequired(text, 'Enter a name')).toEqual(read));
});

describe('readName', () => {
  it.each([
    ['  Intro  ', { value: 'Intro' }],
    ['x'.repeat(40), { value: 'x'.repeat(40) }],
    ['x'.repeat(41), { error: 'Up to 40 characters, this has 41' }],
    // An emoji is one character, as a person counts.
    ['😀'.repeat(40), { value: '😀'.repeat(40) }],
    ['👍🏽'.repeat(40), { value: '👍🏽'.repeat(40) }],
    ['👨‍👩‍👧'.repeat(40), { value: '👨‍👩‍👧'.repeat(40) }],
    ['🇫🇷'.repeat(40), { value: '🇫🇷'.repeat(40) }],
    ['e\u0301'.repeat(40), { value: 'e\u0301'.repeat(40) }],
    ['👍🏽'.repeat(41), { error: 'Up to 40 characters, this has 41' }],
    ['', { value: '' }],
  ])('%j', (text, read) => expect(readName(text, 40)).toEqual(read));

  it('a blank one is refused only where a name is needed', () => {
    expect(readName('   ', 40, 'Enter a name')).toEqual({ error: 'Enter a name' });
  });
});

describe('readChatCommand', () => {
  const refused = { error: 'Enter one word starting with !, such as !move' };
  it.each([
    ['!move', { value: '!move' }],
    [' !déplacer ', { value: '!déplacer' }],
    ['!sr_2', { value: '!sr_2' }],
    ['move', refused],
    ['!', refused],
    ['!move it', refused],
    ['move it 😀', refused],
    ['!😀', refused],
    ['', refused],
    [`!${'x'.repeat(25)}`, refused],
  ])('%j', (text, read) => expect(readChatCommand(text, '!move')).toEqual(read));
});

describe('readColour', () => {
  const refused = { error: 'Enter a colour as #rrggbb, such as #f0d9b5' };
  it.each([
    ['#F0D9B5', { value: '#f0d9b5' }],
    ['#f0d9b5', { value: '#f0d9b5' }],
    ['zzz 😀', refused],
    ['#fff', refused],
    ['f0d9b5', refused],
    ['#f0d9b5ff', refused],
  ])('%j', (text, read) => expect(readColour(text)).toEqual(read));
});

describe('readStoredRule', () => {
  const stored = 'x'.repeat(300);
  it('lets the stored value through unchanged, its refusal a note', () => {
    expect(readStoredRule(FIELD_RULES.hookName, stored, stored)).toEqual({ value: stored, note: 'Up to 40 characters, this has 300' });
    expect(readStoredRule(FIELD_RULES.hookName, ` ${stored} `, stored)).toEqual({ value: stored, note: 'Up to 40 characters, this has 300' });
  });
  it('still refuses a change', () => {
    expect(readStoredRule(FIELD_RULES.hookName, `${stored}y`, stored)).toEqual({ error: 'Up to 40 characters, this has 301' });
    expect(readStoredRule(FIELD_RULES.hookName, '', stored)).toEqual({ error: 'Enter a name for the hook' });
  });
  it('reads a value its rule takes as readRule does', () => {
    expect(readStoredRule(FIELD_RULES.hookName, ' Raid ', 'Raid')).toEqual({ value: 'Raid' });
  });
});

describe('trimmed', () => {
  // A pattern trimming the end tries every start inside a run of spaces: a pasted run of
  // 300,000 would hold the window for a minute at each key.
  it('reads a long run of white space inside a text in one pass', () => {
    const inside = ' '.repeat(300_000);
    expect(trimmed(`\u0085 x${inside}x \ufeff`)).toBe(`x${inside}x`);
  });
  it.each([
    ['\u0085Raid\u0085', 'Raid'],
    ['\u3000 \ufeff', ''],
    ['a\u200bb', 'a\u200bb'],
    ['\ud83d\ude00 ', '\ud83d\ude00'],
    [' \ud800', '\ud800'],
  ])('%j', (text, kept) => expect(trimmed(text)).toBe(kept));
});

describe('readField', () => {
  // A field shows what its record holds until typed in; only a valid value replaces it.
  const read = (t: string) => readRule(FIELD_RULES.hookName, t);
  const stored = 'x'.repeat(300);
  it.each([
    [null, stored, { value: stored, note: 'Up to 40 characters, this has 300' }],
    [` ${stored}`, stored, { value: stored, note: 'Up to 40 characters, this has 300' }],
    [`${stored}y`, stored, { error: 'Up to 40 characters, this has 301' }],
    ['Raid', stored, { value: 'Raid' }],
    // A new record starts blank: blank is still refused.
    [null, '', { error: 'Enter a name for the hook' }],
    [null, ' ', { error: 'Enter a name for the hook' }],
    // One an older version kept (a zero-width space) passes, as the back end lets it.
    [null, '\u200b', { value: '\u200b', note: 'Enter a name for the hook' }],
  ])('%j over %j', (draft, value, shown) => expect(readField(read, draft, value)).toEqual(shown));
});
