// @vitest-environment jsdom
import { StrictMode } from 'react';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { api } from '../wire/api';
import type { AuditEvent, WorkspaceStats } from '../wire/records';
import { fakeServer, json, type Route } from '../wire/testing/fakeServer';
import { AdminConsole } from './AdminConsole';

const STATS: WorkspaceStats = {
  channels: 2,
  members: 3,
  devices: 4,
  messages_active: 1200,
  messages_deleted: 6,
  files: 7,
  file_bytes: 1048576,
  audit_events: 9,
  per_channel: [
    { id: 'c2', name: 'zeta', messages: 1000, members: 3 },
    { id: 'c1', name: 'alpha', messages: 200, members: 2 },
  ],
};

const event = (id: string, created_at: string, event_type: string, scope: string): AuditEvent => ({
  id,
  created_at,
  event_type,
  scope,
});
// Not in time order: the console keeps the server's order.
const AUDIT = [
  event('e2', '2026-03-01T09:30:00Z', 'message.expired', 'channel:c2'),
  event('e9', '2026-03-02T10:00:00Z', 'file.uploaded', 'channel:c1'),
  event('e1', 'not a time', 'workspace.created', 'workspace:w1'),
];

const STATS_PATH = 'GET /api/v1/workspaces/w1/stats';
const AUDIT_PATH = 'GET /api/v1/workspaces/w1/audit?limit=50';

function open(routes: Record<string, Route>) {
  const sent = fakeServer(routes);
  const onClose = vi.fn();
  render(
    <StrictMode>
      <AdminConsole wsId="w1" onClose={onClose} requests={api} />
    </StrictMode>,
  );
  return { sent, onClose };
}

const cells = (table: Element) =>
  [...table.querySelectorAll('tr')].map((tr) =>
    [...tr.querySelectorAll('th, td')].map((cell) => [cell.textContent, cell.className].filter(Boolean).join(' | ')),
  );
