// @vitest-environment jsdom
import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ChannelLink } from '../wire/realtimeLink';
import { FakeSocket } from '../wire/testing/fakeSocket';
import { pageCallPlatform } from './callPlatform';
import { installFakeWebRtc, type FakeMedia } from './testing/fakeWebRtc';
import { useCallControls, type CallControlsInput } from './useCallControls';

let media: FakeMedia;
let input: CallControlsInput;
// The test's hold on the link, let go of after each test so it never reopens into the next.
let release: () => void;

beforeEach(async () => {
  media = installFakeWebRtc();
  FakeSocket.reset();
  FakeSocket.deliver = (hand) => act(hand);
  vi.stubGlobal('WebSocket', FakeSocket);
  const link = new ChannelLink('c1', async () => ({ ticket: 't' }));
  release = link.hold();
  await vi.waitFor(() => expect(link.state).toBe('open'));
  input = {
    link,
    keys: { channelId: 'c1', epoch: 1, secrets: new Map([[1, new Uint8Array(32)]]), loadNamed: async () => undefined },
    deviceId: 'd-me',
    userId: 'u-me',
    platform: pageCallPlatform,
  };
});
afterEach(() => {
  release();
  vi.unstubAllGlobals();
});

const tracksEnded = () => media.streams.flatMap((s) => s.tracks).every((t) => t.readyState === 'ended');

describe('the view’s call controls', () => {
  it('ring on an invitation that arrives on the link, and hang up, saying so, when the view goes away', async () => {
    const view = renderHook(() => useCallControls(input));
    FakeSocket.last.receive({ type: 'call-invite', from: 'u-alice', device: 'a1', epoch: 1 });
    expect(view.result.current.callState).toBe('in');
    await act(() => view.result.current.acceptCall());
    expect(view.result.current.callState).toBe('active');
    view.unmount();
    expect(FakeSocket.last.types()).toEqual(['call-ringing', 'call-accept', 'call-end']);
    expect(tracksEnded()).toBe(true);
  });

  it('end the call, saying so, when the page goes away', async () => {
    const view = renderHook(() => useCallControls(input));
    await act(() => view.result.current.startCall());
    act(() => void window.dispatchEvent(new Event('pagehide')));
    expect(view.result.current.callState).toBe('idle');
    expect(FakeSocket.last.types()).toEqual(['call-invite', 'call-end']);
    expect(tracksEnded()).toBe(true);
    view.unmount();
  });
  it('wait for a link that is still connecting, and send on the reopened one what they said while it was cut', async () => {
    FakeSocket.autoOpen = false;
    const link = new ChannelLink('c2', async () => ({ ticket: 't2' }));
    const hold = link.hold();
    await vi.waitFor(() => expect(FakeSocket.all.some((s) => s.url.endsWith('channel=c2'))).toBe(true));
    const view = renderHook(() => useCallControls({ ...input, link, keys: { ...input.keys!, channelId: 'c2' } }));
    await act(() => view.result.current.startCall());
    const first = FakeSocket.last;
    expect(first.sent).toEqual([]);
    first.open();
    expect(first.types()).toEqual(['call-invite']);
    first.drop();
    act(() => view.result.current.endCall());
    expect(first.types()).toEqual(['call-invite']);
    await vi.waitFor(() => expect(FakeSocket.last).not.toBe(first), { timeout: 5_000 });
    FakeSocket.last.open();
    expect(FakeSocket.last.types()).toEqual(['call-end']);
    view.unmount();
    hold();
  });
});
