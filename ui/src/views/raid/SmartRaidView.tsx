import { useEffect, useState } from 'react';
import type { MouseEvent } from 'react';
import { Crosshair, ExternalLink, EyeOff, RefreshCw, Settings2, Star, Users, Zap } from 'lucide-react';
import { invoke } from '../../shell/bridge';
import { Button, Switch } from '../../shell/controls';
import { raidNow, useRaidStore } from '../../shell/raidStore';
import { useTwitchConnected } from '../../shell/twitchStatus';
import { ConnectionNotice } from '../../shared/ConnectionNotice';
import type { RaidCandidate, RaidRecord, RaidStreamerEntry } from '../../shell/raidStore';
import { Avatar } from './Avatar';
import { MatchingPreferencesDialog } from './MatchingPreferencesDialog';
import {
  CANDIDATES_RELOAD_MS, CHIPS, HISTORY_SHOWN, REASON_COLORS, STATUS_RELOAD_MS, TAGS_SHOWN, ageText, channelAddress,
  chipLabel, cleanText, countdownLeft, passesChip, reasonLabel, thousands, uptimeText,
} from './raidLogic';
import type { Chip } from './raidLogic';
import { TWITCH_TINT, ViewHeader } from '../../shared/ViewHeader';
import './raid.css';
import { CardHeaderRow } from '../../shared/CardHeaderRow';

type Tab = 'live' | 'starred' | 'excluded';
type Direction = 'outgoing' | 'incoming';

export const AUTO_RAID_TOOLTIP =
  "Checks your stream's uptime every 5 minutes and switches Auto-Raid off at 47.5 hours, before Twitch's 48-hour restart. It starts no raid by itself: raid from the list.";

function openChannel(login: string) {
  const url = channelAddress(login);
  if (!url) return;
  invoke('plugin:opener|open_url', { url }).catch((err) => console.error('Failed to open channel:', err));
}

function stop(e: MouseEvent) {
  e.stopPropagation();
}

function CandidateCard({ c, now, badge, selected, starred, raidingThis, raidBusy }: {
  c: RaidCandidate; now: number; badge: string | null; selected: boolean; starred: boolean;
  raidingThis: boolean; raidBusy: boolean;
}) {
  const [allTags, setAllTags] = useState(false);
  const store = useRaidStore.getState;
  const tags = (c.tags ?? []).map(cleanText).filter(Boolean);
  const shownTags = allTags ? tags : tags.slice(0, TAGS_SHOWN);
  const uptime = c.startedAt ? uptimeText(c.startedAt, now) : null;
  const address = channelAddress(c.login);

  const toggleSelected = () => {
    const prefs = store().matchingPreferences;
    void store().saveMatchingPreferences({ ...prefs, selectedRaidTarget: selected ? null : c.userId });
  };

  return (
    <div className={selected ? 'raid-card selected' : 'raid-card'} data-candidate={c.userId} onClick={toggleSelected}>
      {badge && <span className={selected ? 'raid-badge target' : 'raid-badge auto'}>{badge}</span>}
      <div className="raid-card-actions">
        <button
          type="button" className={starred ? 'raid-icon-btn starred' : 'raid-icon-btn'} data-testid="star"
          title={starred ? 'Remove from favorites' : 'Add to favorites'} aria-label={starred ? 'Remove from favorites' : 'Add to favorites'}
          onClick={(e) => { stop(e); void (starred ? store().unstarStreamer(c.userId) : store().starStreamer(c)); }}
        >
          <Star size={14} fill={starred ? 'currentColor' : 'none'} />
        </button>
        <button type="button" className="raid-link-btn" disabled={!address} onClick={(e) => { stop(e); openChannel(c.login); }}>
          <ExternalLink size={12} />View channel
        </button>
        <button type="button" className="raid-link-btn" onClick={(e) => { stop(e); void store().excludeStreamer(c); }}>
          <EyeOff size={12} />Hide
        </button>
      </div>
      <div className="raid-card-top">
        <Avatar url={c.profileImageUrl} name={c.displayName} background="#333" color="#888" />
        <div className="raid-card-who">
          <div className="raid-name">{c.displayName}</div>
          <div className="raid-reason">
            <span style={{ color: REASON_COLORS[c.reason] ?? 'var(--color-text-secondary)' }}>{reasonLabel(c.reason)}</span>
            {c.raidedYouCount > 0 && <span className="raid-muted">{` · ${c.raidedYouCount}x raider`}</span>}
          </div>
        </div>
      </div>
      <div className="raid-stats">
        <span className="raid-stat"><Users size={12} />{thousands(c.viewerCount)}</span>
        {uptime && <span className="raid-stat raid-uptime">{uptime}</span>}
      </div>
      <div className="raid-title">{cleanText(c.streamTitle)}</div>
      <div className="raid-game">{c.gameName || 'Just Chatting'}</div>
      {tags.length > 0 && (
        <div className="raid-tags">
          {shownTags.map((t, i) => <span key={`${t}-${i}`} className="raid-tag">{t}</span>)}
          {tags.length > TAGS_SHOWN && (
            <button type="button" className="raid-more" onClick={(e) => { stop(e); setAllTags(!allTags); }}>
              {allTags ? 'Show less' : `+${tags.length - TAGS_SHOWN} more`}
            </button>
          )}
        </div>
      )}
      <Button
        className="raid-now" size="sm" icon={<Zap size={14} />} disabled={raidBusy && !raidingThis}
        onClick={(e) => { stop(e); if (!raidBusy) void raidNow(c); }}
      >
        {raidingThis ? 'Raiding...' : 'Raid Now'}
      </Button>
    </div>
  );
}

