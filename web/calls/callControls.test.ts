import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CallSession, FRAMES_FAILING_AFTER } from './CallSession';
import { FakeCallLink } from './testing/fakeCallLink';
import type { CallPlatform } from './callPlatform';
import {
  ALERT_CAMERA_UNAVAILABLE,
  ALERT_KEY_NOT_READY,
  ALERT_MEDIA_UNAVAILABLE,
  CallControls,
  type CallKeys,
} from './callControls';
import {
  ANSWERED_ELSEWHERE_TEXT,
  BUSY_TEXT,
  CALL_BOUNDS,
  callPanelText,
  MEDIA_FAILING_TEXT,
  MISSED_TEXT,
  NO_ANSWER_TEXT,
  NOT_CONNECTED_TEXT,
} from './callRules';
import { deriveMediaKey, sealMediaFrame } from './mediaFrame';
import {
  FakeEndpoint,
  FakeMediaStream,
  FakePeerConnection,
  FakeTrack,
  fakeWebRtc,
  type FakeMedia,
} from './testing/fakeWebRtc';

const SECRET = new Uint8Array(32).fill(3);
let controls: CallControls;
// What the view around the controls answers: secrets of other epochs, and its status line.
let loadSecret: (epoch: number) => Promise<Uint8Array | undefined>;
let statusText: string;
let media: FakeMedia;
const alerts = vi.fn();
let callsPossible: boolean;
const platform: CallPlatform = {
  alert: alerts,
  createSession: (mediaKey, callbacks) => new CallSession(mediaKey, callbacks, media.rtc),
  callsPossible: () => callsPossible,
};

/** The keys of a channel whose current epoch is 1: its secret held or not, other epochs loaded on request. */
const keysOf = (channelId: string, held = true): CallKeys => ({
  channelId,
  epoch: 1,
  secrets: new Map(held ? [[1, SECRET]] : []),
  loadNamed: (epoch) => loadSecret(epoch),
});

/** A channel's link. */
const openLink = async (channelId: string) => new FakeCallLink(channelId);

/** The controls of a view showing channel c1, as page p-me of this device (d-me) of user u-me. */
async function show({ secret = true }: { secret?: boolean } = {}) {
  controls = new CallControls({
    deviceId: 'd-me',
    pageId: 'p-me',
    userId: 'u-me',
    showStatus: (text) => (statusText = text),
    platform,
  });
  controls.show({ link: await openLink('c1'), keys: keysOf('c1', secret) });
}

/** The link of the channel shown last. */
const socket = () => FakeCallLink.last;
/** A frame from the server on the shown channel's link. */
const frame = async (f: Record<string, unknown>) => socket().receive(f);
/** The call panel's line, or null while no panel is shown. */
const panelText = () => {
  const { callState, pqMedia } = controls.snapshot();
  return callState === 'idle' ? null : callPanelText(callState, pqMedia);
};
/** The Call and Share buttons show again once no call is held (the key being ready). */
const callButtonsShown = () => controls.snapshot().callState === 'idle';
/** One frame from the other side, sealed under the channel's key for epoch 1, reaches the connection's receiver. */
async function receiveSealed(pc: FakePeerConnection, key = deriveMediaKey(SECRET, 'c1', 1)): Promise<FakeEndpoint> {
  const sealed = await sealMediaFrame(key, new Uint8Array([1, 2, 3]), 5n);
  const receiver = pc.remoteTrack(new FakeMediaStream([]), new FakeTrack('video')) as FakeEndpoint;
  receiver.push(sealed);
  await vi.waitFor(() => expect(receiver.out).toHaveLength(1));
  return receiver;
}
const pcs = () => FakePeerConnection.made;
const sdp = { type: 'offer', sdp: 'v=0 alice' };

beforeEach(() => {
  media = fakeWebRtc();
  FakeCallLink.made = [];
  alerts.mockReset();
  callsPossible = true;
  loadSecret = async () => undefined;
  statusText = '';
});
afterEach(() => {
  controls.dispose();
  vi.useRealTimers();
});

