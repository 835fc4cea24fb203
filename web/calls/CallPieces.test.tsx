// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CapabilitiesContext } from '../updates/CapabilitiesProvider';
import { DEFAULT_CAPABILITIES, type Capabilities } from '../updates/capabilities';
import type { CallState } from './callRules';
import { CallPanel, MediaActions } from './CallPieces';

afterEach(cleanup);

const switches = (features: Record<string, boolean>): Capabilities => ({ ...DEFAULT_CAPABILITIES, features });
const ALL = { voice_calls: true, video_calls: true, screen_share: true };

describe('MediaActions', () => {
  it.each([
    ['every switch on', switches(ALL), true, 'idle', true, ['Call', 'Share']],
    ['only voice calls', switches({ voice_calls: true }), true, 'idle', true, ['Call']],
    ['only video calls', switches({ video_calls: true }), true, 'idle', true, ['Call']],
    ['only screen sharing', switches({ screen_share: true }), true, 'idle', true, ['Share']],
    ['no call switch', switches({ messaging: true, file_sharing: true }), true, 'idle', true, []],
    ['no switches arrived yet', null, true, 'idle', true, []],
    ['the key not ready', switches(ALL), false, 'idle', true, []],
    ['a call ringing', switches(ALL), true, 'out', true, []],
    ['a call incoming', switches(ALL), true, 'in', true, []],
    ['a call held', switches(ALL), true, 'active', true, []],
    ['a web view without peer connections', switches(ALL), true, 'idle', false, []],
  ] as const)('with %s', (_name, caps, keyReady, callState, callsPossible, buttons) => {
    render(
      <CapabilitiesContext.Provider value={caps}>
        <MediaActions
          callState={callState as CallState}
          keyReady={keyReady}
          callsPossible={callsPossible}
          onStart={() => {}}
        />
      </CapabilitiesContext.Provider>,
    );
    // The icons are hidden from the accessible names.
    expect(screen.queryAllByRole('button').map((b) => b.lastChild?.textContent)).toEqual(buttons);
  });

  it('draws each button with its title and icon, and starts a call or a share', () => {
    const onStart = vi.fn();
    const { container } = render(
      <CapabilitiesContext.Provider value={switches(ALL)}>
        <MediaActions callState="idle" keyReady callsPossible onStart={onStart} />
      </CapabilitiesContext.Provider>,
    );
    expect(container.innerHTML).toBe(
      '<div class="media-actions">' +
        '<button type="button" class="btn-media" title="Start a call"><span class="btn-media-ic" aria-hidden="true">📞</span>Call</button>' +
        '<button type="button" class="btn-media" title="Share your screen"><span class="btn-media-ic" aria-hidden="true">\u{1F5A5}</span>Share</button>' +
        '</div>',
    );
    fireEvent.click(screen.getByTitle('Start a call'));
    fireEvent.click(screen.getByTitle('Share your screen'));
    expect(onStart.mock.calls).toEqual([[false], [true]]);
  });
});

describe('CallPanel', () => {
  const local = { id: 'local' } as unknown as MediaStream;
  const remote = { id: 'remote' } as unknown as MediaStream;

  it.each([
    ['in', 'unknown', 'Incoming call', ['Accept', 'Decline']],
    ['out', 'unknown', 'Ringing…', ['Hang up']],
    ['active', 'unknown', 'In call', ['Hang up']],
    [
      'active',
      'sealed',
      'In call · media E2E-encrypted with the PQ group key over a classical WebRTC transport',
      ['Hang up'],
    ],
    ['active', 'plain', "In call · this call's media is not end-to-end encrypted", ['Hang up']],
    ['active', 'failing', "In call · the other side's media cannot be opened with this channel's key", ['Hang up']],
  ] as const)('while %s (media %s) reads "%s" with %j', (callState, pqMedia, text, buttons) => {
    const onAccept = vi.fn();
    const onEnd = vi.fn();
    const { container } = render(
      <CallPanel
        callState={callState}
        localStream={local}
        remoteStream={remote}
        pqMedia={pqMedia}
        onAccept={onAccept}
        onEnd={onEnd}
      />,
    );
    expect(container.querySelector('.call-panel > .call-controls > .muted.small')?.textContent).toBe(text);
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(buttons);
    for (const name of buttons) fireEvent.click(screen.getByRole('button', { name }));
    expect(onAccept).toHaveBeenCalledTimes((buttons as readonly string[]).includes('Accept') ? 1 : 0);
    expect(onEnd).toHaveBeenCalledOnce();
  });

  it('shows the own picture muted and the other party’s with its sound', () => {
    const { container } = render(
      <CallPanel
        callState="active"
        localStream={local}
        remoteStream={remote}
        pqMedia="sealed"
        onAccept={() => {}}
        onEnd={() => {}}
      />,
    );
    const [mine, theirs] = [...container.querySelectorAll<HTMLVideoElement>('.call-videos > video')] as [
      HTMLVideoElement,
      HTMLVideoElement,
    ];
    expect([mine.className, theirs.className]).toEqual(['call-video local', 'call-video remote']);
    expect([mine.muted, theirs.muted]).toEqual([true, false]);
    expect([mine.srcObject, theirs.srcObject]).toEqual([local, remote]);
    expect(screen.getByRole('button', { name: 'Hang up' }).className).toBe('');
  });

  it('is not there while no call is held', () => {
    const { container } = render(
      <CallPanel
        callState="idle"
        localStream={null}
        remoteStream={null}
        pqMedia="sealed"
        onAccept={() => {}}
        onEnd={() => {}}
      />,
    );
    expect(container.innerHTML).toBe('');
  });
});
