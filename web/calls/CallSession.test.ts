import { afterEach, describe, expect, it, vi } from 'vitest';
import { CALL_RTC_CONFIG, CallSession, FRAMES_FAILING_AFTER, type CallSessionCallbacks } from './CallSession';
import { MEDIA_COUNTER_MAX, deriveMediaKey, mediaFrameCounter, openMediaFrame, sealMediaFrame } from './mediaFrame';
import {
  FakeEndpoint,
  FakeMediaStream,
  FakePeerConnection,
  FakeTrack,
  installFakeWebRtc,
  type FakeMedia,
} from './testing/fakeWebRtc';

const key = deriveMediaKey(new Uint8Array(32).fill(5), 'c1', 1);

function session(): { s: CallSession; cb: { [K in keyof CallSessionCallbacks]: ReturnType<typeof vi.fn> } } {
  const cb = { sendSignal: vi.fn(), onRemoteStream: vi.fn(), onState: vi.fn() };
  return { s: new CallSession(key, cb), cb };
}

const pcOf = (s: CallSession) => s.pc as unknown as FakePeerConnection;
const bytesOut = (endpoint: unknown, i: number) => new Uint8Array((endpoint as FakeEndpoint).out[i]!.data);

let media: FakeMedia;
afterEach(() => vi.unstubAllGlobals());

