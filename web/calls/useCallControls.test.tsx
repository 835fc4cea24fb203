// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useEffect, useRef } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CapabilitiesContext } from '../updates/CapabilitiesProvider';
import { DEFAULT_CAPABILITIES } from '../updates/capabilities';
import { CallPanel, MediaActions } from './CallPieces';
import { deriveMediaKey, sealMediaFrame } from './mediaFrame';
import {
  FakeEndpoint,
  FakeMediaStream,
  FakePeerConnection,
  FakeTrack,
  installFakeWebRtc,
  type FakeMedia,
} from './testing/fakeWebRtc';
import { FRAMES_FAILING_AFTER } from './CallSession';
import { ANSWERED_ELSEWHERE_TEXT, MEDIA_FAILING_TEXT } from './callRules';
import {
  ALERT_CAMERA_UNAVAILABLE,
  ALERT_KEY_NOT_READY,
  ALERT_MEDIA_UNAVAILABLE,
  DISCONNECTED_GRACE_MS,
  useCallControls,
  type CallControls,
} from './useCallControls';

/** A realtime link that keeps what it is sent. */
class FakeLink {
  readyState: number = WebSocket.OPEN;
  readonly sent: Array<Record<string, unknown>> = [];
  private onOpen: Array<() => void> = [];
  send(text: string): void {
    if (this.readyState !== WebSocket.OPEN) throw new Error('not open');
    this.sent.push(JSON.parse(text));
  }
  addEventListener(_type: 'open', listener: () => void): void {
    this.onOpen.push(listener);
  }
  close(): void {
    this.readyState = WebSocket.CLOSED;
  }
  open(): void {
    this.readyState = WebSocket.OPEN;
    for (const listener of this.onOpen.splice(0)) listener();
  }
  types(): unknown[] {
    return this.sent.map((f) => f.type);
  }
}

const SECRET = new Uint8Array(32).fill(3);
let controls: CallControls;
// What the view around the controls answers: secrets of other epochs, the channel's members, its status line.
let loadSecret: (epoch: number) => Promise<Uint8Array | undefined>;
let members: string[] | null;
let statusText: string;

function CallView({ channelId, link, secret }: { channelId: string; link: FakeLink | null; secret: boolean }) {
  const socketRef = useRef<WebSocket | null>(null);
  // As the channel view does: the channel's link is stored by an effect and closed by its clean-up.
  useEffect(() => {
    socketRef.current = link as unknown as WebSocket;
    return () => link?.close();
  }, [channelId, link]);
  const epochSecrets = new Map(secret ? [[1, SECRET]] : []);
  controls = useCallControls({
    channelId,
    currentEpoch: 1,
    epochSecrets,
    socketRef,
    deviceId: 'd-me',
    userId: 'u-me',
    loadEpochSecret: (epoch) => loadSecret(epoch),
    channelMembers: () => (members === null ? Promise.reject(new Error('offline')) : Promise.resolve(members)),
    showStatus: (text) => (statusText = text),
  });
  return (
    <>
      <MediaActions callState={controls.callState} keyReady={secret} onStart={(s) => void controls.startCall(s)} />
      <CallPanel
        callState={controls.callState}
        localStream={controls.localStream}
        remoteStream={controls.remoteStream}
        pqMedia={controls.pqMedia}
        onAccept={() => void controls.acceptCall()}
        onEnd={() => controls.endCall()}
      />
    </>
  );
}

let media: FakeMedia;
let link: FakeLink;
const alerts = vi.fn();

function show(props: Partial<{ channelId: string; link: FakeLink | null; secret: boolean }> = {}) {
  const all = { channelId: 'c1', link, secret: true, ...props };
  const caps = { ...DEFAULT_CAPABILITIES, features: { video_calls: true, screen_share: true } };
  const view = (p: typeof all) => (
    <CapabilitiesContext.Provider value={caps}>
      <CallView {...p} />
    </CapabilitiesContext.Provider>
  );
  const result = render(view(all));
  return { ...result, rerender: (next: Partial<typeof all>) => result.rerender(view({ ...all, ...next })) };
}

