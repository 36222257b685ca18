// The window reads every case of the shared table (tests/data/field-rules.json) as the back end does
// (tests/rules/rules_test.cpp reads the same file).
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { FIELD_RULES } from './fieldRules';
import type { FieldRuleKey } from './fieldCheck';
import { readRule } from './fieldCheck';

type Case = { rule: FieldRuleKey; text?: string; number?: number; kept?: string; refused?: string };
const cases: Case[] = JSON.parse(readFileSync(new URL('../../../tests/data/field-rules.json', import.meta.url), 'utf8'));

describe('the back end\'s rules read in the window', () => {
  it.each(cases.map((c) => [JSON.stringify(c), c] as const))('%s', (_, c) => {
    const rule = FIELD_RULES[c.rule];
    expect(rule).toBeDefined();
    const read = readRule(rule, c.number !== undefined ? String(c.number) : c.text ?? '');
    expect(read).toEqual(c.kept !== undefined ? { value: c.kept } : { error: c.refused });
  });
});