describe('the inviting side', () => {
  it('rings, offers to the first member who accepts, and is in the call once connected', async () => {
    await show();
    void controls.startCall();
    await vi.waitFor(() => expect(panelText()).toMatch(/^Ringing…/));
    expect(socket().types()).toEqual(['call-invite']);
    expect(media.requests).toEqual([{ kind: 'user', constraints: { audio: true, video: true } }]);

    await frame({ type: 'call-accept', from: 'u-bob' });
    await vi.waitFor(() => expect(socket().types()).toEqual(['call-invite', 'signal']));
    await frame({ type: 'call-accept', from: 'u-carol' });
    await frame({ type: 'signal', kind: 'answer', sdp: { type: 'answer', sdp: 'v=0 carol' }, from: 'u-carol' });
    await frame({ type: 'signal', kind: 'answer', sdp: { type: 'answer', sdp: 'v=0 bob' }, from: 'u-bob' });
    expect(pcs()).toHaveLength(1);
    await vi.waitFor(() => expect(pcs()[0]!.remoteDescription).toEqual({ type: 'answer', sdp: 'v=0 bob' }));
    // Nothing is said of encryption before any media flows.
    expect(panelText()).toBe('Ringing…');

    pcs()[0]!.changeState('connected');
    expect(panelText()).toBe('In call');
    await receiveSealed(pcs()[0]!);
    await vi.waitFor(() => expect(panelText()).toMatch(/^In call · media E2E-encrypted/));
    // Carol declining does not end Bob's call; Bob hanging up does, and nothing is sent back.
    await frame({ type: 'call-end', from: 'u-carol' });
    expect(panelText()).toMatch(/^In call/);
    await frame({ type: 'call-end', from: 'u-bob' });
    expect(panelText()).toBeNull();
    expect(socket().types()).toEqual(['call-invite', 'signal']);
    expect(media.streams[0]!.tracks.every((t) => t.readyState === 'ended')).toBe(true);
    expect(pcs()[0]!.closed).toBe(true);
  });

  it.each([
    ['no key', false, null, ALERT_KEY_NOT_READY, 0],
    ['media refused', true, new Error('NotAllowedError'), ALERT_MEDIA_UNAVAILABLE, 1],
  ])('with %s alerts, stays idle and sends nothing', async (_name, secret, refusal, text, requests) => {
    media.refuse = refusal;
    await show({ secret });
    await controls.startCall(true);
    expect(alerts).toHaveBeenCalledExactlyOnceWith(text);
    expect(media.requests).toHaveLength(requests);
    expect(panelText()).toBeNull();
    expect(socket().sent).toEqual([]);
  });

  it('hangs up while ringing: "call-end" sent, camera released', async () => {
    await show();
    await controls.startCall();
    controls.endCall();
    expect(socket().types()).toEqual(['call-invite', 'call-end']);
    expect(media.streams[0]!.tracks.map((t) => t.readyState)).toEqual(['ended', 'ended']);
    expect(callButtonsShown()).toBe(true);
  });
});

describe('the invited side', () => {
  it('shows the invitation, accepts with camera and microphone, and answers the inviter only', async () => {
    await show();
    await frame({ type: 'call-invite', from: 'u-alice' });
    expect(panelText()).toMatch(/^Incoming call/);
    await frame({ type: 'call-invite', from: 'u-carol' });
    await frame({ type: 'call-end', from: 'u-carol' });
    expect(panelText()).toMatch(/^Incoming call/);

    void controls.acceptCall();
    await vi.waitFor(() => expect(panelText()).toMatch(/^In call/));
    expect(socket().types()).toEqual(['call-accept']);
    expect(panelText()).toBe('In call');

    await frame({ type: 'signal', kind: 'offer', sdp: { type: 'offer', sdp: 'v=0 carol' }, from: 'u-carol' });
    await frame({ type: 'signal', kind: 'offer', sdp: { type: 'offer', sdp: 'v=0 alice' }, from: 'u-alice' });
    await vi.waitFor(() => expect(socket().types()).toEqual(['call-accept', 'signal']));
    expect(pcs()).toHaveLength(1);
    expect(pcs()[0]!.remoteDescription).toEqual({ type: 'offer', sdp: 'v=0 alice' });
    await receiveSealed(pcs()[0]!);
    await vi.waitFor(() => expect(panelText()).toMatch(/^In call · media E2E-encrypted/));
    await frame({ type: 'ice', candidate: { candidate: 'candidate:a' }, from: 'u-alice' });
    await frame({ type: 'ice', candidate: { candidate: 'candidate:c' }, from: 'u-carol' });
    await vi.waitFor(() => expect(pcs()[0]!.added).toEqual([{ candidate: 'candidate:a' }]));
  });

  it.each([
    ['no key', false, null, null],
    ['media refused', true, new Error('NotFoundError'), ALERT_CAMERA_UNAVAILABLE],
  ])('with %s stays on the invitation and sends nothing', async (_name, secret, refusal, text) => {
    media.refuse = refusal;
    await show({ secret });
    await frame({ type: 'call-invite', from: 'u-alice' });
    await controls.acceptCall();
    expect(alerts.mock.calls).toEqual(text === null ? [] : [[text]]);
    expect(panelText()).toMatch(/^Incoming call/);
    expect(socket().sent).toEqual([]);
    controls.endCall();
    expect(socket().types()).toEqual(['call-end']);
    expect(panelText()).toBeNull();
  });

  it('does not take up an invitation that ended while the camera was being asked for', async () => {
    await show();
    await frame({ type: 'call-invite', from: 'u-alice' });
    const release = media.holdNext();
    const accepting = controls.acceptCall();
    await frame({ type: 'call-end', from: 'u-alice' });
    release();
    await accepting;
    expect(socket().sent).toEqual([]);
    expect(panelText()).toBeNull();
    expect(media.streams[0]!.tracks.every((t) => t.readyState === 'ended')).toBe(true);
  });

  it('ignores invitations where the web view has no peer connections', async () => {
    callsPossible = false;
    await show();
    await frame({ type: 'call-invite', from: 'u-alice' });
    expect(panelText()).toBeNull();
  });
});