describe('CallSession with encoded insertable streams', () => {
  async function offering() {
    media = installFakeWebRtc();
    const { s, cb } = session();
    await s.startLocal();
    await s.makeOffer();
    return { s, cb, pc: pcOf(s) };
  }

  it('asks for camera and microphone, or for the screen with its sound', async () => {
    media = installFakeWebRtc();
    await session().s.startLocal();
    await session().s.startLocal(true);
    expect(media.requests).toEqual([
      { kind: 'user', constraints: { audio: true, video: true } },
      { kind: 'display', constraints: { video: true, audio: true } },
    ]);
  });

  it('offers with one STUN server and encoded streams, every local track sealed', async () => {
    const { s, cb, pc } = await offering();
    expect(CALL_RTC_CONFIG.iceServers).toHaveLength(1);
    expect(String(CALL_RTC_CONFIG.iceServers![0]!.urls)).toMatch(/^stun:/);
    expect(pc.config).toEqual({ ...CALL_RTC_CONFIG, encodedInsertableStreams: true });
    expect(pc.senders.map((e) => e.track?.kind)).toEqual(['audio', 'video']);
    expect(pc.senders.every((e) => (e as FakeEndpoint).streamsTaken === 1)).toBe(true);
    expect(s.pqMedia).toBe(true);
    expect(cb.sendSignal).toHaveBeenCalledExactlyOnceWith({
      type: 'signal',
      kind: 'offer',
      sdp: { type: 'offer', sdp: pc.localDescription!.sdp },
    });
  });

  it('seals every frame of every sender on one counter, from a random start, and the peer opens them', async () => {
    const { s, pc } = await offering();
    const first = s.sendCtr;
    const [audio, video] = pc.senders as [FakeEndpoint, FakeEndpoint];
    video.push(Uint8Array.of(1, 2, 3));
    audio.push(Uint8Array.of(4));
    video.push(new Uint8Array(0));
    await vi.waitFor(() => expect(video.out.length + audio.out.length).toBe(3));
    const sealed = [bytesOut(video, 0), bytesOut(audio, 0), bytesOut(video, 1)];
    expect(sealed.map((b) => b.length)).toEqual([27, 25, 24]);
    expect(sealed.map(mediaFrameCounter)).toEqual(
      [first, first + 1n, first + 2n].map((c) => c % (MEDIA_COUNTER_MAX + 1n)),
    );
    expect(await openMediaFrame(key, sealed[0]!)).toEqual(Uint8Array.of(1, 2, 3));
    expect(s.sendCtr).toBe((first + 3n) % (MEDIA_COUNTER_MAX + 1n));
  });

  it('starts two sessions at different counters', () => {
    media = installFakeWebRtc();
    expect(session().s.sendCtr).not.toBe(session().s.sendCtr);
  });

  it('wraps the counter from 2^64 − 1 to 0', async () => {
    const { s, pc } = await offering();
    s.sendCtr = MEDIA_COUNTER_MAX;
    const video = pc.senders[1] as FakeEndpoint;
    video.push(Uint8Array.of(1));
    video.push(Uint8Array.of(2));
    await vi.waitFor(() => expect(video.out).toHaveLength(2));
    expect([bytesOut(video, 0), bytesOut(video, 1)].map(mediaFrameCounter)).toEqual([MEDIA_COUNTER_MAX, 0n]);
    expect(s.sendCtr).toBe(1n);
  });

  it('reports a remote track, then opens its frames and drops those that do not open', async () => {
    const { s, cb, pc } = await offering();
    const stream = new FakeMediaStream([new FakeTrack('video')]);
    const receiver = pc.remoteTrack(stream, stream.tracks[0]!) as FakeEndpoint;
    expect(cb.onRemoteStream).toHaveBeenCalledExactlyOnceWith(stream);
    expect(receiver.streamsTaken).toBe(1);
    receiver.push(Uint8Array.of(9, 9, 9)); // a peer that does not seal
    receiver.push((await sealMediaFrame(deriveMediaKey(new Uint8Array(32), 'c1', 1), Uint8Array.of(8), 1n)).slice());
    receiver.push(await sealMediaFrame(key, Uint8Array.of(7, 7), 12n));
    await vi.waitFor(() => expect(receiver.out).toHaveLength(1));
    expect(bytesOut(receiver, 0)).toEqual(Uint8Array.of(7, 7));
    expect(s.pqMedia).toBe(true);
  });

  it('answers an offer with its own tracks added first', async () => {
    media = installFakeWebRtc();
    const { s, cb } = session();
    await s.startLocal();
    await s.handleOffer({ type: 'offer', sdp: 'v=0 offer' });
    const pc = pcOf(s);
    expect(pc.senders).toHaveLength(2);
    expect(pc.remoteDescription).toEqual({ type: 'offer', sdp: 'v=0 offer' });
    expect(cb.sendSignal).toHaveBeenCalledExactlyOnceWith({
      type: 'signal',
      kind: 'answer',
      sdp: { type: 'answer', sdp: 'v=0 answer' },
    });
  });

  it('sends its candidates, adds the other side’s, ignores refused ones and reports connection states', async () => {
    const { s, cb, pc } = await offering();
    const candidate = { candidate: 'candidate:1 1 udp 1 127.0.0.1 5000 typ host', sdpMid: '0', sdpMLineIndex: 0 };
    pc.gather(candidate);
    pc.gather(null);
    expect(cb.sendSignal).toHaveBeenLastCalledWith({ type: 'ice', candidate });
    expect(cb.sendSignal).toHaveBeenCalledTimes(2);
    await s.handleAnswer({ type: 'answer', sdp: 'v=0 answer' });
    await s.handleIce({ candidate: 'refused' });
    await s.handleIce(candidate);
    expect(pc.remoteDescription).toEqual({ type: 'answer', sdp: 'v=0 answer' });
    expect(pc.added).toEqual([candidate]);
    pc.changeState('connected');
    expect(cb.onState).toHaveBeenCalledExactlyOnceWith('connected');
  });

  it('passes a failed answer step to its caller', async () => {
    const { s } = await offering();
    await expect(s.handleAnswer({ type: 'rollback' })).rejects.toThrow();
  });

  it('closes the connection a second offer replaces, which reports nothing more', async () => {
    const { s, cb, pc: first } = await offering();
    await s.handleOffer({ type: 'offer', sdp: 'v=0 again' });
    expect(first.closed).toBe(true);
    expect(s.pc).not.toBe(first);
    cb.sendSignal.mockClear();
    first.gather({ candidate: 'candidate:old' });
    first.changeState('failed');
    first.remoteTrack(new FakeMediaStream([]), new FakeTrack('audio'));
    expect(cb.sendSignal).not.toHaveBeenCalled();
    expect(cb.onState).not.toHaveBeenCalled();
    expect(cb.onRemoteStream).not.toHaveBeenCalled();
    expect(s.pqMedia).toBe(true);
  });

  it('toggles the microphone: muted, then unmuted again', async () => {
    media = installFakeWebRtc();
    const { s } = session();
    const stream = await s.startLocal();
    expect([s.toggleMute(), s.toggleMute()]).toEqual([true, false]);
    expect((stream as unknown as FakeMediaStream).getAudioTracks()[0]!.enabled).toBe(true);
  });

  it.each([
    ['no local media', false],
    ['a screen without sound', true],
  ])('has nothing to mute with %s', async (_name, screen) => {
    media = installFakeWebRtc();
    const { s } = session();
    if (screen) await s.startLocal(true);
    expect(s.toggleMute()).toBe(false);
  });

  it('does nothing with an answer or a candidate before it has a connection, nor when hung up twice', async () => {
    media = installFakeWebRtc();
    const { s } = session();
    await s.handleAnswer({ type: 'answer', sdp: 'x' });
    await s.handleIce({ candidate: 'x' });
    expect(FakePeerConnection.made).toHaveLength(0);
    s.hangup();
    s.hangup();
    expect(s.pc).toBeNull();
  });

  it('hangs up: tracks stopped, connection closed and let go', async () => {
    const { s, pc } = await offering();
    s.hangup();
    expect(media.streams[0]!.tracks.map((t) => t.readyState)).toEqual(['ended', 'ended']);
    expect(pc.closed).toBe(true);
    expect(s.pc).toBeNull();
    expect(s.pqMedia).toBe(false);
    s.hangup();
  });

  it('releases media that arrives after the hang-up', async () => {
    media = installFakeWebRtc();
    const { s } = session();
    const release = media.holdNext();
    const started = s.startLocal();
    s.hangup();
    release();
    await expect(started).rejects.toThrow();
    expect(media.streams[0]!.tracks.every((t) => t.readyState === 'ended')).toBe(true);
    expect(s.local).toBeNull();
  });

  it('passes a refusal of the platform on unchanged and holds no media', async () => {
    media = installFakeWebRtc();
    const refusal = new Error('NotAllowedError');
    media.refuse = refusal;
    const { s } = session();
    await expect(s.startLocal()).rejects.toBe(refusal);
    expect(s.local).toBeNull();
  });

  it('sends no offer for a connection hung up while it was being made', async () => {
    media = installFakeWebRtc();
    const { s, cb } = session();
    await s.startLocal();
    const offer = s.makeOffer();
    s.hangup();
    await offer.catch(() => undefined);
    expect(cb.sendSignal).not.toHaveBeenCalled();
  });
});