const tables = () => [...document.querySelectorAll('table.admin-table')];

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('AdminConsole', () => {
  it('shows the eight counts in order, the channels and every audit event, as the server sends them', async () => {
    const { sent } = open({ [STATS_PATH]: json(STATS), [AUDIT_PATH]: json(AUDIT) });
    expect(screen.getByText('Loading…').className).toBe('muted');
    await screen.findByRole('heading', { level: 3, name: 'Workspace statistics' });

    expect(sent.map((r) => `${r.method} ${r.url}`)).toContain(AUDIT_PATH);
    const tiles = [...document.querySelectorAll('.stat-grid > .stat')].map((tile) => [
      tile.querySelector('b')?.textContent,
      tile.lastChild?.textContent,
    ]);
    expect(tiles).toEqual([
      ['2', 'channels'],
      ['3', 'members'],
      ['4', 'devices'],
      ['1200', 'active msgs'],
      ['6', 'deleted msgs'],
      ['7', 'files'],
      ['1048576', 'file bytes'],
      ['9', 'audit events'],
    ]);
    expect(screen.getAllByRole('heading', { level: 3 }).map((h) => h.textContent)).toEqual([
      'Workspace statistics',
      'Channels',
      'Audit log (recent)',
    ]);
    const [channels, audit] = tables();
    expect(cells(channels!)).toEqual([
      ['Channel', 'Messages', 'Members'],
      ['# zeta', '1000', '3'],
      ['# alpha', '200', '2'],
    ]);
    await waitFor(() => expect(cells(audit!)).toHaveLength(4));
    expect(cells(audit!)).toEqual([
      ['When', 'Event', 'Scope'],
      [
        `${new Date('2026-03-01T09:30:00Z').toLocaleString()} | muted small`,
        'message.expired',
        'channel:c2 | muted small',
      ],
      [
        `${new Date('2026-03-02T10:00:00Z').toLocaleString()} | muted small`,
        'file.uploaded',
        'channel:c1 | muted small',
      ],
      ['Invalid Date | muted small', 'workspace.created', 'workspace:w1 | muted small'],
    ]);
  });

  it.each<[string, Route, string]>([
    ['refused', json({ message: 'Server trouble' }, 500), 'Could not load the workspace statistics: Server trouble'],
    ['malformed', json([STATS]), 'Could not load the workspace statistics: The server sent an answer'],
  ])('says that the statistics failed when %s, and loads both again on Retry', async (_, failing, line) => {
    let mended = false;
    const { sent } = open({ [STATS_PATH]: () => (mended ? json(STATS)() : failing()), [AUDIT_PATH]: json(AUDIT) });
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toMatch(new RegExp(`^${line}.*Retry$`));
    expect(screen.queryByText('Loading…')).toBeNull();
    expect(tables()).toEqual([]);

    const asked = sent.length;
    mended = true;
    fireEvent.click(within(alert).getByRole('button', { name: 'Retry' }));
    await screen.findByRole('heading', { level: 3, name: 'Workspace statistics' });
    expect(screen.queryByRole('alert')).toBeNull();
    await waitFor(() => expect(cells(tables()[1]!)).toHaveLength(4));
    expect(sent.slice(asked).map((r) => `${r.method} ${r.url}`)).toEqual([STATS_PATH, AUDIT_PATH]);
  });

  it.each<[string, Route, string]>([
    ['refused', json({ message: 'nope' }, 500), 'Could not load the audit log: nope'],
    ['not a list', json({ events: AUDIT }), 'Could not load the audit log: The server sent an answer'],
  ])(
    'says that the audit log failed when %s, beside the statistics, and loads both again on Retry',
    async (_, failing, line) => {
      let mended = false;
      const { sent } = open({ [STATS_PATH]: json(STATS), [AUDIT_PATH]: () => (mended ? json(AUDIT)() : failing()) });
      const alert = await screen.findByRole('alert');
      expect(alert.textContent).toMatch(new RegExp(`^${line}.*Retry$`));
      expect(alert.previousElementSibling?.textContent).toBe('Audit log (recent)');
      // The statistics and the channels stand; only the audit table is not drawn.
      expect(tables().map((table) => cells(table).length - 1)).toEqual([2]);

      const asked = sent.length;
      mended = true;
      fireEvent.click(within(alert).getByRole('button', { name: 'Retry' }));
      await waitFor(() => expect(tables()).toHaveLength(2));
      expect(screen.queryByRole('alert')).toBeNull();
      await waitFor(() => expect(cells(tables()[1]!)).toHaveLength(4));
      expect(sent.slice(asked).map((r) => `${r.method} ${r.url}`)).toEqual([STATS_PATH, AUDIT_PATH]);
    },
  );

  it.each<[string, Route, unknown, number[]]>([
    ['the statistics have no channel list', json(AUDIT), undefined, [0, 3]],
    ['the channel list is not a list', json(AUDIT), { c1: 3 }, [0, 3]],
  ])('shows a table with its header row alone when %s', async (_, auditRoute, perChannel, rowCounts) => {
    const answers: Array<Promise<Response>> = [];
    const audit: Route = () => {
      const response = Promise.resolve(auditRoute());
      answers.push(response);
      return response;
    };
    open({ [STATS_PATH]: json({ ...STATS, per_channel: perChannel }), [AUDIT_PATH]: audit });
    await screen.findByRole('heading', { level: 3, name: 'Workspace statistics' });
    await waitFor(async () => expect((await Promise.all(answers)).every((r) => r.bodyUsed)).toBe(true));
    await act(async () => {});
    expect(tables().map((table) => cells(table).length - 1)).toEqual(rowCounts);
    expect(cells(tables()[1]!)[0]).toEqual(['When', 'Event', 'Scope']);
  });

  it('closes by its "Close" button and by a click on the backdrop, never by a click inside the box', async () => {
    const { onClose } = open({ [STATS_PATH]: json(STATS), [AUDIT_PATH]: json(AUDIT) });
    await screen.findByRole('heading', { level: 3, name: 'Workspace statistics' });
    const box = document.querySelector('.modal')!;
    fireEvent.click(box);
    fireEvent.click(screen.getByText('# zeta'));
    // A press in the box let go over the backdrop (selecting text) is no click on the backdrop.
    fireEvent.mouseDown(screen.getByText('# zeta'));
    fireEvent.click(document.querySelector('.modal-backdrop')!);
    expect(onClose).not.toHaveBeenCalled();

    fireEvent.mouseDown(document.querySelector('.modal-backdrop')!);
    fireEvent.click(document.querySelector('.modal-backdrop')!);
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(screen.getByRole('dialog', { name: 'Admin console' })).toBeTruthy();
  });
});