describe('leaving', () => {
  it('goes on over its own channel’s link when the view shows another channel, which hears it is busy', async () => {
    await show();
    await controls.startCall();
    await frame({
      type: 'call-accept',
      from: 'u-bob',
      device: 'b1',
      page: 'q1',
      toUser: 'u-me',
      to: 'd-me',
      toPage: 'p-me',
    });
    await vi.waitFor(() => expect(socket().types()).toEqual(['call-invite', 'signal']));
    const pc = pcs()[0]!;
    const first = socket();
    const next = await openLink('c2');
    controls.show({ link: next, keys: keysOf('c2') });
    const second = socket();
    expect(panelText()).toBe('Ringing…');
    // The call's frames still go where the call began, and its peer's frames still reach it.
    pc.gather({ candidate: 'candidate:later' });
    first.receive({
      type: 'signal',
      kind: 'answer',
      sdp: { type: 'answer', sdp: 'v=0 bob' },
      from: 'u-bob',
      device: 'b1',
      page: 'q1',
      toUser: 'u-me',
      to: 'd-me',
      toPage: 'p-me',
    });
    await vi.waitFor(() => expect(pc.remoteDescription).toEqual({ type: 'answer', sdp: 'v=0 bob' }));
    pc.changeState('connected');
    expect(panelText()).toBe('In call');
    expect(first.types()).toEqual(['call-invite', 'signal', 'ice']);
    // An invitation on the channel now shown is told this page is busy, on that channel.
    second.receive({ type: 'call-invite', from: 'u-carol', device: 'c1', page: 'r1', epoch: 1 });
    expect(second.sent).toEqual([
      { type: 'call-busy', device: 'd-me', page: 'p-me', toUser: 'u-carol', to: 'c1', toPage: 'r1' },
    ]);
    expect(panelText()).toBe('In call');
    controls.endCall();
    expect(first.types()).toEqual(['call-invite', 'signal', 'ice', 'call-end']);
    expect(second.types()).toEqual(['call-busy']);
    expect(media.streams[0]!.tracks.every((t) => t.readyState === 'ended')).toBe(true);
    expect(pc.closed).toBe(true);
    expect(callButtonsShown()).toBe(true);
    // Over, the call lets go of its channel's link.
    expect(first.holders).toBe(0);
    first.receive({ type: 'call-invite', from: 'u-dan', device: 'e1', page: 's1', epoch: 1 });
    expect(panelText()).toBeNull();
  });

  it.each([
    ['an invitation', 'in', ['call-end']],
    ['a call', 'active', ['call-accept', 'call-end']],
  ])('the view going away with %s hangs up and says so', async (_name, state, sent) => {
    await show();
    await frame({ type: 'call-invite', from: 'u-alice' });
    if (state === 'active') await controls.acceptCall();
    controls.dispose();
    expect(socket().types()).toEqual(sent);
    expect(media.streams.flatMap((s) => s.tracks).every((t) => t.readyState === 'ended')).toBe(true);
  });

  it('releases media that arrives after the view went away, and announces nothing', async () => {
    await show();
    const release = media.holdNext();
    const starting = controls.startCall();
    controls.dispose();
    release();
    await starting;
    expect(socket().sent).toEqual([]);
    expect(alerts).not.toHaveBeenCalled();
    expect(media.streams[0]!.tracks.every((t) => t.readyState === 'ended')).toBe(true);
  });
});

