import { useEffect, useState } from 'react';
import { AlertTriangle } from 'lucide-react';
import { errorText, invoke } from '../shell/bridge';
import './shared.css';

/**
 * The address one of our local servers hands out (`get_overlay_server_url` and the like), or why
 * there is none: a server that could not take its port gives no address, so OBS never shows
 * another program's page.
 */
export interface ServerAddress { address: string | null; error: string | null }

export const NO_ADDRESS: ServerAddress = { address: null, error: null };

/** Never rejects: a refusal becomes `error` (and is logged after `logPrefix`). */
export async function readServerAddress(command: string, logPrefix: string): Promise<ServerAddress> {
  try {
    const a = await invoke<string>(command, {});
    return { address: typeof a === 'string' && a ? a : null, error: null };
  } catch (err) {
    console.error(logPrefix, err);
    return { address: null, error: errorText(err) };
  }
}

/** The address read once, when the view opens. */
export function useServerAddress(command: string, logPrefix: string): ServerAddress {
  const [state, setState] = useState<ServerAddress>(NO_ADDRESS);
  useEffect(() => {
    let alive = true;
    void readServerAddress(command, logPrefix).then((s) => { if (alive) setState(s); });
    return () => { alive = false; };
  }, [command, logPrefix]);
  return state;
}

/** Shown where the address would be: the server is not running, and why. */
export function ServerNotRunning({ error }: { error: string }) {
  return (
    <div className="card server-not-running" role="alert" data-testid="server-not-running">
      <AlertTriangle size={18} className="connection-notice-icon" />
      <div className="server-not-running-text">{error}</div>
    </div>
  );
}
