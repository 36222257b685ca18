import { useEffect, useRef, useState } from 'react';
import './shared.css';
import { Check, Copy } from 'lucide-react';
import { writeClipboard } from './clipboard';

export const COPY_FLASH_MS = 1500;

export interface CopyAddressButtonProps {
  address: string;
  title?: string;
  label?: string;
  /** Text shown instead of `label` while the copied state lasts. */
  copiedLabel?: string;
  flashMs?: number;
}

/** Writes the address to the clipboard; the button shows the success colour for a moment after. */
export function CopyAddressButton({ address, title, label, copiedLabel, flashMs = COPY_FLASH_MS }: CopyAddressButtonProps) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => { if (timer.current) clearTimeout(timer.current); }, []);

  const copy = async () => {
    try {
      await writeClipboard(address);
    } catch (err) {
      console.error('Failed to copy address:', err);
      return;
    }
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => { timer.current = null; setCopied(false); }, flashMs);
  };

  const text = copied && copiedLabel ? copiedLabel : label;
  return (
    <button
      type="button"
      className={`btn btn-sm ${copied ? 'btn-success' : 'btn-ghost'} copy-address`}
      title={title}
      aria-label={title ?? label ?? 'Copy'}
      data-copied={copied ? 'true' : 'false'}
      onClick={() => void copy()}
    >
      {copied ? <Check size={14} /> : <Copy size={14} />}
      {text}
    </button>
  );
}