/** This side calls and Bob's device b1 accepts: the offer goes out, the connection is made. */
async function callAcceptedByBob(screen = false): Promise<FakePeerConnection> {
  await controls.startCall(screen);
  await frame({ type: 'call-accept', from: 'u-bob', device: 'b1', toUser: 'u-me', to: 'd-me' });
  await vi.waitFor(() => expect(socket().types()).toEqual(['call-invite', 'signal']));
  return pcs()[0]!;
}
const allTracksEnded = () => media.streams.flatMap((s) => s.tracks).every((t) => t.readyState === 'ended');
const lastSent = () => socket().sent.at(-1);

describe('addressing', () => {
  it('names this device on every frame and the peer device on every frame meant for it', async () => {
    await show();
    const pc = await callAcceptedByBob();
    pc.gather({ candidate: 'candidate:a' });
    controls.endCall();
    expect(socket().sent).toEqual([
      { type: 'call-invite', epoch: 1, device: 'd-me', page: 'p-me' },
      {
        type: 'signal',
        kind: 'offer',
        sdp: { type: 'offer', sdp: 'v=0 offer 0' },
        device: 'd-me',
        page: 'p-me',
        toUser: 'u-bob',
        to: 'b1',
      },
      { type: 'ice', candidate: { candidate: 'candidate:a' }, device: 'd-me', page: 'p-me', toUser: 'u-bob', to: 'b1' },
      // The inviter's end is for every device the invitation rang on.
      { type: 'call-end', device: 'd-me', page: 'p-me' },
    ]);
  });

  it('answers the inviting device only, and a decline is meant for it', async () => {
    await show();
    await frame({ type: 'call-invite', from: 'u-alice', device: 'a1', epoch: 1 });
    await controls.acceptCall();
    controls.endCall();
    expect(socket().sent).toEqual([
      { type: 'call-ringing', device: 'd-me', page: 'p-me', toUser: 'u-alice', to: 'a1' },
      { type: 'call-accept', device: 'd-me', page: 'p-me', toUser: 'u-alice', to: 'a1' },
      { type: 'call-end', device: 'd-me', page: 'p-me', toUser: 'u-alice', to: 'a1' },
    ]);
  });
});

describe('what reaches the view', () => {
  it('ends the call, saying so, when the view hands Hang up the click event', async () => {
    await show();
    await frame({ type: 'call-invite', from: 'u-alice', device: 'a1', epoch: 1 });
    await controls.acceptCall();
    // As `onClick={call.endCall}` calls it.
    (controls.endCall as (event: unknown) => void)({ type: 'click' });
    expect(panelText()).toBeNull();
    expect(lastSent()).toEqual({ type: 'call-end', device: 'd-me', page: 'p-me', toUser: 'u-alice', to: 'a1' });
  });

  it('turns an acceptance a third member forged in the peer’s name away to that member only', async () => {
    await show();
    await callAcceptedByBob();
    await frame({ type: 'call-accept', from: 'u-carol', device: 'b1', toUser: 'u-me', to: 'd-me', toPage: 'p-me' });
    expect(lastSent()).toEqual({
      type: 'call-end',
      device: 'd-me',
      page: 'p-me',
      toUser: 'u-carol',
      to: 'b1',
      elsewhere: true,
    });
    expect(panelText()).toMatch(/^Ringing…/);
    expect(pcs()).toHaveLength(1);
  });
});

