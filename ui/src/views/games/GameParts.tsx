import type { CSSProperties, ReactNode } from 'react';
import { ConnectionNotice } from '../../shared/ConnectionNotice';
import { CopyAddressButton } from '../../shared/CopyAddressButton';
import type { ChatStatus } from './gameCommon';
import { ViewHeader } from '../../shared/ViewHeader';

export function ChatBadge({ chat }: { chat: ChatStatus }) {
  return (
    <span className={`badge game-chat-badge ${chat.connected ? 'badge-success' : 'game-chat-offline'}`} data-testid="chat-badge">
      {chat.connected ? `#${chat.channel ?? ''}` : 'Chat Offline'}
    </span>
  );
}

export function ObsAddress({ address }: { address: string }) {
  return (
    <div className="obs-address" data-testid="obs-address">
      <span>OBS:</span>
      <code>{address}</code>
      <CopyAddressButton address={address} title="Copy URL" />
    </div>
  );
}

export function ChatWarning({ game }: { game: string }) {
  return <ConnectionNotice title="Twitch Chat Not Connected" testId="chat-warning">{game}</ConnectionNotice>;
}

export function Field({ label, note, children }: { label: string; note?: ReactNode; children: ReactNode }) {
  return (
    <div className="form-group">
      <label className="input-label">{label}</label>
      {children}
      {note && <div className="input-hint">{note}</div>}
    </div>
  );
}

/** A game view's heading: icon, title with the chat badge, the command line, and its buttons on the right. */
export function GameHead({ icon, tint, tileClassName, title, chat, line, children }: {
  icon: ReactNode; tint?: CSSProperties; tileClassName?: string; title: string; chat: ChatStatus; line: ReactNode; children: ReactNode;
}) {
  return (
    <ViewHeader className="game-head" icon={icon} tint={tint} tileClassName={tileClassName} title={title}
      subtitle={line} badge={<ChatBadge chat={chat} />}>
      <div className="game-actions">{children}</div>
    </ViewHeader>
  );
}
