import type { ReactNode } from 'react';
import { ConnectionNotice } from '../../shared/ConnectionNotice';
import { CopyAddressButton } from '../../shared/CopyAddressButton';
import type { ChatStatus } from './gameCommon';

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
export function GameHead({ icon, title, chat, line, children }: {
  icon: ReactNode; title: string; chat: ChatStatus; line: ReactNode; children: ReactNode;
}) {
  return (
    <div className="game-head">
      <div className="view-head">
        {icon}
        <div>
          <div className="game-title-row"><h1 className="view-title">{title}</h1><ChatBadge chat={chat} /></div>
          <p className="view-subtitle">{line}</p>
        </div>
      </div>
      <div className="game-actions">{children}</div>
    </div>
  );
}