describe('a call whose other side is gone', () => {
  it.each(['failed', 'closed'] as const)('ends as Hang up does when its connection is %s', async (state) => {
    await show();
    const pc = await callAcceptedByBob();
    pc.changeState('connected');
    pc.changeState(state);
    expect(panelText()).toBeNull();
    expect(allTracksEnded()).toBe(true);
    expect(lastSent()).toEqual({ type: 'call-end', device: 'd-me', page: 'p-me' });
    expect(callButtonsShown()).toBe(true);
  });

  it('ends when its connection stays disconnected past the grace period, not when it recovers', async () => {
    await show();
    const pc = await callAcceptedByBob();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      pc.changeState('disconnected');
      pc.changeState('connected');
      vi.advanceTimersByTime(CALL_BOUNDS.disconnectedGraceMs);
      expect(panelText()).toMatch(/^In call/);
      pc.changeState('disconnected');
      vi.advanceTimersByTime(CALL_BOUNDS.disconnectedGraceMs - 1);
      expect(panelText()).toMatch(/^In call/);
      vi.advanceTimersByTime(1);
      expect(panelText()).toBeNull();
      expect(allTracksEnded()).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it('ends, saying so, when the view leaves', async () => {
    await show();
    await callAcceptedByBob();
    controls.leave();
    expect(panelText()).toBeNull();
    expect(lastSent()).toEqual({ type: 'call-end', device: 'd-me', page: 'p-me' });
    expect(allTracksEnded()).toBe(true);
  });

  it('gives way, without a word to the peer, to a new invitation from the peer device', async () => {
    await show();
    await frame({ type: 'call-invite', from: 'u-alice', device: 'a1', epoch: 1 });
    await controls.acceptCall();
    await frame({ type: 'call-invite', from: 'u-alice', device: 'a1', epoch: 1 });
    expect(panelText()).toBe('Incoming call');
    expect(allTracksEnded()).toBe(true);
    expect(socket().types()).toEqual(['call-ringing', 'call-accept', 'call-ringing']);
    await controls.acceptCall();
    expect(socket().types()).toEqual(['call-ringing', 'call-accept', 'call-ringing', 'call-accept']);
    expect(panelText()).toMatch(/^In call/);
  });

  it('takes the peer’s new invitation on the link and with the keys of the call’s channel while the view shows another', async () => {
    const alice = { from: 'u-alice', device: 'a1', page: 'pa' };
    const toMe = { toUser: 'u-me', to: 'd-me', toPage: 'p-me' };
    await show();
    const first = socket();
    await frame({ type: 'call-invite', ...alice, epoch: 1 });
    await controls.acceptCall();
    controls.show({ link: await openLink('c2'), keys: keysOf('c2') });
    // Alice's page reloaded: it invites again where the call began, and is accepted there.
    first.receive({ type: 'call-invite', ...alice, epoch: 1 });
    await controls.acceptCall();
    first.receive({ type: 'signal', kind: 'offer', sdp, ...alice, ...toMe });
    await vi.waitFor(() => expect(pcs()).toHaveLength(1));
    await receiveSealed(pcs()[0]!, deriveMediaKey(SECRET, 'c1', 1));
    await vi.waitFor(() => expect(panelText()).toMatch(/^In call · media E2E-encrypted/));
    // The new call's words go where it began, on the link the old call held.
    expect(first.types()).toEqual(['call-ringing', 'call-accept', 'call-ringing', 'call-accept', 'signal']);
    expect(first.holders).toBe(1);
  });

  it('ends a screen share whose track the browser stopped', async () => {
    await show();
    await callAcceptedByBob(true);
    media.streams[0]!.tracks[0]!.endFromOutside();
    expect(panelText()).toBeNull();
    expect(lastSent()).toEqual({ type: 'call-end', device: 'd-me', page: 'p-me' });
  });
});

describe('one invitation, several devices', () => {
  it('stops ringing without a word or a camera when the invitation is answered elsewhere', async () => {
    await show();
    await frame({ type: 'call-invite', from: 'u-alice', device: 'a1', epoch: 1 });
    await frame({ type: 'signal', kind: 'offer', sdp, from: 'u-alice', device: 'a1', toUser: 'u-me', to: 'd-other' });
    expect(panelText()).toBeNull();
    expect(statusText).toBe(ANSWERED_ELSEWHERE_TEXT);
    expect(socket().types()).toEqual(['call-ringing']);
    expect(media.requests).toEqual([]);
    // The next invitation clears the line.
    await frame({ type: 'call-invite', from: 'u-alice', device: 'a1', epoch: 1 });
    expect(statusText).toBe('');
  });

  it('lets go of the camera when its acceptance came too late', async () => {
    await show();
    await frame({ type: 'call-invite', from: 'u-alice', device: 'a1', epoch: 1 });
    await controls.acceptCall();
    await frame({ type: 'call-end', from: 'u-alice', device: 'a1', toUser: 'u-me', to: 'd-me', elsewhere: true });
    expect(panelText()).toBeNull();
    expect(statusText).toBe(ANSWERED_ELSEWHERE_TEXT);
    expect(allTracksEnded()).toBe(true);
    expect(socket().types()).toEqual(['call-ringing', 'call-accept']);
  });

  it('turns a late acceptance away, and the call goes on', async () => {
    await show();
    await callAcceptedByBob();
    await frame({ type: 'call-accept', from: 'u-carol', device: 'c1', toUser: 'u-me', to: 'd-me' });
    expect(lastSent()).toEqual({
      type: 'call-end',
      device: 'd-me',
      page: 'p-me',
      toUser: 'u-carol',
      to: 'c1',
      elsewhere: true,
    });
    expect(pcs()).toHaveLength(1);
    expect(panelText()).toMatch(/^Ringing…/);
  });

  it('keeps ringing while a page that said it rings has not declined; the last decline withdraws it', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await show();
    await controls.startCall();
    for (const [user, device] of [
      ['u-bob', 'b2'],
      ['u-carol', 'c1'],
    ]) {
      await frame({ type: 'call-ringing', from: user, device, page: 'x', toUser: 'u-me', to: 'd-me', toPage: 'p-me' });
    }
    await frame({
      type: 'call-end',
      from: 'u-carol',
      device: 'c1',
      page: 'x',
      toUser: 'u-me',
      to: 'd-me',
      toPage: 'p-me',
    });
    vi.advanceTimersByTime(CALL_BOUNDS.ackMs);
    expect(panelText()).toMatch(/^Ringing…/);
    await frame({
      type: 'call-end',
      from: 'u-bob',
      device: 'b2',
      page: 'x',
      toUser: 'u-me',
      to: 'd-me',
      toPage: 'p-me',
    });
    expect(panelText()).toBeNull();
    expect(allTracksEnded()).toBe(true);
    expect(statusText).toBe(NO_ANSWER_TEXT);
    // Said to every device, so the decliner's other devices stop ringing too.
    expect(lastSent()).toEqual({ type: 'call-end', device: 'd-me', page: 'p-me' });
  });

  it('takes a person’s decline on one device as a no from every page of theirs', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await show();
    await controls.startCall();
    for (const device of ['b1', 'b2']) {
      await frame({
        type: 'call-ringing',
        from: 'u-bob',
        device,
        page: 'x',
        toUser: 'u-me',
        to: 'd-me',
        toPage: 'p-me',
      });
    }
    await frame({
      type: 'call-end',
      from: 'u-bob',
      device: 'b1',
      page: 'x',
      toUser: 'u-me',
      to: 'd-me',
      toPage: 'p-me',
    });
    // An acknowledgement from Bob that comes after his no changes nothing.
    await frame({
      type: 'call-ringing',
      from: 'u-bob',
      device: 'b3',
      page: 'x',
      toUser: 'u-me',
      to: 'd-me',
      toPage: 'p-me',
    });
    expect(panelText()).toMatch(/^Ringing…/);
    vi.advanceTimersByTime(CALL_BOUNDS.ackMs);
    expect(panelText()).toBeNull();
    expect(statusText).toBe(NO_ANSWER_TEXT);
    // Said to every device, so his other devices stop ringing.
    expect(lastSent()).toEqual({ type: 'call-end', device: 'd-me', page: 'p-me' });
  });

  it('gives its own invitation up for one made at the same moment by a user the server names first', async () => {
    await show();
    await controls.startCall();
    await frame({ type: 'call-invite', from: 'u-alice', device: 'a0', epoch: 1 });
    expect(panelText()).toBe('Incoming call');
    expect(socket().sent.slice(1)).toEqual([
      { type: 'call-end', device: 'd-me', page: 'p-me' },
      { type: 'call-ringing', device: 'd-me', page: 'p-me', toUser: 'u-alice', to: 'a0' },
    ]);
    expect(allTracksEnded()).toBe(true);
    await controls.acceptCall();
    expect(lastSent()).toEqual({ type: 'call-accept', device: 'd-me', page: 'p-me', toUser: 'u-alice', to: 'a0' });
  });

  it('answers busy an invitation that comes once a page said it rings, and goes on ringing there', async () => {
    await show();
    await controls.startCall();
    await frame({
      type: 'call-ringing',
      from: 'u-bob',
      device: 'b1',
      page: 'q1',
      toUser: 'u-me',
      to: 'd-me',
      toPage: 'p-me',
    });
    // From a user the server names first, with the lowest device a claim can name.
    await frame({ type: 'call-invite', from: 'u-alice', device: '', page: '', epoch: 1 });
    expect(panelText()).toBe('Ringing…');
    expect(socket().sent.slice(1)).toEqual([
      { type: 'call-busy', device: 'd-me', page: 'p-me', toUser: 'u-alice', to: '', toPage: '' },
    ]);
    expect(media.streams[0]!.tracks.some((t) => t.readyState === 'live')).toBe(true);
  });
});

