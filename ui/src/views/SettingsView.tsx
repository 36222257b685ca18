import { useEffect, useState } from 'react';
import { useAppSettingsStore } from '../shell/settingsStore';
import { Connections } from './settings/Connections';
import {
  AppearanceCard, ComingSoonCard, FocusHotkeyCard, GeneralCard, PushToTalkCard, ResolutionCard, WhisperCard,
} from './settings/Preferences';
import './settings/settings.css';

export function SettingsView() {
  const [focusHotkey, setFocusHotkey] = useState('');
  const saveError = useAppSettingsStore((s) => s.saveError);
  useEffect(() => { void useAppSettingsStore.getState().loadSettings(); }, []);
  return (
    <div className="settings-view animate-fade-in">
      <div className="view-head">
        <div>
          <h1 className="view-title">Settings</h1>
          <p className="view-subtitle">Configure your Corvane Pro preferences</p>
        </div>
      </div>
      {saveError && (
        <div className="settings-error settings-save-error" role="alert">Settings could not be saved: {saveError}</div>
      )}
      <div className="settings-columns">
        <div className="settings-column">
          <Connections onFocusHotkey={setFocusHotkey} />
          <FocusHotkeyCard hotkey={focusHotkey} setHotkey={setFocusHotkey} />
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
