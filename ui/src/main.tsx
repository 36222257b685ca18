import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '@fontsource/inter/latin-300.css';
import '@fontsource/inter/latin-400.css';
import '@fontsource/inter/latin-500.css';
import '@fontsource/inter/latin-600.css';
import '@fontsource/inter/latin-700.css';
import '@fontsource/jetbrains-mono/latin-400.css';
import '@fontsource/jetbrains-mono/latin-500.css';
import './styles/theme.css';
import './styles/shell.css';
import './styles/views.css';
import './styles/chat.css';
import { Root } from './shell/Root';
import { ChatPopout } from './chat/ChatPopout';
import { ChatNotificationsFrame } from './chat/ChatNotificationsFrame';

// The chat windows load pages of their own, without the main window's start-up duties.
function pageFor(path: string) {
  if (path === '/chat-popout') return <ChatPopout />;
  if (path === '/chat-notifications') return <ChatNotificationsFrame />;
  return <Root />;
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    {pageFor(window.location.pathname.replace(/\/$/, '') || '/')}
  </StrictMode>,
);