describe('the key of the epoch the invitation names', () => {
  const OTHER = new Uint8Array(32).fill(9);

  it('is fetched when not held, and the inviter’s frames open under it', async () => {
    const asked: number[] = [];
    loadSecret = async (epoch) => (asked.push(epoch), epoch === 2 ? OTHER : undefined);
    await show();
    await frame({ type: 'call-invite', from: 'u-alice', device: 'a1', epoch: 2 });
    await controls.acceptCall();
    expect(asked).toEqual([2]);
    await frame({ type: 'signal', kind: 'offer', sdp, from: 'u-alice', device: 'a1', toUser: 'u-me', to: 'd-me' });
    await vi.waitFor(() => expect(pcs()).toHaveLength(1));
    await receiveSealed(pcs()[0]!, deriveMediaKey(OTHER, 'c1', 2));
    await vi.waitFor(() => expect(panelText()).toMatch(/^In call · media E2E-encrypted/));
  });

  it('left unfetched keeps the invitation ringing and sends nothing', async () => {
    await show();
    await frame({ type: 'call-invite', from: 'u-alice', device: 'a1', epoch: 2 });
    await controls.acceptCall();
    expect(panelText()).toBe('Incoming call');
    expect(socket().types()).toEqual(['call-ringing']);
    expect(media.requests).toEqual([]);
  });

  it('is not claimed when the frames that arrive keep failing to open', async () => {
    await show();
    await frame({ type: 'call-invite', from: 'u-alice', device: 'a1', epoch: 1 });
    await controls.acceptCall();
    await frame({ type: 'signal', kind: 'offer', sdp, from: 'u-alice', device: 'a1', toUser: 'u-me', to: 'd-me' });
    await vi.waitFor(() => expect(pcs()).toHaveLength(1));
    const wrong = await sealMediaFrame(OTHER, new Uint8Array([1, 2, 3]), 5n);
    const receiver = pcs()[0]!.remoteTrack(new FakeMediaStream([]), new FakeTrack('video')) as FakeEndpoint;
    for (let i = 0; i < FRAMES_FAILING_AFTER; i++) receiver.push(wrong);
    await vi.waitFor(() => expect(panelText()).toBe(`In call${MEDIA_FAILING_TEXT}`));
  });
});

