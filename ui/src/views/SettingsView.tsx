import { useEffect } from 'react';
import { useFocusHotkey } from '../shell/focusHotkey';
import { useAppSettingsStore } from '../shell/settingsStore';
import { Connections } from './settings/Connections';
import {
  AppearanceCard, ComingSoonCard, FocusHotkeyCard, GeneralCard, PushToTalkCard, ResolutionCard, WhisperCard,
} from './settings/Preferences';
import { ViewHeader } from '../shared/ViewHeader';
import './settings/settings.css';

export function SettingsView() {
  const setFocusHotkey = useFocusHotkey((s) => s.setHotkey);
  const saveError = useAppSettingsStore((s) => s.saveError);
  useEffect(() => { void useAppSettingsStore.getState().loadSettings(); }, []);
  return (
    <div className="settings-view animate-fade-in">
      <ViewHeader title="Settings" subtitle="Configure your Corvane Pro preferences" />
      {saveError && (
        <div className="settings-error settings-save-error" role="alert">Settings could not be saved: {saveError}</div>
      )}
      <div className="settings-columns">
        <div className="settings-column">
          <Connections onFocusHotkey={setFocusHotkey} />
          <FocusHotkeyCard />
          <AppearanceCard />
          <GeneralCard />
        </div>
        <div className="settings-column">
          <PushToTalkCard />
          <WhisperCard />
          <ResolutionCard />
        </div>
      </div>
      <ComingSoonCard />
    </div>
  );
}
