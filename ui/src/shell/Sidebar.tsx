import { Link, useLocation } from 'react-router';
import { NAV_SECTIONS, SETTINGS_ENTRY, isNavActive, type NavEntry } from './navigation';
import { useWaitingOnBackEnd, useWindowInUse } from './inUse';
import { useAppSettingsStore } from './settingsStore';

function NavLinkItem({ entry, current }: { entry: NavEntry; current: string }) {
  const active = isNavActive(entry.path, current);
  const Icon = entry.icon;
  return (
    <Link to={entry.path} className={active ? 'nav-item active' : 'nav-item'} aria-current={active ? 'page' : undefined}>
      <Icon size={18} className="nav-icon" />
      <span>{entry.label}</span>
    </Link>
  );
}

export function Sidebar() {
  const { pathname } = useLocation();
  const reduceAnimations = useAppSettingsStore((s) => s.reduceAnimations);
  const inUse = useWindowInUse();
  const waiting = useWaitingOnBackEnd();
  const ringClass = reduceAnimations ? 'brand-ring still' : inUse && waiting ? 'brand-ring turning' : 'brand-ring';
  return (
    <aside className="sidebar">
      <div className="brand">
        <div className={ringClass}>
          <img src="/logo.png" alt="Corvane" className="brand-logo" />
        </div>
        <span className="brand-name">Corvane</span>
      </div>
      <div className="divider" />
      <nav className="nav">
        {NAV_SECTIONS.map((section, i) => (
          <div className="nav-section" key={section.name ?? `s${i}`}>
            {section.name && <div className="nav-heading">{section.name}</div>}
            {section.entries.map((e) => <NavLinkItem key={e.path} entry={e} current={pathname} />)}
          </div>
        ))}
      </nav>
      <div className="nav-separator" />
      <div className="nav-footer">
        <NavLinkItem entry={SETTINGS_ENTRY} current={pathname} />
      </div>
    </aside>
  );
}