const frame = (f: Record<string, unknown>) => act(() => controls.handleCallFrame(f));
/** One frame from the other side, sealed under the channel's key for epoch 1, reaches the connection's receiver. */
async function receiveSealed(pc: FakePeerConnection, key = deriveMediaKey(SECRET, 'c1', 1)): Promise<FakeEndpoint> {
  const sealed = await sealMediaFrame(key, new Uint8Array([1, 2, 3]), 5n);
  let receiver!: FakeEndpoint;
  await act(async () => {
    receiver = pc.remoteTrack(new FakeMediaStream([]), new FakeTrack('video')) as FakeEndpoint;
    receiver.push(sealed);
    await vi.waitFor(() => expect(receiver.out).toHaveLength(1));
  });
  return receiver;
}
const panelText = () => document.querySelector('.call-controls .muted')?.textContent ?? null;
const pcs = () => FakePeerConnection.made;
const sdp = { type: 'offer', sdp: 'v=0 alice' };

beforeEach(() => {
  media = installFakeWebRtc();
  vi.stubGlobal('alert', alerts);
  alerts.mockReset();
  link = new FakeLink();
  loadSecret = async () => undefined;
  members = null;
  statusText = '';
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('the inviting side', () => {
  it('rings, offers to the first member who accepts, and is in the call once connected', async () => {
    show();
    fireEvent.click(screen.getByText('Call'));
    await waitFor(() => expect(panelText()).toMatch(/^Ringing…/));
    expect(link.types()).toEqual(['call-invite']);
    expect(media.requests).toEqual([{ kind: 'user', constraints: { audio: true, video: true } }]);

    await frame({ type: 'call-accept', from: 'u-bob' });
    await waitFor(() => expect(link.types()).toEqual(['call-invite', 'signal']));
    await frame({ type: 'call-accept', from: 'u-carol' });
    await frame({ type: 'signal', kind: 'answer', sdp: { type: 'answer', sdp: 'v=0 carol' }, from: 'u-carol' });
    await frame({ type: 'signal', kind: 'answer', sdp: { type: 'answer', sdp: 'v=0 bob' }, from: 'u-bob' });
    expect(pcs()).toHaveLength(1);
    await waitFor(() => expect(pcs()[0]!.remoteDescription).toEqual({ type: 'answer', sdp: 'v=0 bob' }));
    // Nothing is said of encryption before any media flows.
    expect(panelText()).toBe('Ringing…');

    act(() => pcs()[0]!.changeState('connected'));
    expect(panelText()).toBe('In call');
    await receiveSealed(pcs()[0]!);
    await waitFor(() => expect(panelText()).toMatch(/^In call · media E2E-encrypted/));
    // Carol declining does not end Bob's call; Bob hanging up does, and nothing is sent back.
    await frame({ type: 'call-end', from: 'u-carol' });
    expect(panelText()).toMatch(/^In call/);
    await frame({ type: 'call-end', from: 'u-bob' });
    expect(panelText()).toBeNull();
    expect(link.types()).toEqual(['call-invite', 'signal']);
    expect(media.streams[0]!.tracks.every((t) => t.readyState === 'ended')).toBe(true);
    expect(pcs()[0]!.closed).toBe(true);
  });

  it.each([
    ['no key', false, null, ALERT_KEY_NOT_READY, 0],
    ['media refused', true, new Error('NotAllowedError'), ALERT_MEDIA_UNAVAILABLE, 1],
  ])('with %s alerts, stays idle and sends nothing', async (_name, secret, refusal, text, requests) => {
    media.refuse = refusal;
    show({ secret });
    await act(() => controls.startCall(true));
    expect(alerts).toHaveBeenCalledExactlyOnceWith(text);
    expect(media.requests).toHaveLength(requests);
    expect(panelText()).toBeNull();
    expect(link.sent).toEqual([]);
  });

  it('hangs up while ringing: "call-end" sent, camera released', async () => {
    show();
    await act(() => controls.startCall());
    fireEvent.click(screen.getByRole('button', { name: 'Hang up' }));
    expect(link.types()).toEqual(['call-invite', 'call-end']);
    expect(media.streams[0]!.tracks.map((t) => t.readyState)).toEqual(['ended', 'ended']);
    expect(screen.getByText('Call')).toBeTruthy();
  });

  it('waits for a link that is still connecting; a closed one sends nothing', async () => {
    link.readyState = WebSocket.CONNECTING;
    show();
    await act(() => controls.startCall());
    expect(link.sent).toEqual([]);
    link.open();
    expect(link.types()).toEqual(['call-invite']);
    link.readyState = WebSocket.CLOSED;
    act(() => controls.endCall());
    expect(link.types()).toEqual(['call-invite']);
  });
});

describe('the invited side', () => {
  it('shows the invitation, accepts with camera and microphone, and answers the inviter only', async () => {
    show();
    await frame({ type: 'call-invite', from: 'u-alice' });
    expect(panelText()).toMatch(/^Incoming call/);
    await frame({ type: 'call-invite', from: 'u-carol' });
    await frame({ type: 'call-end', from: 'u-carol' });
    expect(panelText()).toMatch(/^Incoming call/);

    fireEvent.click(screen.getByRole('button', { name: 'Accept' }));
    await waitFor(() => expect(panelText()).toMatch(/^In call/));
    expect(link.types()).toEqual(['call-accept']);
    expect(panelText()).toBe('In call');

    await frame({ type: 'signal', kind: 'offer', sdp: { type: 'offer', sdp: 'v=0 carol' }, from: 'u-carol' });
    await frame({ type: 'signal', kind: 'offer', sdp: { type: 'offer', sdp: 'v=0 alice' }, from: 'u-alice' });
    await waitFor(() => expect(link.types()).toEqual(['call-accept', 'signal']));
    expect(pcs()).toHaveLength(1);
    expect(pcs()[0]!.remoteDescription).toEqual({ type: 'offer', sdp: 'v=0 alice' });
    await receiveSealed(pcs()[0]!);
    await waitFor(() => expect(panelText()).toMatch(/^In call · media E2E-encrypted/));
    await frame({ type: 'ice', candidate: { candidate: 'candidate:a' }, from: 'u-alice' });
    await frame({ type: 'ice', candidate: { candidate: 'candidate:c' }, from: 'u-carol' });
    await waitFor(() => expect(pcs()[0]!.added).toEqual([{ candidate: 'candidate:a' }]));
  });

  it.each([
    ['no key', false, null, null],
    ['media refused', true, new Error('NotFoundError'), ALERT_CAMERA_UNAVAILABLE],
  ])('with %s stays on the invitation and sends nothing', async (_name, secret, refusal, text) => {
    media.refuse = refusal;
    show({ secret });
    await frame({ type: 'call-invite', from: 'u-alice' });
    await act(() => controls.acceptCall());
    expect(alerts.mock.calls).toEqual(text === null ? [] : [[text]]);
    expect(panelText()).toMatch(/^Incoming call/);
    expect(link.sent).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Decline' }));
    expect(link.types()).toEqual(['call-end']);
    expect(panelText()).toBeNull();
  });

  it('does not take up an invitation that ended while the camera was being asked for', async () => {
    show();
    await frame({ type: 'call-invite', from: 'u-alice' });
    const release = media.holdNext();
    const accepting = controls.acceptCall();
    await frame({ type: 'call-end', from: 'u-alice' });
    release();
    await act(() => accepting);
    expect(link.sent).toEqual([]);
    expect(panelText()).toBeNull();
    expect(media.streams[0]!.tracks.every((t) => t.readyState === 'ended')).toBe(true);
  });

  it('ignores invitations where the web view has no peer connections', async () => {
    vi.stubGlobal('RTCPeerConnection', undefined);
    show();
    await frame({ type: 'call-invite', from: 'u-alice' });
    expect(panelText()).toBeNull();
  });
});

describe('leaving', () => {
  it('another channel ends the call with "call-end" on the call’s own link, and nothing goes on the new one', async () => {
    const view = show();
    await act(() => controls.startCall());
    await frame({ type: 'call-accept', from: 'u-bob' });
    await waitFor(() => expect(link.types()).toEqual(['call-invite', 'signal']));
    const pc = pcs()[0]!;
    const next = new FakeLink();
    view.rerender({ channelId: 'c2', link: next });
    expect(link.types()).toEqual(['call-invite', 'signal', 'call-end']);
    expect(panelText()).toBeNull();
    expect(media.streams[0]!.tracks.every((t) => t.readyState === 'ended')).toBe(true);
    expect(pc.closed).toBe(true);
    // The old connection's late candidates go nowhere.
    pc.gather({ candidate: 'candidate:late' });
    expect(next.sent).toEqual([]);
    expect(screen.getByText('Call')).toBeTruthy();
  });

  it.each([
    ['an invitation', 'in', ['call-end']],
    ['a call', 'active', ['call-accept', 'call-end']],
  ])('the view going away with %s hangs up and says so', async (_name, state, sent) => {
    const view = show();
    await frame({ type: 'call-invite', from: 'u-alice' });
    if (state === 'active') await act(() => controls.acceptCall());
    view.unmount();
    expect(link.types()).toEqual(sent);
    expect(media.streams.flatMap((s) => s.tracks).every((t) => t.readyState === 'ended')).toBe(true);
  });

  it('releases media that arrives after the view went away, and announces nothing', async () => {
    const view = show();
    const release = media.holdNext();
    const starting = controls.startCall();
    view.unmount();
    release();
    await starting;
    expect(link.sent).toEqual([]);
    expect(alerts).not.toHaveBeenCalled();
    expect(media.streams[0]!.tracks.every((t) => t.readyState === 'ended')).toBe(true);
  });
});

/** This side calls and Bob's device b1 accepts: the offer goes out, the connection is made. */
async function callAcceptedByBob(screen = false): Promise<FakePeerConnection> {
  await act(() => controls.startCall(screen));
  await frame({ type: 'call-accept', from: 'u-bob', device: 'b1', to: 'd-me' });
  await waitFor(() => expect(link.types()).toEqual(['call-invite', 'signal']));
  return pcs()[0]!;
}
const allTracksEnded = () => media.streams.flatMap((s) => s.tracks).every((t) => t.readyState === 'ended');
const lastSent = () => link.sent.at(-1);

describe('addressing', () => {
  it('names this device on every frame and the peer device on every frame meant for it', async () => {
    show();
    const pc = await callAcceptedByBob();
    act(() => pc.gather({ candidate: 'candidate:a' }));
    act(() => controls.endCall());
    expect(link.sent).toEqual([
      { type: 'call-invite', epoch: 1, device: 'd-me' },
      { type: 'signal', kind: 'offer', sdp: { type: 'offer', sdp: 'v=0 offer 0' }, device: 'd-me', to: 'b1' },
      { type: 'ice', candidate: { candidate: 'candidate:a' }, device: 'd-me', to: 'b1' },
      // The inviter's end is for every device the invitation rang on.
      { type: 'call-end', device: 'd-me' },
    ]);
  });

  it('answers the inviting device only, and a decline is meant for it', async () => {
    show();
    await frame({ type: 'call-invite', from: 'u-alice', device: 'a1', epoch: 1 });
    await act(() => controls.acceptCall());
    act(() => controls.endCall());
    expect(link.sent).toEqual([
      { type: 'call-accept', device: 'd-me', to: 'a1' },
      { type: 'call-end', device: 'd-me', to: 'a1' },
    ]);
  });
});

describe('a call whose other side is gone', () => {
  it.each(['failed', 'closed'] as const)('ends as Hang up does when its connection is %s', async (state) => {
    show();
    const pc = await callAcceptedByBob();
    act(() => pc.changeState('connected'));
    act(() => pc.changeState(state));
    expect(panelText()).toBeNull();
    expect(allTracksEnded()).toBe(true);
    expect(lastSent()).toEqual({ type: 'call-end', device: 'd-me' });
    expect(screen.getByText('Call')).toBeTruthy();
  });

  it('ends when its connection stays disconnected past the grace period, not when it recovers', async () => {
    show();
    const pc = await callAcceptedByBob();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      act(() => pc.changeState('disconnected'));
      act(() => pc.changeState('connected'));
      act(() => vi.advanceTimersByTime(DISCONNECTED_GRACE_MS));
      expect(panelText()).toMatch(/^In call/);
      act(() => pc.changeState('disconnected'));
      act(() => vi.advanceTimersByTime(DISCONNECTED_GRACE_MS - 1));
      expect(panelText()).toMatch(/^In call/);
      act(() => vi.advanceTimersByTime(1));
      expect(panelText()).toBeNull();
      expect(allTracksEnded()).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it('ends, saying so, when the page goes away', async () => {
    show();
    await callAcceptedByBob();
    act(() => void window.dispatchEvent(new Event('pagehide')));
    expect(panelText()).toBeNull();
    expect(lastSent()).toEqual({ type: 'call-end', device: 'd-me' });
    expect(allTracksEnded()).toBe(true);
  });

  it('gives way, without a word to the peer, to a new invitation from the peer device', async () => {
    show();
    await frame({ type: 'call-invite', from: 'u-alice', device: 'a1', epoch: 1 });
    await act(() => controls.acceptCall());
    await frame({ type: 'call-invite', from: 'u-alice', device: 'a1', epoch: 1 });
    expect(panelText()).toBe('Incoming call');
    expect(allTracksEnded()).toBe(true);
    expect(link.types()).toEqual(['call-accept']);
    await act(() => controls.acceptCall());
    expect(link.types()).toEqual(['call-accept', 'call-accept']);
    expect(panelText()).toMatch(/^In call/);
  });

  it('ends a screen share whose track the browser stopped', async () => {
    show();
    await callAcceptedByBob(true);
    act(() => media.streams[0]!.tracks[0]!.endFromOutside());
    expect(panelText()).toBeNull();
    expect(lastSent()).toEqual({ type: 'call-end', device: 'd-me' });
  });
});

describe('one invitation, several devices', () => {
  it('stops ringing without a word or a camera when the invitation is answered elsewhere', async () => {
    show();
    await frame({ type: 'call-invite', from: 'u-alice', device: 'a1', epoch: 1 });
    await frame({ type: 'signal', kind: 'offer', sdp, from: 'u-alice', device: 'a1', to: 'd-other' });
    expect(panelText()).toBeNull();
    expect(statusText).toBe(ANSWERED_ELSEWHERE_TEXT);
    expect(link.sent).toEqual([]);
    expect(media.requests).toEqual([]);
    // The next invitation clears the line.
    await frame({ type: 'call-invite', from: 'u-alice', device: 'a1', epoch: 1 });
    expect(statusText).toBe('');
  });

  it('lets go of the camera when its acceptance came too late', async () => {
    show();
    await frame({ type: 'call-invite', from: 'u-alice', device: 'a1', epoch: 1 });
    await act(() => controls.acceptCall());
    await frame({ type: 'call-end', from: 'u-alice', device: 'a1', to: 'd-me', elsewhere: true });
    expect(panelText()).toBeNull();
    expect(statusText).toBe(ANSWERED_ELSEWHERE_TEXT);
    expect(allTracksEnded()).toBe(true);
    expect(link.types()).toEqual(['call-accept']);
  });

  it('turns a late acceptance away, and the call goes on', async () => {
    show();
    await callAcceptedByBob();
    await frame({ type: 'call-accept', from: 'u-carol', device: 'c1', to: 'd-me' });
    expect(lastSent()).toEqual({ type: 'call-end', device: 'd-me', to: 'c1', elsewhere: true });
    expect(pcs()).toHaveLength(1);
    expect(panelText()).toMatch(/^Ringing…/);
  });

  it('keeps ringing for the others when one member of three declines; the last decline withdraws it', async () => {
    members = ['u-me', 'u-bob', 'u-carol'];
    show();
    await act(() => controls.startCall());
    await frame({ type: 'call-end', from: 'u-carol', device: 'c1', to: 'd-me' });
    expect(panelText()).toMatch(/^Ringing…/);
    await frame({ type: 'call-end', from: 'u-bob', device: 'b2', to: 'd-me' });
    expect(panelText()).toBeNull();
    expect(allTracksEnded()).toBe(true);
    // Said to every device, so the decliner's other devices stop ringing too.
    expect(lastSent()).toEqual({ type: 'call-end', device: 'd-me' });
  });

  it('gives its own invitation up for one made at the same moment by a lower device', async () => {
    show();
    await act(() => controls.startCall());
    await frame({ type: 'call-invite', from: 'u-alice', device: 'a0', epoch: 1 });
    expect(panelText()).toBe('Incoming call');
    expect(lastSent()).toEqual({ type: 'call-end', device: 'd-me' });
    expect(allTracksEnded()).toBe(true);
    await act(() => controls.acceptCall());
    expect(lastSent()).toEqual({ type: 'call-accept', device: 'd-me', to: 'a0' });
  });
});

describe('the key of the epoch the invitation names', () => {
  const OTHER = new Uint8Array(32).fill(9);

  it('is fetched when not held, and the inviter’s frames open under it', async () => {
    const asked: number[] = [];
    loadSecret = async (epoch) => (asked.push(epoch), epoch === 2 ? OTHER : undefined);
    show();
    await frame({ type: 'call-invite', from: 'u-alice', device: 'a1', epoch: 2 });
    await act(() => controls.acceptCall());
    expect(asked).toEqual([2]);
    await frame({ type: 'signal', kind: 'offer', sdp, from: 'u-alice', device: 'a1', to: 'd-me' });
    await waitFor(() => expect(pcs()).toHaveLength(1));
    await receiveSealed(pcs()[0]!, deriveMediaKey(OTHER, 'c1', 2));
    await waitFor(() => expect(panelText()).toMatch(/^In call · media E2E-encrypted/));
  });

  it('left unfetched keeps the invitation ringing and sends nothing', async () => {
    show();
    await frame({ type: 'call-invite', from: 'u-alice', device: 'a1', epoch: 2 });
    await act(() => controls.acceptCall());
    expect(panelText()).toBe('Incoming call');
    expect(link.sent).toEqual([]);
    expect(media.requests).toEqual([]);
  });

  it('is not claimed when the frames that arrive keep failing to open', async () => {
    show();
    await frame({ type: 'call-invite', from: 'u-alice', device: 'a1', epoch: 1 });
    await act(() => controls.acceptCall());
    await frame({ type: 'signal', kind: 'offer', sdp, from: 'u-alice', device: 'a1', to: 'd-me' });
    await waitFor(() => expect(pcs()).toHaveLength(1));
    const wrong = await sealMediaFrame(OTHER, new Uint8Array([1, 2, 3]), 5n);
    act(() => {
      const receiver = pcs()[0]!.remoteTrack(new FakeMediaStream([]), new FakeTrack('video')) as FakeEndpoint;
      for (let i = 0; i < FRAMES_FAILING_AFTER; i++) receiver.push(wrong);
    });
    await waitFor(() => expect(panelText()).toBe(`In call${MEDIA_FAILING_TEXT}`));
  });
});
