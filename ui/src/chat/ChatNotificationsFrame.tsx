// The notification window's page: transparent, framing the overlay server's
// notification page (which has no bridge, so the window stays click-through).
export const NOTIFICATIONS_PAGE = 'http://localhost:9876/notifications';

export function ChatNotificationsFrame() {
  document.documentElement.style.background = 'transparent';
  document.body.style.background = 'transparent';
  return (
    <iframe className="chat-notifications-frame" data-testid="chat-notifications-frame" title="Chat Notifications"
      src={NOTIFICATIONS_PAGE} />
  );
}
