import { describe, expect, it } from 'vitest';
import {
  callFrameAction,
  callPanelText,
  FRESH_TALLY,
  fromOtherUser,
  invitationAnswered,
  keepsOwnInvitation,
  mediaProtection,
  peerKey,
  tallyInvitation,
  type CallFrameAction,
  type CallPeer,
  type CallSituation,
  type InvitationTally,
  type TallyEvent,
} from './callRules';

const sdp = { type: 'offer', sdp: 'v=0' };
const candidate = { candidate: 'candidate:1', sdpMid: '0' };
const base = {
  hasOffer: false,
  invitationAnswered: false,
  callsPossible: true,
  ownUser: 'u-me',
  ownDevice: 'd-me',
  ownPage: 'p-me',
};

// Peers whose frames name no device.
const bob = { user: 'u-bob', device: undefined };
const idle: CallSituation = { ...base, state: 'idle', peer: null, session: false };
const ringing: CallSituation = { ...base, state: 'out', peer: null, session: true };
const invited: CallSituation = { ...base, state: 'in', peer: bob, session: false };
const inCall: CallSituation = { ...base, state: 'active', peer: bob, session: true, hasOffer: true };

describe('callFrameAction with peers that name no device', () => {
  it.each([
    // The two-party call, step by step.
    [
      'an invitation while idle rings',
      idle,
      { type: 'call-invite', from: 'u-bob' },
      { act: 'ring', peer: bob, epoch: undefined },
    ],
    [
      'the first acceptance makes the offer',
      ringing,
      { type: 'call-accept', from: 'u-bob' },
      { act: 'offer', peer: bob },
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
      'a decline of an invitation nobody accepted yet',
      ringing,
      { type: 'call-end', from: 'u-carol' },
      { act: 'declined', peer: { user: 'u-carol', device: undefined } },
    ],
    [
      'the peer inviting again replaces a call it has left',
      inCall,
      { type: 'call-invite', from: 'u-bob' },
      { act: 'replace', peer: bob, epoch: undefined },
    ],
  ])('%s', (_name, call, frame, action) => {
    expect(callFrameAction(call, frame)).toEqual(action);
  });

  it.each([
    // Frames of other members leave a call with a peer alone.
    ['a third member’s decline', inCall, { type: 'call-end', from: 'u-carol' }],
    ['a second acceptance', { ...ringing, peer: bob }, { type: 'call-accept', from: 'u-carol' }],
    ['another member’s answer', inCall, { type: 'signal', kind: 'answer', sdp, from: 'u-carol' }],
    ['another member’s candidate', inCall, { type: 'ice', candidate, from: 'u-carol' }],
    ['another member’s end of an invitation', invited, { type: 'call-end', from: 'u-carol' }],
    // A busy view keeps its call; an inviter that names no device could not tell a busy answer.
    ['an invitation while in a call', inCall, { type: 'call-invite', from: 'u-carol' }],
    // Own invitation ringing: the other inviter names no device, so this one keeps its own.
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

// Bob's two devices, b1 and b2; Carol's device c1.
const bob1 = { user: 'u-bob', device: 'b1' };
const from = (peer: { user: string; device: string }) => ({ from: peer.user, device: peer.device });
const b1 = from(bob1);
const b2 = from({ user: 'u-bob', device: 'b2' });
const c1 = from({ user: 'u-carol', device: 'c1' });
const invitedBy1: CallSituation = { ...base, state: 'in', peer: bob1, session: false };
const accepting: CallSituation = { ...invitedBy1, session: true };
const acceptedBy1: CallSituation = { ...base, state: 'active', peer: bob1, session: true };
const callWith1: CallSituation = { ...acceptedBy1, hasOffer: true };
const ringingWith1: CallSituation = { ...base, state: 'out', peer: bob1, session: true, hasOffer: true };

describe('callFrameAction between devices', () => {
  it.each([
    // One peer device: the other devices of the same person neither end nor join the call.
    ['the peer device hangs up', callWith1, { type: 'call-end', ...b1, toUser: 'u-me', to: 'd-me' }, { act: 'end' }],
    [
      'the peer’s other device declines',
      callWith1,
      { type: 'call-end', ...b2, toUser: 'u-me', to: 'd-me' },
      { act: 'none' },
    ],
    [
      'the peer’s other device declines while the call connects',
      ringingWith1,
      { type: 'call-end', ...b2, toUser: 'u-me', to: 'd-me' },
      { act: 'none' },
    ],
    [
      'an answer from the peer’s other device',
      ringingWith1,
      { type: 'signal', kind: 'answer', sdp, ...b2 },
      { act: 'none' },
    ],
    ['a candidate from the peer’s other device', callWith1, { type: 'ice', candidate, ...b2 }, { act: 'none' }],
    [
      'a candidate meant for this device',
      callWith1,
      { type: 'ice', candidate, ...b1, toUser: 'u-me', to: 'd-me' },
      { act: 'take-ice', candidate },
    ],
    [
      'a candidate meant for another device',
      callWith1,
      { type: 'ice', candidate, ...b1, toUser: 'u-me', to: 'd-x' },
      { act: 'none' },
    ],
    [
      'the first acceptance names its device',
      ringing,
      { type: 'call-accept', ...b1, toUser: 'u-me', to: 'd-me' },
      { act: 'offer', peer: bob1 },
    ],
    [
      'an acceptance meant for another inviter',
      ringing,
      { type: 'call-accept', ...b1, toUser: 'u-me', to: 'd-x' },
      { act: 'none' },
    ],
    // An invitation ends for every device when it is taken elsewhere.
    [
      'the inviter offers to another device',
      invitedBy1,
      { type: 'signal', kind: 'offer', sdp, ...b1, toUser: 'u-me', to: 'd-x' },
      { act: 'taken' },
    ],
    [
      'the inviter’s candidate for another device',
      invitedBy1,
      { type: 'ice', candidate, ...b1, toUser: 'u-me', to: 'd-x' },
      { act: 'taken' },
    ],
    [
      'the inviter offers elsewhere while the camera is asked for',
      accepting,
      { type: 'signal', kind: 'offer', sdp, ...b1, toUser: 'u-me', to: 'd-x' },
      { act: 'taken' },
    ],
    [
      'the inviter offers elsewhere after this device accepted',
      acceptedBy1,
      { type: 'signal', kind: 'offer', sdp, ...b1, toUser: 'u-me', to: 'd-x' },
      { act: 'taken' },
    ],
    [
      'the inviter turns this late acceptance away',
      acceptedBy1,
      { type: 'call-end', ...b1, toUser: 'u-me', to: 'd-me', elsewhere: true },
      { act: 'taken' },
    ],
    ['the inviter hangs up before offering', acceptedBy1, { type: 'call-end', ...b1 }, { act: 'end' }],
    ['the inviter withdraws', invitedBy1, { type: 'call-end', ...b1 }, { act: 'end' }],
    [
      'a late acceptance is turned away',
      { ...ringingWith1, peer: { user: 'u-carol', device: 'c1' } },
      { type: 'call-accept', ...b2, toUser: 'u-me', to: 'd-me' },
      { act: 'refuse', peer: { user: 'u-bob', device: 'b2' } },
    ],
    [
      'a late acceptance during the call',
      callWith1,
      { type: 'call-accept', ...c1, toUser: 'u-me', to: 'd-me' },
      { act: 'refuse', peer: { user: 'u-carol', device: 'c1' } },
    ],
    [
      'the peer’s repeated acceptance',
      ringingWith1,
      { type: 'call-accept', ...b1, toUser: 'u-me', to: 'd-me' },
      { act: 'none' },
    ],
    [
      'a connected call’s peer speaking to another device',
      callWith1,
      { type: 'call-end', ...b1, toUser: 'u-me', to: 'd-x' },
      { act: 'none' },
    ],
    // Declines in a channel of three or more: the controls count who still rings.
    [
      'a member declines',
      ringing,
      { type: 'call-end', ...c1, toUser: 'u-me', to: 'd-me' },
      { act: 'declined', peer: { user: 'u-carol', device: 'c1' } },
    ],
    [
      'a decline meant for another inviter',
      ringing,
      { type: 'call-end', ...c1, toUser: 'u-me', to: 'd-x' },
      { act: 'none' },
    ],
    ['another inviter withdrawing its own invitation', ringing, { type: 'call-end', ...c1 }, { act: 'none' }],
    [
      'an invitation once accepted',
      ringingWith1,
      { type: 'call-invite', ...c1 },
      { act: 'answer-busy', peer: { user: 'u-carol', device: 'c1' } },
    ],
    [
      'an invitation during a call',
      callWith1,
      { type: 'call-invite', ...c1 },
      { act: 'answer-busy', peer: { user: 'u-carol', device: 'c1' } },
    ],
    // The epoch an invitation names.
    [
      'an invitation naming its epoch',
      idle,
      { type: 'call-invite', ...b1, epoch: 7 },
      { act: 'ring', peer: bob1, epoch: 7 },
    ],
    [
      'an invitation naming epoch 0',
      idle,
      { type: 'call-invite', ...b1, epoch: 0 },
      { act: 'ring', peer: bob1, epoch: 0 },
    ],
    [
      'the peer device inviting again',
      callWith1,
      { type: 'call-invite', ...b1, epoch: 2 },
      { act: 'replace', peer: bob1, epoch: 2 },
    ],
    [
      'the peer’s other device inviting',
      callWith1,
      { type: 'call-invite', ...b2 },
      { act: 'answer-busy', peer: { user: 'u-bob', device: 'b2' } },
    ],
    // Malformed addressing is no frame of this call.
    ['an epoch that is not a whole number', idle, { type: 'call-invite', ...b1, epoch: 1.5 }, { act: 'none' }],
    ['a negative epoch', idle, { type: 'call-invite', ...b1, epoch: -1 }, { act: 'none' }],
    ['an epoch as text', idle, { type: 'call-invite', ...b1, epoch: '1' }, { act: 'none' }],
    [
      'an invitation meant for another device',
      idle,
      { type: 'call-invite', ...b1, toUser: 'u-me', to: 'd-x' },
      { act: 'none' },
    ],
    ['a device that is not text', callWith1, { type: 'call-end', from: 'u-bob', device: 1 }, { act: 'none' }],
    ['an addressee that is not text', callWith1, { type: 'call-end', ...b1, to: ['d-me'] }, { act: 'none' }],
  ])('%s', (_name, call, frame, action) => {
    expect(callFrameAction(call, frame)).toEqual(action);
  });
});

// Alice's user id sorts before this page's user (u-me), Zed's after it.
describe('invitations that cross', () => {
  const alice = { from: 'u-alice', device: 'a1' };
  const zed = { from: 'u-zed', device: 'z1' };
  const acquiring: CallSituation = { ...idle, session: true };
  const answered: CallSituation = { ...ringing, invitationAnswered: true };

  it.each<[string, CallFrameAction['act'], CallSituation, Record<string, unknown>]>([
    // Nobody has answered this page's invitation: the user the server names first keeps its own.
    ['Alice’s, while ringing unanswered', 'yield', ringing, alice],
    ['Alice’s, while media is being acquired', 'yield', acquiring, alice],
    ['Zed’s, while ringing unanswered', 'none', ringing, zed],
    ['Zed’s, while media is being acquired', 'none', acquiring, zed],
    // What a sender claims cannot win the tie.
    ['Zed’s naming device ""', 'none', ringing, { ...zed, device: '' }],
    ['Zed’s naming device "" while media is being acquired', 'none', acquiring, { ...zed, device: '' }],
    ['Zed’s naming this very device', 'none', ringing, { ...zed, device: 'd-me', page: 'p-me' }],
    // Once a page answered, this invitation is under way: any other is told this page is busy.
    ['Alice’s, once a page rang or answered', 'answer-busy', answered, alice],
    ['Zed’s naming device "", once a page rang or answered', 'answer-busy', answered, { ...zed, device: '' }],
    ['Alice’s on another channel’s link', 'answer-busy', { ...ringing, otherLink: true }, alice],
    // A sender that names no device cannot be answered busy, nor win the tie.
    ['Alice’s naming no device', 'none', ringing, { from: 'u-alice' }],
    ['Alice’s naming no device, once a page answered', 'none', answered, { from: 'u-alice' }],
  ])('%s: %s', (_name, act, call, sender) => {
    expect(callFrameAction(call, { type: 'call-invite', ...sender, epoch: 1 }).act).toBe(act);
  });

  it.each([
    [
      { user: 'u-alice', device: 'z' },
      { user: 'u-bob', device: 'a' },
    ],
    [
      { user: 'u-bob', device: 'b1' },
      { user: 'u-bob', device: 'b2' },
    ],
    [
      { user: 'u-alice', device: 'a' },
      { user: 'u-bob', device: '' },
    ],
  ])('of %o and %o, the first keeps its invitation, whichever side asks', (first, second) => {
    expect(keepsOwnInvitation(first, second)).toBe(true);
    expect(keepsOwnInvitation(second, first)).toBe(false);
  });
});

// Pages: this page p-me on d-me; Bob's device b1 with two pages, q1 and q2.
const bobQ1 = { user: 'u-bob', device: 'b1', page: 'q1' };
const q1 = { from: 'u-bob', device: 'b1', page: 'q1' };
const q2 = { from: 'u-bob', device: 'b1', page: 'q2' };
const carol = { from: 'u-carol', device: 'c1', page: 'r1' };
const toMe = { toUser: 'u-me', to: 'd-me', toPage: 'p-me' };
const toMyOtherPage = { toUser: 'u-me', to: 'd-me', toPage: 'p-other' };

describe('callFrameAction between pages', () => {
  const invitedByQ1: CallSituation = { ...base, state: 'in', peer: bobQ1, session: false };
  const acceptedByMe: CallSituation = { ...invitedByQ1, state: 'active', session: true };
  const callWithQ1: CallSituation = { ...acceptedByMe, hasOffer: true };
  const ringingOut: CallSituation = { ...base, state: 'out', peer: null, session: true };
  const connectingToQ1: CallSituation = { ...ringingOut, peer: bobQ1, hasOffer: true };

  it.each([
    // Exactly one acceptance wins: the winner keeps waiting for its offer whatever the inviter
    // tells the others, and the others are turned away.
    [
      'the inviter turns another page away while this one waits for its offer',
      acceptedByMe,
      { type: 'call-end', ...q1, toUser: 'u-carol', to: 'c1', toPage: 'r1', elsewhere: true },
      { act: 'none' },
    ],
    [
      'the inviter turns this page away',
      acceptedByMe,
      { type: 'call-end', ...q1, ...toMe, elsewhere: true },
      { act: 'taken' },
    ],
    [
      'the inviter offers to another page while this one waits',
      acceptedByMe,
      { type: 'signal', kind: 'offer', sdp, ...q1, toUser: 'u-carol', to: 'c1', toPage: 'r1' },
      { act: 'taken' },
    ],
    [
      'a refusal of another page while this one still rings',
      invitedByQ1,
      { type: 'call-end', ...q1, toUser: 'u-carol', to: 'c1', toPage: 'r1', elsewhere: true },
      { act: 'taken' },
    ],
    [
      'the winner’s offer reaches it',
      acceptedByMe,
      { type: 'signal', kind: 'offer', sdp, ...q1, ...toMe },
      { act: 'take-offer', sdp },
    ],
    [
      'a second page accepting is turned away by page',
      connectingToQ1,
      { type: 'call-accept', ...q2, ...toMe },
      { act: 'refuse', peer: { user: 'u-bob', device: 'b1', page: 'q2' } },
    ],
    // Acknowledged ringing, declines and busy answers, each meant for this page.
    ['a page says it rings', ringingOut, { type: 'call-ringing', ...q1, ...toMe }, { act: 'ringing', peer: bobQ1 }],
    ['a ring meant for another page', ringingOut, { type: 'call-ringing', ...q1, ...toMyOtherPage }, { act: 'none' }],
    ['a ring meant for nobody in particular', ringingOut, { type: 'call-ringing', ...q1 }, { act: 'none' }],
    ['a ring once someone accepted', connectingToQ1, { type: 'call-ringing', ...carol, ...toMe }, { act: 'none' }],
    [
      'a page declines',
      ringingOut,
      { type: 'call-end', ...q2, ...toMe },
      { act: 'declined', peer: { user: 'u-bob', device: 'b1', page: 'q2' } },
    ],
    [
      'a page is busy',
      ringingOut,
      { type: 'call-busy', ...carol, ...toMe },
      { act: 'busy', peer: { user: 'u-carol', device: 'c1', page: 'r1' } },
    ],
    ['a busy answer once someone accepted', connectingToQ1, { type: 'call-busy', ...carol, ...toMe }, { act: 'none' }],
    [
      'a busy answer meant for another page',
      ringingOut,
      { type: 'call-busy', ...carol, ...toMyOtherPage },
      { act: 'none' },
    ],
    [
      'an invitation while this page rings for another',
      invitedByQ1,
      { type: 'call-invite', ...carol },
      { act: 'answer-busy', peer: { user: 'u-carol', device: 'c1', page: 'r1' } },
    ],
    // The page's call id: another page of the peer's device is another party.
    ['the peer page hangs up', callWithQ1, { type: 'call-end', ...q1, ...toMe }, { act: 'end' }],
    ['the peer device’s other page declines', callWithQ1, { type: 'call-end', ...q2, ...toMe }, { act: 'none' }],
    [
      'a candidate from the peer device’s other page',
      callWithQ1,
      { type: 'ice', candidate, ...q2, ...toMe },
      { act: 'none' },
    ],
    [
      'a candidate meant for this device’s other page',
      callWithQ1,
      { type: 'ice', candidate, ...q1, ...toMyOtherPage },
      { act: 'none' },
    ],
    [
      'the peer page inviting again (reloaded) replaces the call',
      callWithQ1,
      { type: 'call-invite', ...q1, epoch: 1 },
      { act: 'replace', peer: bobQ1, epoch: 1 },
    ],
    [
      'the peer device’s other page inviting',
      callWithQ1,
      { type: 'call-invite', ...q2 },
      { act: 'answer-busy', peer: { user: 'u-bob', device: 'b1', page: 'q2' } },
    ],
    // Another page of this device accepted: the inviter offers to it, and this page stops ringing.
    [
      'the inviter offers to this device’s other page',
      invitedByQ1,
      { type: 'signal', kind: 'offer', sdp, ...q1, ...toMyOtherPage },
      { act: 'taken' },
    ],
    ['a page id that is not text', callWithQ1, { type: 'call-end', ...q1, page: 7, ...toMe }, { act: 'none' }],
    [
      'an addressed page that is not text',
      callWithQ1,
      { type: 'call-end', ...q1, toUser: 'u-me', to: 'd-me', toPage: {} },
      { act: 'none' },
    ],
  ])('%s', (_name, call, frame, action) => {
    expect(callFrameAction(call, frame)).toEqual(action);
  });

  it('names a page by its user, device and page', () => {
    expect(peerKey({ user: 'u-bob', device: 'b1', page: 'q1' })).not.toBe(
      peerKey({ user: 'u-bob', device: 'b1', page: 'q2' }),
    );
    expect(peerKey({ user: 'u-bob', device: undefined })).toBe(
      peerKey({ user: 'u-bob', device: undefined, page: undefined }),
    );
  });
});

describe('callFrameAction and frames one user writes in another’s name', () => {
  // This page (u-me) and Bob's page q1 on his device b1, at each step of their call.
  const bobsCall: Array<[string, CallSituation]> = [
    ['invited by Bob', { ...base, state: 'in', peer: bobQ1, session: false }],
    ['accepting Bob’s invitation', { ...base, state: 'in', peer: bobQ1, session: true }],
    ['waiting for Bob’s offer', { ...base, state: 'active', peer: bobQ1, session: true }],
    ['in a call with Bob', { ...base, state: 'active', peer: bobQ1, session: true, hasOffer: true }],
    ['offering to Bob', { ...base, state: 'out', peer: bobQ1, session: true, hasOffer: true }],
  ];
  // Carol sends in Bob's name: his device and page as the sender, this page as the addressee.
  const asBob = { from: 'u-carol', device: 'b1', page: 'q1' };
  const forged: Array<[string, Record<string, unknown>]> = [
    ['an invitation', { type: 'call-invite', ...asBob, epoch: 1 }],
    ['an acceptance', { type: 'call-accept', ...asBob, ...toMe }],
    ['a busy answer', { type: 'call-busy', ...asBob, ...toMe }],
    ['a ringing answer', { type: 'call-ringing', ...asBob, ...toMe }],
    ['a decline', { type: 'call-end', ...asBob, ...toMe }],
    ['an end for everyone', { type: 'call-end', ...asBob }],
    ['a refusal', { type: 'call-end', ...asBob, ...toMe, elsewhere: true }],
    ['an offer', { type: 'signal', kind: 'offer', sdp, ...asBob, ...toMe }],
    ['an answer', { type: 'signal', kind: 'answer', sdp, ...asBob, ...toMe }],
    ['a candidate', { type: 'ice', candidate, ...asBob, ...toMe }],
  ];
  // What may come of a frame from Carol: nothing, or a word to Carol herself, or her own part in the tally.
  const answersCarolOnly = (action: CallFrameAction) =>
    action.act === 'none' ||
    (['refuse', 'answer-busy', 'ringing', 'declined', 'busy'].includes(action.act) &&
      (action as { peer: CallPeer }).peer.user === 'u-carol');

  it.each(bobsCall.flatMap(([step, call]) => forged.map(([name, frame]) => [name, step, call, frame] as const)))(
    '%s forged by a third member while %s changes nothing between this page and Bob',
    (_name, _step, call, frame) => {
      expect(answersCarolOnly(callFrameAction(call, frame))).toBe(true);
    },
  );

  // Bob's frames meant for another user's page, written to name this page's device and page (as
  // when Bob's page answers a frame Carol forged in this page's name): none of them is for here.
  const inCallWithBob: CallSituation = { ...base, state: 'active', peer: bobQ1, session: true, hasOffer: true };
  const toCarolHere = { ...q1, ...toMe, toUser: 'u-carol' };
  it.each([
    ['a refusal', { type: 'call-end', ...toCarolHere, elsewhere: true }],
    ['an end', { type: 'call-end', ...toCarolHere }],
    ['a busy answer', { type: 'call-busy', ...toCarolHere }],
    ['an offer', { type: 'signal', kind: 'offer', sdp, ...toCarolHere }],
    ['an answer', { type: 'signal', kind: 'answer', sdp, ...toCarolHere }],
    ['a candidate', { type: 'ice', candidate, ...toCarolHere }],
    ['an acceptance', { type: 'call-accept', ...toCarolHere }],
  ])('%s from the peer meant for another user leaves the call alone', (_name, frame) => {
    expect(callFrameAction(inCallWithBob, frame)).toEqual({ act: 'none' });
  });

  it('a hang-up from the peer that says the call could not be connected says so', () => {
    expect(callFrameAction(inCallWithBob, { type: 'call-end', ...q1, ...toMe, reason: 'not-connected' })).toEqual({
      act: 'end',
      reason: 'not-connected',
    });
  });

  it.each([
    ['for this page’s user', 'u-me', { act: 'end' }],
    ['naming no user, as pages did before, is for no page', undefined, { act: 'none' }],
    ['with a user that is no text', 7, { act: 'none' }],
  ])('a hang-up from the peer %s: %o', (_name, toUser, action) => {
    expect(callFrameAction(inCallWithBob, { type: 'call-end', ...q1, ...toMe, toUser })).toEqual(action);
  });

  it.each([
    ['an invitation', { type: 'call-invite', ...q1, epoch: 1 }, { act: 'answer-busy', peer: bobQ1 }],
    ['an invitation naming no device', { type: 'call-invite', from: 'u-bob', epoch: 1 }, { act: 'none' }],
    ['an acceptance', { type: 'call-accept', ...q1, ...toMe }, { act: 'none' }],
    ['an end', { type: 'call-end', ...q1, ...toMe }, { act: 'none' }],
  ])('on another channel’s link while a call is held, %s gets %o', (_name, frame, action) => {
    const idleHere: CallSituation = { ...base, state: 'idle', peer: null, session: false, otherLink: true };
    expect(callFrameAction(idleHere, frame)).toEqual(action);
  });
});

describe('callFrameAction and frames that name a page but no user', () => {
  const bobsPage = { user: 'u-bob', device: 'b1', page: 'q1' };
  const ringingOut: CallSituation = { ...base, state: 'out', peer: null, session: true };
  const invitedByBob: CallSituation = { ...base, state: 'in', peer: bobsPage, session: false };
  const accepted: CallSituation = { ...invitedByBob, state: 'active', session: true };
  const inCallWithBob: CallSituation = { ...accepted, hasOffer: true };
  const toMe = { toUser: 'u-me', to: 'd-me', toPage: 'p-me' };
  it.each<[string, CallSituation, Record<string, unknown>]>([
    ['an invitation', idle, { type: 'call-invite', ...q1, ...toMe }],
    ['an acceptance', ringingOut, { type: 'call-accept', ...q1, ...toMe }],
    ['a ringing answer', ringingOut, { type: 'call-ringing', ...q1, ...toMe }],
    ['a busy answer', ringingOut, { type: 'call-busy', ...q1, ...toMe }],
    ['a decline', ringingOut, { type: 'call-end', ...q1, ...toMe }],
    ['an offer', accepted, { type: 'signal', kind: 'offer', sdp, ...q1, ...toMe }],
    ['an offer to another page', invitedByBob, { type: 'signal', kind: 'offer', sdp, ...q1, ...toMe, toPage: 'p-x' }],
    ['a candidate', inCallWithBob, { type: 'ice', candidate, ...q1, ...toMe }],
    ['a hang-up', inCallWithBob, { type: 'call-end', ...q1, ...toMe }],
  ])('%s is acted on when it names the user, and by no page without', (_name, call, frame) => {
    expect(callFrameAction(call, frame).act).not.toBe('none');
    expect(callFrameAction(call, { ...frame, toUser: undefined })).toEqual({ act: 'none' });
  });
});

describe('tallyInvitation', () => {
  const page = (user: string, device: string): CallPeer => ({ user, device, page: 'x' });
  const [bob1, bob2, carol1] = [page('u-bob', 'b1'), page('u-bob', 'b2'), page('u-carol', 'c1')];
  const rings = (peer: CallPeer): TallyEvent => ({ act: 'ringing', peer });
  const declines = (peer: CallPeer): TallyEvent => ({ act: 'declined', peer });
  const busy = (peer: CallPeer): TallyEvent => ({ act: 'busy', peer });
  const ackOver: TallyEvent = { act: 'ack-over' };
  const outcomes = (events: TallyEvent[]) => {
    let tally: InvitationTally = FRESH_TALLY;
    return events.map((event) => {
      const next = tallyInvitation(tally, event);
      tally = next.tally;
      return next.outcome;
    });
  };

  it.each<[string, TallyEvent[], string[]]>([
    ['rings nowhere once the time to say so is over', [ackOver], ['no-answer']],
    ['rings on while pages still have time to say they ring', [declines(bob1)], ['rings']],
    ['rings on while one page rings', [rings(bob1), ackOver], ['rings', 'rings']],
    [
      'ends once the only page that rang declines',
      [rings(bob1), ackOver, declines(bob1)],
      ['rings', 'rings', 'no-answer'],
    ],
    [
      'takes a decline on one of a person’s pages as a no from all of them',
      [rings(bob1), rings(bob2), ackOver, declines(bob2)],
      ['rings', 'rings', 'rings', 'no-answer'],
    ],
    [
      'does not ring again on a page of a person who declined',
      [declines(bob1), rings(bob2), ackOver],
      ['rings', 'rings', 'no-answer'],
    ],
    [
      'keeps ringing for another person when one declines',
      [rings(bob1), rings(carol1), ackOver, declines(bob1)],
      ['rings', 'rings', 'rings', 'rings'],
    ],
    ['says busy when every page it reached was busy', [busy(bob1), ackOver], ['rings', 'busy']],
    // A busy answer from anyone else never turns a decline into busy.
    [
      'says no answer when the page that rang declined and another member was busy',
      [rings(bob1), busy(carol1), ackOver, declines(bob1)],
      ['rings', 'rings', 'rings', 'no-answer'],
    ],
    ['does not count a busy page that says it rings', [busy(bob1), rings(bob1), ackOver], ['rings', 'rings', 'busy']],
    [
      'counts a decline by one person only for that person, whatever device the frame named',
      [rings(bob1), ackOver, declines({ user: 'u-carol', device: 'b1', page: 'x' })],
      ['rings', 'rings', 'rings'],
    ],
  ])('%s', (_name, events, expected) => {
    expect(outcomes(events)).toEqual(expected);
  });

  it.each<[string, boolean, TallyEvent[]]>([
    ['nothing heard', false, []],
    ['only the time to say so over', false, [ackOver]],
    ['a page rang', true, [rings(bob1)]],
    ['a page was busy', true, [busy(carol1)]],
    ['a person declined', true, [declines(bob1)]],
  ])('the invitation counts as answered after %s: %s', (_name, answered, events) => {
    const tally = events.reduce((now, event) => tallyInvitation(now, event).tally, FRESH_TALLY);
    expect(invitationAnswered(tally)).toBe(answered);
  });
});

describe('callPanelText', () => {
  it.each([
    ['out', 'unknown', 'Ringing…'],
    ['in', 'unknown', 'Incoming call'],
    ['active', 'unknown', 'In call'],
    ['active', 'sealed', 'In call · media E2E-encrypted with the PQ group key over a classical WebRTC transport'],
    ['active', 'plain', "In call · this call's media is not end-to-end encrypted"],
    ['active', 'failing', "In call · the other side's media cannot be opened with this channel's key"],
  ] as const)('%s, media %s: %s', (state, media, text) => {
    expect(callPanelText(state, media)).toBe(text);
  });
});

describe('mediaProtection', () => {
  it.each([
    [null, false, true, 'unknown'],
    [null, true, true, 'unknown'],
    [true, true, true, 'sealed'],
    [null, true, false, 'plain'],
    [true, true, false, 'plain'],
    [false, true, true, 'failing'],
    [false, true, false, 'failing'],
  ] as const)(
    'frames opening %s, connected %s, transforms attached %s: %s',
    (framesOpen, connected, attached, said) => {
      expect(mediaProtection({ framesOpen, connected, transformsAttached: attached })).toBe(said);
    },
  );
});

describe('fromOtherUser', () => {
  it.each<[string, Record<string, unknown>, boolean]>([
    ['a frame from another user', { type: 'call-invite', from: 'u2' }, true],
    ['a frame from the user', { type: 'call-invite', from: 'me' }, false],
    ['a frame without from', { type: 'signal', kind: 'offer' }, false],
    ['a frame with an empty from', { type: 'ice', from: '' }, false],
    ['a frame with a null from', { type: 'ice', from: null }, false],
  ])('%s: %s', (_, frame, other) => {
    expect(fromOtherUser(frame, 'me')).toBe(other);
  });
});
