import { describe, expect, it } from 'vitest';
import { callFrameAction, callPanelText, type CallSituation } from './callRules';

const sdp = { type: 'offer', sdp: 'v=0' };
const candidate = { candidate: 'candidate:1', sdpMid: '0' };
const idle: CallSituation = { state: 'idle', peer: null, session: false, callsPossible: true };
const ringing: CallSituation = { state: 'out', peer: null, session: true, callsPossible: true };
const invited: CallSituation = { state: 'in', peer: 'u-bob', session: false, callsPossible: true };
const inCall: CallSituation = { state: 'active', peer: 'u-bob', session: true, callsPossible: true };

describe('callFrameAction', () => {
  it.each([
    // The two-party call, step by step.
    ['an invitation while idle rings', idle, { type: 'call-invite', from: 'u-bob' }, { act: 'ring', peer: 'u-bob' }],
    [
      'the first acceptance makes the offer',
      ringing,
      { type: 'call-accept', from: 'u-bob' },
      { act: 'offer', peer: 'u-bob' },
    ],
    [
      'an offer from the peer is taken',
      inCall,
      { type: 'signal', kind: 'offer', sdp, from: 'u-bob' },
      { act: 'take-offer', sdp },
    ],
    [
      'an answer from the peer is taken',
      inCall,
      { type: 'signal', kind: 'answer', sdp, from: 'u-bob' },
      { act: 'take-answer', sdp },
    ],
    [
      'a candidate from the peer is taken',
      inCall,
      { type: 'ice', candidate, from: 'u-bob' },
      { act: 'take-ice', candidate },
    ],
    ['the peer hangs up', inCall, { type: 'call-end', from: 'u-bob' }, { act: 'end' }],
    ['the inviter cancels', invited, { type: 'call-end', from: 'u-bob' }, { act: 'end' }],
    [
      'a decline ends an invitation nobody accepted yet',
      ringing,
      { type: 'call-end', from: 'u-carol' },
      { act: 'end' },
    ],
  ])('%s', (_name, call, frame, action) => {
    expect(callFrameAction(call, frame)).toEqual(action);
  });

  it.each([
    // Frames of other members leave a call with a peer alone.
    ['a third member’s decline', inCall, { type: 'call-end', from: 'u-carol' }],
    ['a second acceptance', { ...ringing, peer: 'u-bob' }, { type: 'call-accept', from: 'u-carol' }],
    ['another member’s answer', inCall, { type: 'signal', kind: 'answer', sdp, from: 'u-carol' }],
    ['another member’s candidate', inCall, { type: 'ice', candidate, from: 'u-carol' }],
    ['another member’s end of an invitation', invited, { type: 'call-end', from: 'u-carol' }],
    // A busy view keeps its call.
    ['an invitation while in a call', inCall, { type: 'call-invite', from: 'u-carol' }],
    ['an invitation while ringing', ringing, { type: 'call-invite', from: 'u-carol' }],
    [
      'an invitation while media is being acquired',
      { ...idle, session: true },
      { type: 'call-invite', from: 'u-carol' },
    ],
    [
      'an invitation where no call can be held',
      { ...idle, callsPossible: false },
      { type: 'call-invite', from: 'u-bob' },
    ],
    // Frames that need a session, without one.
    ['an acceptance without a session', { ...ringing, session: false }, { type: 'call-accept', from: 'u-bob' }],
    ['an acceptance while idle', idle, { type: 'call-accept', from: 'u-bob' }],
    ['an offer before accepting', invited, { type: 'signal', kind: 'offer', sdp, from: 'u-bob' }],
    ['a candidate while idle', idle, { type: 'ice', candidate, from: 'u-bob' }],
    ['a signal before anyone accepted', ringing, { type: 'signal', kind: 'answer', sdp, from: 'u-bob' }],
    // Everything else.
    ['an end while idle', idle, { type: 'call-end', from: 'u-bob' }],
    ['a signal of another kind', inCall, { type: 'signal', kind: 'pranswer', sdp, from: 'u-bob' }],
    ['a signal without a description', inCall, { type: 'signal', kind: 'offer', sdp: 'v=0', from: 'u-bob' }],
    ['a server event', inCall, { type: 'message', from: 'u-bob' }],
  ])('does nothing with %s', (_name, call, frame) => {
    expect(callFrameAction(call, frame)).toEqual({ act: 'none' });
  });
});

describe('callPanelText', () => {
  it.each([
    ['out', true, 'Ringing… · media E2E-encrypted with the PQ group key over a classical WebRTC transport'],
    ['in', true, 'Incoming call · media E2E-encrypted with the PQ group key over a classical WebRTC transport'],
    ['active', true, 'In call · media E2E-encrypted with the PQ group key over a classical WebRTC transport'],
    ['active', false, "In call · this call's media is not end-to-end encrypted"],
    ['out', false, "Ringing… · this call's media is not end-to-end encrypted"],
  ] as const)('%s, frames sealed %s: %s', (state, pqMedia, text) => {
    expect(callPanelText(state, pqMedia)).toBe(text);
  });
});
