import { useState } from 'react';
import { initials } from './raidLogic';

/**
 * A channel picture, or the name's initials drawn here when there is none or it fails to
 * load, so no display name is sent to an outside avatar service.
 */
export function Avatar({ url, name, background, color, size = 48 }: {
  url: string; name: string; background: string; color: string; size?: number;
}) {
  const [failed, setFailed] = useState<string | null>(null);
  if (url && failed !== url) {
    return <img className="raid-avatar" src={url} alt="" width={size} height={size} onError={() => setFailed(url)} />;
  }
  return (
    <svg className="raid-avatar" data-testid="initials-avatar" width={size} height={size} viewBox="0 0 48 48" role="img" aria-label={name}>
      <rect width="48" height="48" rx="24" fill={background} />
      <text x="24" y="24" dy="0.35em" textAnchor="middle" fontSize="18" fontWeight="600" fill={color} fontFamily="Inter, system-ui, sans-serif">
        {initials(name)}
      </text>
    </svg>
  );
}
