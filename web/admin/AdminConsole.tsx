import { useEffect, useRef, useState, type MouseEvent } from 'react';
import type { api } from '../wire/api';
import {
  auditFailure,
  auditRows,
  channelRows,
  isStatsAnswer,
  statsFailure,
  statTiles,
  type StatsAnswer,
} from './consoleRules';

/** The server operations the console asks for. */
export type AdminConsoleRequests = Pick<typeof api, 'workspaceStats' | 'workspaceAudit'>;

export interface AdminConsoleProps {
  wsId: string;
  onClose: () => void;
  /** The session's operations, so that a refusal here ends the session as anywhere else. */
  requests: AdminConsoleRequests;
}

/** The workspace's statistics, its channels' counts and its recent audit events, over the screen. */
export function AdminConsole({ wsId, onClose, requests }: AdminConsoleProps) {
  const [stats, setStats] = useState<StatsAnswer | null>(null);
  const [audit, setAudit] = useState<unknown>([]);
  // Say why the statistics, or the audit log, could not be had; a retry asks for both answers again.
  const [failure, setFailure] = useState<string | null>(null);
  const [auditFailed, setAuditFailed] = useState<string | null>(null);
  const [tries, setTries] = useState(0);
  // A press inside the box that is let go over the backdrop (selecting text in a table, say) is
  // no click on the backdrop.
  const pressedInBox = useRef(false);

  useEffect(() => {
    requests.workspaceStats(wsId).then(
      (answer) => {
        if (isStatsAnswer(answer)) setStats(answer);
        else setFailure(statsFailure(null));
      },
      (err: unknown) => setFailure(statsFailure(err)),
    );
    requests.workspaceAudit(wsId, 50).then(setAudit, (err: unknown) => setAuditFailed(auditFailure(err)));
  }, [wsId, tries, requests]);

  const retry = () => {
    setFailure(null);
    setAuditFailed(null);
    setTries((n) => n + 1);
  };

  const onBackdrop = (event: MouseEvent<HTMLDivElement>) => {
    const fromBox = pressedInBox.current;
    pressedInBox.current = false;
    if (event.target === event.currentTarget && !fromBox) onClose();
  };

  return (
    <div
      className="modal-backdrop"
      onMouseDown={(event) => (pressedInBox.current = event.target !== event.currentTarget)}
      onClick={onBackdrop}
    >
      <div className="modal" role="dialog" aria-modal="true" aria-labelledby="admin-console-title">
        <div className="modal-head">
          <h2 id="admin-console-title">Admin console</h2>
          <button type="button" onClick={onClose}>
            Close
          </button>
        </div>
        {stats === null && failure !== null ? (
          <FailureLine text={failure} onRetry={retry} />
        ) : stats === null ? (
          <div className="muted">Loading…</div>
        ) : (
          <>
            <h3>Workspace statistics</h3>
            <div className="stat-grid">
              {statTiles(stats).map((tile) => (
                <div className="stat" key={tile.label}>
                  <b>{tile.value}</b>
                  {tile.label}
                </div>
              ))}
            </div>
            <h3>Channels</h3>
            <table className="admin-table">
              <thead>
                <tr>
                  <th>Channel</th>
                  <th>Messages</th>
                  <th>Members</th>
                </tr>
              </thead>
              <tbody>
                {channelRows(stats).map((row, i) => (
                  <tr key={i}>
                    <td dir="auto">{row.channel}</td>
                    <td>{row.messages}</td>
                    <td>{row.members}</td>
                  </tr>
                ))}
              </tbody>
            </table>
            <h3>Audit log (recent)</h3>
            {auditFailed !== null ? (
              <FailureLine text={auditFailed} onRetry={retry} />
            ) : (
              <table className="admin-table">
                <thead>
                  <tr>
                    <th>When</th>
                    <th>Event</th>
                    <th>Scope</th>
                  </tr>
                </thead>
                <tbody>
                  {auditRows(audit).map((row, i) => (
                    <tr key={i}>
                      <td className="muted small">{row.when}</td>
                      <td>{row.event}</td>
                      <td className="muted small">{row.scope}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            )}
          </>
        )}
      </div>
    </div>
  );
}

function FailureLine({ text, onRetry }: { text: string; onRetry: () => void }) {
  return (
    <div className="error" role="alert">
      {text}
      <button type="button" onClick={onRetry}>
        Retry
      </button>
    </div>
  );
}
