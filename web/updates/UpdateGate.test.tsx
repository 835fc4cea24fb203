// @vitest-environment jsdom
import { act, fireEvent, render as renderBare, screen } from '@testing-library/react';
import { useEffect, useState, type ReactElement, type ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UpdateStatus } from './release';
import { UpdateBanner, UpdateGate, UpdateRequiredScreen } from './UpdateGate';
import { UpdateServicesContext, type UpdateServices } from './updateServices';

// The watch reports what the test sends; applying an update never ends, as a reload would not.
const watchForUpdates = vi.fn<UpdateServices['watchForUpdates']>();
const applyUpdate = vi.fn<UpdateServices['applyUpdate']>(() => new Promise(() => {}));
const services: UpdateServices = { watchForUpdates, applyUpdate };

const withServices = ({ children }: { children: ReactNode }) => (
  <UpdateServicesContext.Provider value={services}>{children}</UpdateServicesContext.Provider>
);
const render = (ui: ReactElement) => renderBare(ui, { wrapper: withServices });

const base: UpdateStatus = {
  current: '0.1.0',
  latest: '0.2.0',
  updateAvailable: false,
  updateRequired: false,
  mandatory: false,
};
const available: UpdateStatus = { ...base, updateAvailable: true };
const required: UpdateStatus = { ...base, updateRequired: true, notes: 'Security fixes.' };

let report: (s: UpdateStatus) => void;
let stopWatch: ReturnType<typeof vi.fn<() => void>>;
let mounts: number;

// Stands in for the session root: counts its mounts and holds state that a remount loses.
function App() {
  const [typed, setTyped] = useState('');
  useEffect(() => {
    mounts += 1;
  }, []);
  return <input aria-label="app" value={typed} onChange={(e) => setTyped(e.target.value)} />;
}

beforeEach(() => {
  mounts = 0;
  stopWatch = vi.fn<() => void>();
  watchForUpdates.mockReset();
  watchForUpdates.mockImplementation((cb) => {
    report = cb;
    return stopWatch;
  });
  applyUpdate.mockClear();
});

afterEach(() => {
  vi.clearAllMocks();
  vi.restoreAllMocks();
});

function renderGate() {
  const view = render(
    <UpdateGate>
      <App />
    </UpdateGate>,
  );
  const send = (s: UpdateStatus) => act(() => report(s));
  return { ...view, send };
}

describe('UpdateGate', () => {
  it('is not shown without its services', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderBare(<UpdateGate>app</UpdateGate>)).toThrow(
      'the update screens are shown without their services',
    );
  });

  it('watches from mount to unmount, with the default period', () => {
    const { unmount } = renderGate();
    expect(watchForUpdates).toHaveBeenCalledWith(expect.any(Function));
    expect(stopWatch).not.toHaveBeenCalled();
    unmount();
    expect(stopWatch).toHaveBeenCalled();
  });

  it('replaces the application entirely while an update is required; it mounts afresh when lifted', () => {
    const { send, container } = renderGate();
    fireEvent.change(screen.getByLabelText('app'), { target: { value: 'typed before' } });

    send(required);
    expect(screen.queryByLabelText('app')).toBeNull();
    expect(container.children).toHaveLength(1);
    expect(screen.getByRole('alertdialog', { name: 'Update required' })).toBeTruthy();

    send(base);
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect((screen.getByLabelText('app') as HTMLInputElement).value).toBe('');
    expect(mounts).toBe(2);
  });

  it('adds the banner beside the application without remounting it', () => {
    const { send } = renderGate();
    send(available);
    expect(screen.getByRole('status').textContent).toContain('Update available');
    expect(screen.getByLabelText('app')).toBeTruthy();
    send(base);
    expect(screen.queryByRole('status')).toBeNull();
    expect(mounts).toBe(1);
  });

  it('"Later" hides the banner for good, but a required update still blocks', () => {
    const { send } = renderGate();
    send(available);
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByRole('status')).toBeNull();

    send({ ...available, latest: '0.3.0' });
    expect(screen.queryByRole('status')).toBeNull();

    send({ ...available, updateRequired: true });
    expect(screen.getByRole('alertdialog')).toBeTruthy();

    send(available);
    expect(screen.queryByRole('status')).toBeNull();
    expect(screen.getByLabelText('app')).toBeTruthy();
  });
});