describe('nothing outlives its peer', () => {
  const alice = { from: 'u-alice', device: 'a1', page: 'pa' };
  const toMe = { toUser: 'u-me', to: 'd-me', toPage: 'p-me' };
  const toAlice = { toUser: 'u-alice', to: 'a1', toPage: 'pa' };

  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }));

  /** Ringing here for Alice's page. */
  const invited = () => frame({ type: 'call-invite', ...alice, epoch: 1 });
  /** Accepted here; Alice's offer has not come. */
  const accepted = async () => {
    await invited();
    await controls.acceptCall();
  };
  /** Alice's offer came here; the connection is being made. */
  const offered = async () => {
    await accepted();
    await frame({ type: 'signal', kind: 'offer', sdp, ...alice, ...toMe });
    // The answer is made without letting the clock run on.
    await vi.advanceTimersByTimeAsync(0);
    expect(pcs()).toHaveLength(1);
  };
  /** Ringing out; Alice's page says it rings. */
  const ringingOut = async () => {
    await controls.startCall();
    await frame({ type: 'call-ringing', ...alice, ...toMe });
  };

  it.each<[string, () => Promise<unknown>, number, string, Record<string, unknown>]>([
    [
      'an invitation no page says rings, once the time for that is over',
      () => controls.startCall(),
      CALL_BOUNDS.ackMs,
      NO_ANSWER_TEXT,
      { type: 'call-end', device: 'd-me', page: 'p-me' },
    ],
    [
      'an invitation the reached page answers busy',
      async () => {
        await controls.startCall();
        await frame({ type: 'call-busy', ...alice, ...toMe });
      },
      CALL_BOUNDS.ackMs,
      BUSY_TEXT,
      { type: 'call-end', device: 'd-me', page: 'p-me' },
    ],
    [
      'an invitation that rings unanswered, on the inviting side',
      ringingOut,
      CALL_BOUNDS.ringMs,
      NO_ANSWER_TEXT,
      { type: 'call-end', device: 'd-me', page: 'p-me' },
    ],
    [
      'an invitation that rings unanswered, on the invited side',
      invited,
      CALL_BOUNDS.ringMs,
      MISSED_TEXT,
      { type: 'call-end', device: 'd-me', page: 'p-me', ...toAlice },
    ],
    [
      'an accepted call whose offer never comes',
      accepted,
      CALL_BOUNDS.offerMs,
      NOT_CONNECTED_TEXT,
      { type: 'call-end', device: 'd-me', page: 'p-me', reason: 'not-connected', ...toAlice },
    ],
    [
      'an offered call that never connects',
      offered,
      CALL_BOUNDS.connectMs,
      NOT_CONNECTED_TEXT,
      { type: 'call-end', device: 'd-me', page: 'p-me', reason: 'not-connected', ...toAlice },
    ],
    [
      'an accepted invitation whose connection never comes up, on the inviting side',
      async () => {
        await ringingOut();
        await frame({ type: 'call-accept', ...alice, ...toMe });
      },
      CALL_BOUNDS.connectMs,
      NOT_CONNECTED_TEXT,
      // The inviter's end is for every page its invitation rang on.
      { type: 'call-end', device: 'd-me', page: 'p-me', reason: 'not-connected' },
    ],
  ])('ends %s, with its line and its media released', async (_, reach, bound, line, said) => {
    await show();
    await reach();
    vi.advanceTimersByTime(bound - 1);
    expect(panelText()).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(panelText()).toBeNull();
    expect(statusText).toBe(line);
    expect(allTracksEnded()).toBe(true);
    expect(pcs().every((pc) => pc.closed)).toBe(true);
    expect(lastSent()).toEqual(said);
  });

  it.each<[string, () => Promise<unknown>, Record<string, unknown>]>([
    ['the invited side, whose offer never came', accepted, { ...alice, ...toMe }],
    ['the invited side, whose connection never came up', offered, alice],
    [
      'the inviting side, whose connection never came up',
      async () => {
        await ringingOut();
        await frame({ type: 'call-accept', ...alice, ...toMe });
      },
      { ...alice, ...toMe },
    ],
  ])('says why on %s when the other side ended the call as not connected', async (_, reach, address) => {
    await show();
    await reach();
    await frame({ type: 'call-end', ...address, reason: 'not-connected' });
    expect(panelText()).toBeNull();
    expect(statusText).toBe(NOT_CONNECTED_TEXT);
    expect(allTracksEnded()).toBe(true);
  });

  it('keeps a call that connects in time, and an invitation a page still rings for', async () => {
    await show();
    await ringingOut();
    vi.advanceTimersByTime(CALL_BOUNDS.ackMs);
    expect(panelText()).toBe('Ringing…');
    await frame({ type: 'call-accept', ...alice, ...toMe });
    await vi.waitFor(() => expect(pcs()).toHaveLength(1));
    pcs()[0]!.changeState('connected');
    vi.advanceTimersByTime(CALL_BOUNDS.ringMs + CALL_BOUNDS.connectMs);
    expect(panelText()).toBe('In call');
  });

  it('lets the accepting page that won wait for its offer while the inviter turns another away', async () => {
    await show();
    await accepted();
    await frame({ type: 'call-end', ...alice, toUser: 'u-carol', to: 'c1', toPage: 'r1', elsewhere: true });
    expect(panelText()).toBe('In call');
    await frame({ type: 'signal', kind: 'offer', sdp, ...alice, ...toMe });
    await vi.waitFor(() => expect(pcs()).toHaveLength(1));
    expect(statusText).toBe('');
  });

  it('answers an invitation from another page busy while in a call, and the call goes on', async () => {
    await show();
    await offered();
    await frame({ type: 'call-invite', from: 'u-carol', device: 'c1', page: 'r1', epoch: 1 });
    expect(lastSent()).toEqual({
      type: 'call-busy',
      device: 'd-me',
      page: 'p-me',
      toUser: 'u-carol',
      to: 'c1',
      toPage: 'r1',
    });
    expect(panelText()).toMatch(/^In call/);
  });
});
