import { useCallback, useEffect, useRef, useState, type ComponentType } from 'react';
import { BrowserRouter, Navigate, Outlet, Route, Routes } from 'react-router';
import { invoke, listen } from './bridge';
import { useAppSettingsStore } from './settingsStore';
import { Sidebar } from './Sidebar';
import { StatusHeader } from './StatusHeader';
import { FocusModeView } from './FocusModeView';
import { focusHotkeyHeld } from './focusHotkey';
import { runStartupSequence } from './startup';
import { offerUpdate } from './updater';
import { EventSubUpkeep } from './eventSubUpkeep';
import { startPushToTalk } from './pushToTalk';
import { startAutomationHotkeys } from './automationHotkeys';
import { suppressMouseButtons } from './mouseButtons';
import { DashboardView } from '../views/DashboardView';
import { chunk } from './viewChunk';

// Every view but the Dashboard is a chunk of its own, fetched on first visit:
// the start-up page parses only the code it shows. Not React.lazy: a Suspense
// boundary holds a revealed view back up to 300 ms behind a timer.
function view<K extends string>(load: () => Promise<Record<K, ComponentType>>, name: K): ComponentType {
  const code = chunk(load, name);
  return function LazyView() {
    const [View, setView] = useState<ComponentType | undefined>(() => code.loaded);
    useEffect(() => {
      if (View) return;
      let alive = true;
      code.fetch().then(
        (v) => { if (alive) setView(() => v); },
        (err) => console.error(`Failed to load the ${name} view:`, err),
      );
      return () => { alive = false; };
    }, [View]);
    // Marked while its chunk is on the way, so that a test can wait for it.
    return View ? <View /> : <span data-view-loading={name} hidden />;
  };
}
const HelpView = view(() => import('../views/HelpView'), 'HelpView');
const SettingsView = view(() => import('../views/SettingsView'), 'SettingsView');
const ObsStudioView = view(() => import('../views/obs/ObsStudioView'), 'ObsStudioView');
const SmartLightsView = view(() => import('../views/lights/SmartLightsView'), 'SmartLightsView');
const TimersView = view(() => import('../views/timers/TimersView'), 'TimersView');
const TimersOverlay = view(() => import('../views/timers/TimersOverlay'), 'TimersOverlay');
const GamesHub = view(() => import('../views/games/GamesHub'), 'GamesHub');
const WordRushView = view(() => import('../views/games/WordRushView'), 'WordRushView');
const WordGameOverlay = view(() => import('../views/games/WordGameOverlay'), 'WordGameOverlay');
const ChatChessView = view(() => import('../views/games/ChatChessView'), 'ChatChessView');
const SubtitlesOverlay = view(() => import('../views/subtitles/SubtitlesOverlay'), 'SubtitlesOverlay');
const ChatView = view(() => import('../views/chat/ChatView'), 'ChatView');
const ChatCommandsView = view(() => import('../views/commands/ChatCommandsView'), 'ChatCommandsView');
const AutomationsView = view(() => import('../views/automations/AutomationsView'), 'AutomationsView');
const EventHooksView = view(() => import('../views/events/EventHooksView'), 'EventHooksView');
const SmartRaidView = view(() => import('../views/raid/SmartRaidView'), 'SmartRaidView');
const TimelineView = view(() => import('../views/timeline/TimelineView'), 'TimelineView');
const MouseTrackerView = view(() => import('../views/mouse/MouseTrackerView'), 'MouseTrackerView');
const TaskListView = view(() => import('../views/tasks/TaskListView'), 'TaskListView');
const WatchTogetherView = view(() => import('../views/watch/WatchTogetherView'), 'WatchTogetherView');
const ChannelPointsView = view(() => import('../views/points/ChannelPointsView'), 'ChannelPointsView');
const VoiceControlView = view(() => import('../views/voice/VoiceControlView'), 'VoiceControlView');
const MusicQueueView = view(() => import('../views/music/MusicQueueView'), 'MusicQueueView');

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
      if (focusHotkeyHeld()) return;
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