function StreamerRow({ e, action, onAction }: { e: RaidStreamerEntry; action: string; onAction: () => void }) {
  return (
    <div className="raid-row" data-streamer={e.userId}>
      <Avatar url={e.profileImageUrl} name={e.displayName} background="#333" color="#888" size={36} />
      <div className="raid-row-who">
        <div className="raid-name">{e.displayName}</div>
        <div className="raid-muted">@{e.login}</div>
      </div>
      <Button size="sm" variant="secondary" onClick={onAction}>{action}</Button>
    </div>
  );
}

function HistoryRow({ r, now }: { r: RaidRecord; now: number }) {
  const out = r.raidType === 'outgoing';
  return (
    <div className="raid-row" data-record={r.id}>
      <Avatar url={r.profileImageUrl} name={r.displayName} background="#8b5cf6" color="#fff" size={36} />
      <div className="raid-row-who">
        <div className="raid-name">{out ? 'Raided' : 'Raid from'} {r.displayName}</div>
        <div className="raid-muted">{`${thousands(r.viewerCount)} viewers • ${ageText(r.timestamp, now)}`}</div>
      </div>
      <span className={out ? 'raid-dir out' : 'raid-dir in'}>{out ? '→ Out' : '← In'}</span>
    </div>
  );
}

// What the candidates' load answers while nobody is signed in: the notice says it better.
const isSignInRefusal = (error: string) => error === 'Not authenticated' || error === 'No user ID';

function Empty({ title, line }: { title: string; line: string }) {
  return (
    <div className="raid-empty">
      <div className="raid-empty-title">{title}</div>
      <div className="raid-muted">{line}</div>
    </div>
  );
}