describe('CallSession reporting whether received frames open', () => {
  it('says once that frames open, once that a run of them fails, and again when they open', async () => {
    media = installFakeWebRtc();
    const onFramesOpen = vi.fn();
    const s = new CallSession(key, { sendSignal: vi.fn(), onRemoteStream: vi.fn(), onState: vi.fn(), onFramesOpen });
    await s.startLocal();
    await s.makeOffer();
    const receiver = pcOf(s).remoteTrack(new FakeMediaStream([]), new FakeTrack('video')) as FakeEndpoint;
    const good = await sealMediaFrame(key, new Uint8Array([7]), 1n);
    const bad = await sealMediaFrame(deriveMediaKey(new Uint8Array(32).fill(6), 'c1', 1), new Uint8Array([7]), 2n);
    const push = async (frame: Uint8Array, times: number) => {
      const before = receiver.out.length;
      for (let i = 0; i < times; i++) receiver.push(frame);
      // Only opened frames come out: a good one marks the end of the run pushed with it.
      receiver.push(good);
      await vi.waitFor(() => expect(receiver.out).toHaveLength(before + (frame === good ? times : 0) + 1));
    };
    await push(good, 2);
    expect(onFramesOpen.mock.calls).toEqual([[true]]);
    // A run just short of the limit is a few damaged frames, not lost media.
    await push(bad, FRAMES_FAILING_AFTER - 1);
    expect(onFramesOpen.mock.calls).toEqual([[true]]);
    await push(bad, FRAMES_FAILING_AFTER);
    expect(onFramesOpen.mock.calls).toEqual([[true], [false], [true]]);
  });
});

describe('CallSession without encoded insertable streams', () => {
  it('makes a plain connection: no encodedInsertableStreams, no transform, pqMedia false', async () => {
    media = installFakeWebRtc({ encodedStreams: false });
    const { s, cb } = session();
    await s.startLocal();
    await s.makeOffer();
    const pc = pcOf(s);
    expect(pc.config).toEqual({ ...CALL_RTC_CONFIG });
    expect(pc.config).not.toHaveProperty('encodedInsertableStreams');
    pc.remoteTrack(new FakeMediaStream([]), new FakeTrack('video'));
    expect(cb.onRemoteStream).toHaveBeenCalledOnce();
    expect(s.pqMedia).toBe(false);
  });

  it('does not count as protected when a receiver has no transform although the senders do', async () => {
    media = installFakeWebRtc();
    const { s } = session();
    await s.startLocal();
    await s.makeOffer();
    const pc = pcOf(s);
    FakePeerConnection.encodedStreams = false;
    pc.remoteTrack(new FakeMediaStream([]), new FakeTrack('video'));
    expect(s.pqMedia).toBe(false);
  });
});
