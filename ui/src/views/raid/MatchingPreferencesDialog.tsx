import { useState } from 'react';
import { Settings2 } from 'lucide-react';
import { Switch } from '../../shell/controls';
import { Dialog } from '../../shared/Dialog';
import { DismissibleMessage } from '../../shared/DismissibleMessage';
import { useRaidStore } from '../../shell/raidStore';
import type { RaidMatchingPreferences } from '../../shell/raidStore';
import { PRIORITY_MODES, parsePatterns } from './raidLogic';
import { CheckedTextInput, WholeNumberInput, readAnyText } from '../../shared/CheckedField';

// A cleared field takes the default range's end; each end stays on its side of the other.
const VIEWERS_MOST = 1000000;
const minRange = (max: number) => ({ min: 0, max, empty: 0 });
const maxRange = (min: number) => ({ min, max: VIEWERS_MOST, empty: Math.max(min, 10000) });

type PatternKey = 'includedTagPatterns' | 'titleIncludePatterns' | 'excludedTagPatterns' | 'titleExcludePatterns';
const PATTERN_FIELDS: { key: PatternKey; label: string; placeholder: string }[] = [
  { key: 'includedTagPatterns', label: 'Include Tags', placeholder: 'chill, variety, cozy...' },
  { key: 'titleIncludePatterns', label: 'Include Titles', placeholder: 'chill stream, hangout...' },
  { key: 'excludedTagPatterns', label: 'Exclude Tags', placeholder: 'slots, poker, gambling...' },
  { key: 'titleExcludePatterns', label: 'Exclude Titles', placeholder: 'giveaway, sponsored...' },
];

export function MatchingPreferencesDialog({ onClose }: { onClose: () => void }) {
  const stored = useRaidStore((s) => s.matchingPreferences);
  // Edits build on the last record sent, so quick changes to two fields both land.
  const [draft, setDraft] = useState<RaidMatchingPreferences>(stored);
  const [texts, setTexts] = useState<Record<PatternKey, string>>(() => ({
    includedTagPatterns: stored.includedTagPatterns.join(', '),
    titleIncludePatterns: stored.titleIncludePatterns.join(', '),
    excludedTagPatterns: stored.excludedTagPatterns.join(', '),
    titleExcludePatterns: stored.titleExcludePatterns.join(', '),
  }));

  // The back end's reason for the last change it refused, until the next change.
  const [refusal, setRefusal] = useState<string | null>(null);
  const change = (patch: Partial<RaidMatchingPreferences>) => {
    // The selected target is the cards' to change, never this dialog's.
    const next = { ...draft, ...patch, selectedRaidTarget: useRaidStore.getState().matchingPreferences.selectedRaidTarget };
    setDraft(next);
    setRefusal(null);
    void useRaidStore.getState().saveMatchingPreferences(next).then(setRefusal);
  };

  return (
    <Dialog title="Matching Preferences" subtitle="Configure how raid candidates are selected" icon={<Settings2 size={18} />}
      onClose={onClose} className="raid-prefs" bodyClassName="raid-prefs-body">
      {refusal && <DismissibleMessage testId="prefs-refused" text={refusal} onDismiss={() => setRefusal(null)} />}
      <section>
        <h3 className="raid-prefs-heading">Quick Settings</h3>
        <div className="raid-prefs-switches">
          <Switch size="sm" label="Same Language Only" checked={draft.requireSameLanguage} onChange={(v) => change({ requireSameLanguage: v })} />
          <Switch size="sm" label="Auto-Raid on End" description="Kept with your preferences; no raid starts by itself" checked={draft.autoRaidOnEnd} onChange={(v) => change({ autoRaidOnEnd: v })} />
          <Switch size="sm" label="Auto-End Stream" checked={draft.autoEndStreamAfterRaid} onChange={(v) => change({ autoEndStreamAfterRaid: v })} />
        </div>
      </section>
      <section>
        <h3 className="raid-prefs-heading">Viewer Range</h3>
        <div className="raid-range">
          <WholeNumberInput label="Min" placeholder="Min" range={minRange(draft.viewerMax)} value={draft.viewerMin} commitOnLeave
            onChange={(n) => change({ viewerMin: n })} />
          <span className="raid-muted">to</span>
          <WholeNumberInput label="Max" placeholder="Max" range={maxRange(draft.viewerMin)} value={draft.viewerMax} commitOnLeave
            onChange={(n) => change({ viewerMax: n })} />
        </div>
      </section>
      <section>
        <h3 className="raid-prefs-heading">Priority Mode</h3>
        <div className="raid-modes">
          {PRIORITY_MODES.map((m) => (
            <button key={m.id} type="button" className={draft.priorityPreset === m.id ? 'raid-mode active' : 'raid-mode'}
              aria-pressed={draft.priorityPreset === m.id} onClick={() => change({ priorityPreset: m.id })}>
              {m.label}
            </button>
          ))}
        </div>
      </section>
      <section>
        <h3 className="raid-prefs-heading">Content Filters</h3>
        <div className="raid-patterns">
          {PATTERN_FIELDS.map((f) => (
            <label key={f.key} className="raid-pattern">
              <span className="input-label">{f.label}</span>
              <CheckedTextInput label={f.label} placeholder={f.placeholder} value={texts[f.key]} read={readAnyText} room="" commitOnLeave
                onChange={(text) => {
                  setTexts({ ...texts, [f.key]: text });
                  change({ [f.key]: parsePatterns(text) });
                }} />
            </label>
          ))}
        </div>
      </section>
    </Dialog>
  );
}
