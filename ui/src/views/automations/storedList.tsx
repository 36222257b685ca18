import { useCallback, useEffect, useState } from 'react';
import type { ReactNode } from 'react';
import { errorText, invoke } from '../../shell/bridge';
import { ViewHeader } from '../../shared/ViewHeader';
import { CardHeaderRow } from '../../shared/CardHeaderRow';

/**
 * A stored list that a view shows: loaded once when it opens, replaced by each
 * command's answer. A failure sets the one error line ("⚠️ " and the text), which
 * stays until the view is opened again.
 */
export function useStoredList<T>(load: string, read: (answer: unknown) => T[], what: string) {
  const [list, setList] = useState<T[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);

  const fail = useCallback((err: unknown, lead = '') => {
    const text = `⚠️ ${lead}${errorText(err)}`;
    setError(text);
    return text;
  }, []);

  useEffect(() => {
    let alive = true;
    invoke(load, {}).then(
      (a) => { if (alive) setList(read(a)); },
      (err) => { console.error(`Failed to load ${what}:`, err); if (alive) fail(err); },
    ).finally(() => { if (alive) setLoading(false); });
    return () => { alive = false; };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  /** Runs a command that answers the whole list; resolves with the new list, or null on failure. */
  const change = useCallback(async (doing: string, cmd: string, args: Record<string, unknown>): Promise<T[] | null> => {
    try {
      const next = read(await invoke(cmd, args));
      setList(next);
      return next;
    } catch (err) {
      console.error(`Failed to ${doing}:`, err);
      fail(err);
      return null;
    }
  }, [read, fail]);

  return { list, setList, loading, error, setError, fail, change };
}

/** The page head of a list view: title, line and button, then the OBS warning and the error line. */
export function ListHead({ icon, title, line, action, warning, error }: {
  icon: ReactNode; title: string; line: string; action: ReactNode; warning: string | null; error: string | null;
}) {
  return (<>
    <ViewHeader className="auto-head" icon={icon} title={title} subtitle={line}>{action}</ViewHeader>
    {warning && <div className="auto-warning" data-testid="obs-warning">{warning}</div>}
    {error && <div className="auto-error" data-testid="view-error">{error}</div>}
  </>);
}

/** The card that lists the records: a count, a loading line, an empty state with its button, or the rows. */
export function ListCard({ testId, title, count, loading, loadingText, empty, children }: {
  testId: string; title: string; count: string; loading: boolean; loadingText: string;
  empty: { icon: ReactNode; title: string; line: string; action: ReactNode } | null; children: ReactNode;
}) {
  return (
    <div className="card" data-testid={testId}>
      <CardHeaderRow title={title}>
        <span className="auto-muted">{count}</span>
      </CardHeaderRow>
      {loading ? (
        <p className="auto-muted">{loadingText}</p>
      ) : empty ? (
        <div className="auto-empty">
          {empty.icon}
          <div className="auto-empty-title">{empty.title}</div>
          <div className="auto-muted">{empty.line}</div>
          {empty.action}
        </div>
      ) : (
        <div className="auto-rows">{children}</div>
      )}
    </div>
  );
}
