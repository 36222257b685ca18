import { useCallback, useEffect, useRef, useState } from 'react';
import { BrowserRouter, Navigate, Outlet, Route, Routes } from 'react-router';
import { invoke, listen } from './bridge';
import { useAppSettingsStore } from './settingsStore';
import { Sidebar } from './Sidebar';
import { StatusHeader } from './StatusHeader';
import { FocusModeView } from './FocusModeView';
import { runStartupSequence } from './startup';
import { offerUpdate } from './updater';
import { EventSubUpkeep } from './eventSubUpkeep';
import { startPushToTalk } from './pushToTalk';
import { startAutomationHotkeys } from './automationHotkeys';
import { suppressMouseButtons } from './mouseButtons';
import { DashboardView } from '../views/DashboardView';
import { HelpView } from '../views/HelpView';
import { SettingsView } from '../views/SettingsView';
import { ObsStudioView } from '../views/obs/ObsStudioView';
import { SmartLightsView } from '../views/lights/SmartLightsView';
import { TimersView } from '../views/timers/TimersView';
import { TimersOverlay } from '../views/timers/TimersOverlay';
import { GamesHub } from '../views/games/GamesHub';
import { WordRushView } from '../views/games/WordRushView';
import { WordGameOverlay } from '../views/games/WordGameOverlay';
import { ChatChessView } from '../views/games/ChatChessView';
import { SubtitlesOverlay } from '../views/subtitles/SubtitlesOverlay';
import { ChatView } from '../views/chat/ChatView';
import { ChatCommandsView } from '../views/commands/ChatCommandsView';
import { AutomationsView } from '../views/automations/AutomationsView';
import { EventHooksView } from '../views/events/EventHooksView';
import { SmartRaidView } from '../views/raid/SmartRaidView';
import { TimelineView } from '../views/timeline/TimelineView';
import { MouseTrackerView } from '../views/mouse/MouseTrackerView';
import { TaskListView } from '../views/tasks/TaskListView';
import { WatchTogetherView } from '../views/watch/WatchTogetherView';
import { ChannelPointsView } from '../views/points/ChannelPointsView';
import { VoiceControlView } from '../views/voice/VoiceControlView';
import { MusicQueueView } from '../views/music/MusicQueueView';

export const UPDATE_OFFER_DELAY_MS = 15000;

export function AppLayout() {
  return (
    <div className="app-layout">
      <Sidebar />
      <div className="app-main">
        <StatusHeader />
        <main className="content">
          <Outlet />
        </main>
      </div>
    </div>
  );
}

function useTheme() {
  const darkMode = useAppSettingsStore((s) => s.darkMode);
  useEffect(() => {
    document.body.classList.toggle('light-mode', !darkMode);
  }, [darkMode]);
}

function useStartupDuties() {
  useEffect(() => {
    void runStartupSequence();
    const timer = setTimeout(() => void offerUpdate(), UPDATE_OFFER_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);
}

function useEventSubUpkeep() {
  useEffect(() => {
    const upkeep = new EventSubUpkeep();
    upkeep.start();
    const undoMouse = suppressMouseButtons(window);
    return () => { upkeep.stop(); undoMouse(); };
  }, []);
}

function usePushToTalk() {
  useEffect(() => startPushToTalk(), []);
}

function useAutomationHotkeys() {
  useEffect(() => startAutomationHotkeys(), []);
}

function useFocusMode() {
  const [open, setOpen] = useState(false);
  const openRef = useRef(false);

  const openFocus = useCallback(async () => {
    try {
      await invoke('hide_other_apps', {});
      console.log('🎯 Focus Mode: Other apps hidden');
    } catch (err) {
      console.error('Failed to hide other apps:', err);
    }
    openRef.current = true;
    setOpen(true);
  }, []);

  const closeFocus = useCallback(async () => {
    try {
      await invoke('notify_focus_mode_closed', {});
      await invoke('restore_all_apps', {});
      console.log('🎯 Focus Mode: Closed via UI, apps restored');
    } catch (err) {
      console.error('Failed to close focus mode:', err);
    }
    openRef.current = false;
    setOpen(false);
  }, []);

  useEffect(() => {
    let off: (() => void) | null = null;
    let alive = true;
    listen('focus-mode-toggle', () => {
      console.log('🎯 Focus Mode toggle received');
      void (openRef.current ? closeFocus() : openFocus());
    }).then((u) => { if (alive) off = u; else u(); }, (err) => console.error('Failed to listen for focus mode:', err));
    return () => { alive = false; off?.(); };
  }, [openFocus, closeFocus]);

  return { open, close: useCallback(() => { if (openRef.current) void closeFocus(); }, [closeFocus]) };
}


export function Root() {
  useTheme();
  useStartupDuties();
  useEventSubUpkeep();
  usePushToTalk();
  useAutomationHotkeys();
  const focus = useFocusMode();
  return (
    <BrowserRouter>
      <Routes>
        <Route path="/wordle-overlay" element={<WordGameOverlay />} />
        <Route path="/timers-overlay" element={<TimersOverlay />} />
        <Route path="/subtitles" element={<SubtitlesOverlay />} />
        <Route path="/" element={<AppLayout />}>
          <Route index element={<DashboardView />} />
          <Route path="obs" element={<ObsStudioView />} />
          <Route path="lights" element={<SmartLightsView />} />
          <Route path="timers" element={<TimersView />} />
          <Route path="games" element={<GamesHub />} />
          <Route path="games/word-rush" element={<WordRushView />} />
          <Route path="games/chess" element={<ChatChessView />} />
          <Route path="chat" element={<ChatView />} />
          <Route path="commands" element={<ChatCommandsView />} />
          <Route path="automations" element={<AutomationsView />} />
          <Route path="events" element={<EventHooksView />} />
          <Route path="raid" element={<SmartRaidView />} />
          <Route path="timeline" element={<TimelineView />} />
          <Route path="mouse-tracker" element={<MouseTrackerView />} />
          <Route path="tasks" element={<TaskListView />} />
          <Route path="watch" element={<WatchTogetherView />} />
          <Route path="points" element={<ChannelPointsView />} />
          <Route path="voice" element={<VoiceControlView />} />
          <Route path="music" element={<MusicQueueView />} />
          <Route path="help" element={<HelpView />} />
          <Route path="settings" element={<SettingsView />} />
        </Route>
        <Route path="*" element={<Navigate to="/" replace />} />
      </Routes>
      <FocusModeView open={focus.open} onClose={focus.close} />
    </BrowserRouter>
  );
}
