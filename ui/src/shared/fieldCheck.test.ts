import { describe, expect, it } from 'vitest';
import { readRequired, readWhole } from './fieldCheck';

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

describe('readRequired', () => {
  it.each([
    ['', { error: 'Enter a name' }],
    ['   ', { error: 'Enter a name' }],
    [' Alert ', { value: 'Alert' }],
  ])('%j', (text, read) => expect(readRequired(text, 'Enter a name')).toEqual(read));
});