export function SmartRaidView() {
  const s = useRaidStore();
  const [tab, setTab] = useState<Tab>('live');
  const [chip, setChip] = useState<Chip>('all');
  const [direction, setDirection] = useState<Direction>('outgoing');
  const [prefsOpen, setPrefsOpen] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  const twitch = useTwitchConnected();

  useEffect(() => {
    const st = useRaidStore.getState();
    const { autoRaidConfig: config, autoRaidStatus: status } = st;
    const resume = config.enabled && status !== null && !status.isRunning && status.enabled;
    void st.loadCandidates();
    void st.loadHistory();
    void st.loadAutoRaidConfig();
    void st.loadAutoRaidStatus();
    void st.loadRaidPreferences();
    void st.loadMatchingPreferences();
    if (resume) void st.startAutoRaidScheduler();
  }, []);

  useEffect(() => {
    if (tab !== 'live') return;
    const t = setInterval(() => void useRaidStore.getState().loadCandidates(), CANDIDATES_RELOAD_MS);
    return () => clearInterval(t);
  }, [tab]);

  const running = !!s.autoRaidStatus?.isRunning;
  useEffect(() => {
    if (!running) return;
    const t = setInterval(() => void useRaidStore.getState().loadAutoRaidStatus(), STATUS_RELOAD_MS);
    return () => clearInterval(t);
  }, [running]);

  // The countdown is derived from the start time the store keeps, so it survives leaving the view.
  const left = countdownLeft(s.raidStartedAt, now);
  useEffect(() => {
    if (s.raidStartedAt === null) return;
    const tick = () => {
      const t = Date.now();
      setNow(t);
      const l = countdownLeft(useRaidStore.getState().raidStartedAt, t);
      if (l !== null && l < 1) useRaidStore.getState().clearRaidingState();
    };
    tick();
    const id = setInterval(tick, 1000);
    return () => clearInterval(id);
  }, [s.raidStartedAt]);

  // Ages and uptimes move on between visits; a minute is fine enough for them.
  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), 60000);
    return () => clearInterval(id);
  }, []);

  const selectedTarget = s.matchingPreferences.selectedRaidTarget;
  useEffect(() => {
    if (!selectedTarget || s.candidates.length === 0) return;
    if (s.candidates.some((c) => c.userId === selectedTarget)) return;
    const st = useRaidStore.getState();
    void st.saveMatchingPreferences({ ...st.matchingPreferences, selectedRaidTarget: null });
  }, [s.candidates, selectedTarget]);

  const switchAutoRaid = async (on: boolean) => {
    const st = useRaidStore.getState();
    const saved = await st.saveAutoRaidConfig({ ...st.autoRaidConfig, enabled: on });
    if (!saved) return;
    await (on ? st.startAutoRaidScheduler() : st.stopAutoRaidScheduler());
  };

  const cancel = async () => {
    if (await useRaidStore.getState().cancelRaid()) useRaidStore.setState({ error: null });
  };

  const starredIds = new Set(s.raidPreferences.starred.map((e) => e.userId));
  const shown = s.candidates.filter((c) => passesChip(c, chip));
  const counts = Object.fromEntries(CHIPS.map(({ id }) => [id, s.candidates.filter((c) => passesChip(c, id)).length]));
  const uptime = s.autoRaidStatus?.streamUptimeHours;
  const records = s.history[direction] ?? [];
  const tabs: { id: Tab; label: string; count: number }[] = [
    { id: 'live', label: 'Live', count: s.candidates.length },
    { id: 'starred', label: 'Starred', count: s.raidPreferences.starred.length },
    { id: 'excluded', label: 'Excluded', count: s.raidPreferences.excluded.length },
  ];

  const badgeFor = (c: RaidCandidate, index: number) => {
    if (selectedTarget === c.userId) return 'Selected Target';
    if (index === 0 && running && !selectedTarget) return 'Auto-Raid Target';
    return null;
  };

  return (
    <div className="raid-view animate-fade-in">
      <ViewHeader className="raid-head" icon={<Crosshair size={22} />} tint={TWITCH_TINT} title="Smart Raid"
        subtitle="Intelligent raid recommendations for your community">
        <div className="raid-head-right">
          <div className="raid-auto tooltip-trigger" data-testid="auto-raid">
            <Switch size="sm" checked={running} onChange={(on) => void switchAutoRaid(on)} />
            <span className="raid-auto-label">Auto-Raid</span>
            {running && typeof uptime === 'number' && <span className="raid-muted">{`(${uptime.toFixed(1)}h / 47.5h)`}</span>}
            <span className="tooltip-text raid-tooltip">{AUTO_RAID_TOOLTIP}</span>
          </div>
          <Button variant="secondary" size="sm" title="Matching Preferences" aria-label="Matching Preferences" icon={<Settings2 size={14} />} onClick={() => setPrefsOpen(true)} />
          <Button variant="secondary" size="sm" loading={s.loadingCandidates} icon={<RefreshCw size={14} />} onClick={() => void s.loadCandidates()}>Refresh</Button>
        </div>
      </ViewHeader>

      {twitch === false && (
        <ConnectionNotice title="Twitch Not Connected">
          Connect your Twitch account in Settings to find live channels to raid.
        </ConnectionNotice>
      )}

      {s.error && !(twitch === false && isSignInRefusal(s.error)) && (
        <div className="raid-error" data-testid="raid-error">
          <span>{`⚠️ ${s.error}`}</span>
          {s.error.includes('already have a raid') && <Button size="sm" variant="danger" onClick={() => void cancel()}>Cancel Raid</Button>}
        </div>
      )}

      {s.raiding && (
        <div className="raid-progress" data-testid="raid-progress">
          <div>
            <div className="raid-progress-title">Raid Starting...</div>
            <div className="raid-muted" data-testid="countdown">{left !== null && left >= 1 ? `${left}s remaining` : 'Countdown active on Twitch'}</div>
          </div>
          <Button size="sm" variant="danger" onClick={() => void cancel()}>Cancel Raid</Button>
        </div>
      )}

      <div className="card" data-testid="raid-candidates">
        <div className="raid-tabs" role="tablist">
          {tabs.map((t) => (
            <button key={t.id} type="button" role="tab" aria-selected={tab === t.id} className={tab === t.id ? 'raid-tab active' : 'raid-tab'} onClick={() => setTab(t.id)}>
              {t.label}{t.count > 0 && <span className="raid-count">{t.count}</span>}
            </button>
          ))}
        </div>

        {tab === 'live' && (
          <>
            <div className="raid-chips">
              {CHIPS.map(({ id, label }) => (
                <button key={id} type="button" className={chip === id ? 'raid-chip active' : 'raid-chip'} onClick={() => setChip(id)}>
                  {chipLabel(label, counts[id])}
                </button>
              ))}
            </div>
            {s.loadingCandidates ? (
              <div className="raid-empty raid-muted">Loading recommendations...</div>
            ) : s.candidates.length === 0 && twitch === false ? null : s.candidates.length === 0 ? (
              <Empty title="No live streams found" line="Follow more streamers or wait for your network to go live" />
            ) : shown.length === 0 ? (
              <Empty title="No streamers match this filter" line="Try selecting a different filter or wait for more streams" />
            ) : (
              <div className="raid-grid">
                {shown.map((c, i) => (
                  <CandidateCard
                    key={c.userId} c={c} now={now} badge={badgeFor(c, i)} selected={selectedTarget === c.userId}
                    starred={starredIds.has(c.userId)} raidingThis={s.raiding && s.raidingTarget === c.userId} raidBusy={s.raiding}
                  />
                ))}
              </div>
            )}
          </>
        )}
        {tab === 'starred' && (s.raidPreferences.starred.length === 0
          ? <Empty title="No starred streamers" line="Star streamers from the Live tab to prioritize them" />
          : <div className="raid-list">{s.raidPreferences.starred.map((e) => <StreamerRow key={e.userId} e={e} action="Remove" onAction={() => void s.unstarStreamer(e.userId)} />)}</div>)}
        {tab === 'excluded' && (s.raidPreferences.excluded.length === 0
          ? <Empty title="No excluded streamers" line="Exclude streamers from the Live tab to hide them" />
          : <div className="raid-list">{s.raidPreferences.excluded.map((e) => <StreamerRow key={e.userId} e={e} action="Restore" onAction={() => void s.unexcludeStreamer(e.userId)} />)}</div>)}
      </div>

      <div className="card" data-testid="raid-history">
        <CardHeaderRow title="Raid History">
          <div className="raid-toggles">
            {(['outgoing', 'incoming'] as Direction[]).map((d) => (
              <button key={d} type="button" className={direction === d ? 'raid-chip active' : 'raid-chip'} onClick={() => setDirection(d)}>
                {`${d === 'outgoing' ? 'Outgoing' : 'Incoming'} (${(s.history[d] ?? []).length})`}
              </button>
            ))}
          </div>
        </CardHeaderRow>
        {records.length === 0
          ? <p className="empty-text">{`No ${direction} raids recorded yet`}</p>
          : <div className="raid-list">{records.slice(0, HISTORY_SHOWN).map((r) => <HistoryRow key={r.id} r={r} now={now} />)}</div>}
      </div>

      {prefsOpen && <MatchingPreferencesDialog onClose={() => setPrefsOpen(false)} />}
    </div>
  );
}
