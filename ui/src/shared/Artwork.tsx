import { useEffect, useState } from 'react';

/** A built-in stand-in for a missing or failing image: nothing is fetched for it. */
export function ArtPlaceholder({ width, height = width, className }: { width: number; height?: number; className?: string }) {
  return (
    <svg
      className={['art-placeholder', className].filter(Boolean).join(' ')} width={width} height={height}
      viewBox={`${(48 - (48 * width) / height) / 2} 0 ${(48 * width) / height} 48`}
      role="img" aria-label="No artwork" data-testid="art-placeholder"
    >
      <rect x={(48 - (48 * width) / height) / 2} width={(48 * width) / height} height="48" rx="6" fill="var(--color-bg-elevated)" />
      <path d="M20 32V17l14-3v15" fill="none" stroke="var(--color-text-muted)" strokeWidth="2.5" strokeLinecap="round" strokeLinejoin="round" />
      <circle cx="17" cy="32" r="3.5" fill="var(--color-text-muted)" />
      <circle cx="31" cy="29" r="3.5" fill="var(--color-text-muted)" />
    </svg>
  );
}

/** A thumbnail or album art; the placeholder when there is none or it fails to load. */
export function Artwork({ src, width, height = width, className, alt = '' }: {
  src?: string | null; width: number; height?: number; className?: string; alt?: string;
}) {
  const [failed, setFailed] = useState(false);
  useEffect(() => setFailed(false), [src]);
  if (!src || failed) return <ArtPlaceholder width={width} height={height} className={className} />;
  return (
    <img
      className={['artwork', className].filter(Boolean).join(' ')} src={src} alt={alt} width={width} height={height}
      referrerPolicy="no-referrer" onError={() => setFailed(true)}
    />
  );
}