describe('UpdateRequiredScreen', () => {
  it.each<[string, UpdateStatus, string, string | null]>([
    [
      'latest and notes',
      required,
      'A newer version of Velmio is required to continue. Your version 0.1.0 is no longer supported (latest 0.2.0).',
      'Security fixes.',
    ],
    [
      'no latest, empty notes',
      { ...required, latest: '', notes: '' },
      'A newer version of Velmio is required to continue. Your version 0.1.0 is no longer supported.',
      null,
    ],
  ])('shows %s', (_name, status, text, notes) => {
    const { container } = render(<UpdateRequiredScreen status={status} />);
    const gate = container.firstElementChild!;
    expect(gate.className).toBe('update-gate');
    expect(gate.getAttribute('role')).toBe('alertdialog');
    expect(gate.getAttribute('aria-modal')).toBe('true');
    expect(gate.getAttribute('aria-label')).toBe('Update required');

    const card = gate.querySelector(':scope > .update-card')!;
    expect(card.querySelector('h2')!.textContent).toBe('Update required');
    const paragraph = card.querySelector('p')!;
    expect(paragraph.textContent).toBe(text);
    expect([...paragraph.querySelectorAll('code')].map((c) => c.textContent)).toEqual(
      status.latest ? ['0.1.0', '0.2.0'] : ['0.1.0'],
    );
    expect(card.querySelector('.update-notes')?.textContent ?? null).toBe(notes);
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Update now']);
  });

  it('shows notes as plain text', () => {
    const { container } = render(<UpdateRequiredScreen status={{ ...required, notes: '<b>bold</b>' }} />);
    expect(container.querySelector('.update-notes')!.textContent).toBe('<b>bold</b>');
    expect(container.querySelector('.update-notes b')).toBeNull();
  });
});

describe('UpdateBanner', () => {
  it.each<[string, string]>([
    ['0.2.0', 'Update available — version 0.2.0.'],
    ['', 'Update available.'],
  ])('reads right with latest %j, without notes or running version', (latest, text) => {
    const { container } = render(<UpdateBanner status={{ ...available, latest, notes: 'n' }} onDismiss={() => {}} />);
    const banner = screen.getByRole('status');
    expect(banner.className).toBe('update-banner');
    expect(banner.firstElementChild!.textContent).toBe(text);
    expect(container.querySelector('strong')?.textContent ?? '').toBe(latest);
    expect(banner.textContent).not.toContain('0.1.0');
    const actions = banner.querySelector('.update-banner-actions')!;
    const [reload, later] = [...actions.querySelectorAll('button')] as [HTMLButtonElement, HTMLButtonElement];
    expect([reload.textContent, reload.className]).toEqual(['Reload', 'btn-update sm']);
    expect([later.textContent, later.className, later.getAttribute('aria-label')]).toEqual([
      'Later',
      'btn-link',
      'Dismiss',
    ]);
  });

  it('"Later" calls onDismiss', () => {
    const onDismiss = vi.fn();
    render(<UpdateBanner status={available} onDismiss={onDismiss} />);
    fireEvent.click(screen.getByText('Later'));
    expect(onDismiss).toHaveBeenCalledTimes(1);
    expect(applyUpdate).not.toHaveBeenCalled();
  });
});

describe('the update buttons', () => {
  it.each([
    ['Update now', () => <UpdateRequiredScreen status={required} />],
    ['Reload', () => <UpdateBanner status={available} onDismiss={() => {}} />],
  ])('"%s" disables itself, reads "Updating…" and applies the update once', (label, make) => {
    render(make());
    const button = screen.getByRole('button', { name: label }) as HTMLButtonElement;
    fireEvent.click(button);
    expect(button.disabled).toBe(true);
    expect(button.textContent).toBe('Updating…');
    fireEvent.click(button);
    expect(applyUpdate).toHaveBeenCalledTimes(1);
  });
});
