// @vitest-environment jsdom
import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CAPABILITIES_REFRESH_MS } from './capabilities';
import { CapabilitiesProvider, useFeature } from './CapabilitiesProvider';

function Features() {
  const flags = {
    admin_console: useFeature('admin_console'),
    file_sharing: useFeature('file_sharing'),
    voice_calls: useFeature('voice_calls'),
    screen_share: useFeature('screen_share'),
    messaging: useFeature('messaging'),
  };
  const on = Object.entries(flags).flatMap(([name, isOn]) => (isOn ? [name] : []));
  return <div data-testid="features">{on.join(',') || 'none'}</div>;
}

// Every request waits until the test answers it, so late and overlapping answers can be staged.
interface Pending {
  workspace: string | null;
  respond: (r: Response | Error) => Promise<void>;
}
let requests: Pending[];

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  requests = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(
      (url: string) =>
        new Promise<Response>((resolve, reject) => {
          requests.push({
            workspace: new URLSearchParams(url.split('?')[1]).get('workspace'),
            respond: async (r) => {
              if (r instanceof Error) reject(r);
              else resolve(r);
              await act(() => vi.advanceTimersByTimeAsync(0));
            },
          });
        }),
    ),
  );
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const shown = () => screen.getByTestId('features').textContent;
const features = (f: Record<string, unknown>) => Response.json({ features: f });

function renderProvider(workspaceId?: string) {
  const view = render(
    <CapabilitiesProvider workspaceId={workspaceId}>
      <Features />
    </CapabilitiesProvider>,
  );
  return (next?: string) =>
    view.rerender(
      <CapabilitiesProvider workspaceId={next}>
        <Features />
      </CapabilitiesProvider>,
    );
}

describe('CapabilitiesProvider', () => {
  it('reads every feature as off until the first answer, then as the answer says', async () => {
    renderProvider('w1');
    expect(shown()).toBe('none');
    await requests[0]!.respond(features({ voice_calls: true }));
    expect(shown()).toBe('voice_calls');
  });

  it('refreshes every 10 minutes; a failure stores the defaults, an empty object turns all off', async () => {
    renderProvider('w1');
    await requests[0]!.respond(features({ file_sharing: true, admin_console: 1 }));
    expect(shown()).toBe('admin_console,file_sharing');

    await act(() => vi.advanceTimersByTimeAsync(CAPABILITIES_REFRESH_MS));
    expect(requests).toHaveLength(2);
    await requests[1]!.respond(new Response('{}', { status: 500 }));
    expect(shown()).toBe('messaging');

    await act(() => vi.advanceTimersByTimeAsync(CAPABILITIES_REFRESH_MS));
    await requests[2]!.respond(Response.json({}));
    expect(shown()).toBe('none');
  });

  it('drops answers for a workspace no longer selected and keeps the old switches until the new ones come', async () => {
    const select = renderProvider('A');
    await requests[0]!.respond(features({ file_sharing: true }));
    await act(() => vi.advanceTimersByTimeAsync(CAPABILITIES_REFRESH_MS));
    expect(requests.map((r) => r.workspace)).toEqual(['A', 'A']);

    select('B');
    expect(requests.map((r) => r.workspace)).toEqual(['A', 'A', 'B']);
    await requests[1]!.respond(features({ admin_console: true }));
    expect(shown()).toBe('file_sharing');
    await requests[2]!.respond(features({ screen_share: true }));
    expect(shown()).toBe('screen_share');
  });

  it('restarts the timer for the new workspace from the moment of the change', async () => {
    const select = renderProvider('A');
    await act(() => vi.advanceTimersByTimeAsync(CAPABILITIES_REFRESH_MS / 2));
    select(undefined);
    expect(requests.map((r) => r.workspace)).toEqual(['A', null]);
    await act(() => vi.advanceTimersByTimeAsync(CAPABILITIES_REFRESH_MS - 1));
    expect(requests).toHaveLength(2);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(requests.map((r) => r.workspace)).toEqual(['A', null, null]);
  });

  it('keeps what it has when local storage fails', async () => {
    renderProvider('w1');
    await requests[0]!.respond(features({ voice_calls: true }));
    const getItem = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('storage disabled');
    });
    await act(() => vi.advanceTimersByTimeAsync(CAPABILITIES_REFRESH_MS));
    getItem.mockRestore();
    expect(requests).toHaveLength(1);
    expect(shown()).toBe('voice_calls');
  });

  it('stops asking once unmounted', async () => {
    const view = render(<CapabilitiesProvider workspaceId="w1" />);
    view.unmount();
    await act(() => vi.advanceTimersByTimeAsync(3 * CAPABILITIES_REFRESH_MS));
    expect(requests).toHaveLength(1);
  });
});

it('useFeature is off outside any provider', () => {
  render(<Features />);
  expect(shown()).toBe('none');
});
