import { describe, expect, it } from 'vitest';
import type { Channel, ChannelMember } from '../wire/records';
import { channelRecord } from '../wire/testing/records';
import { dmAddresses, dmLabelFor, findReusableDm, initialsOf, type DmMembers } from './shellRules';

const ME = 'u-me';
const dm = (id: string, name = ''): Channel => channelRecord(id, { name, kind: 'dm', created_by: ME });
const member = (user_id: string, email: string, display_name = ''): ChannelMember => ({ user_id, email, display_name });
const me = member(ME, 'me@x.test', 'Me');

describe('dmLabelFor', () => {
  it.each<[string, Channel, DmMembers, string]>([
    ['members not loaded: the channel name', dm('c1', 'bo@x.test, cy@x.test'), {}, 'bo@x.test, cy@x.test'],
    ['members not loaded and no name', dm('c1'), {}, 'Direct message'],
    ['only the user', dm('c1', 'x'), { c1: [me] }, 'Just you'],
    ['no members at all', dm('c1', 'x'), { c1: [] }, 'Just you'],
    ['members that could not be had', dm('c1', 'x'), { c1: null }, 'Direct message (members could not be loaded)'],
    ['members that could not be had, no name', dm('c1'), { c1: null }, 'Direct message (members could not be loaded)'],
    [
      'display names, else addresses, in list order',
      dm('c1', 'x'),
      { c1: [member('u2', 'bo@x.test', 'Bo'), me, member('u3', 'cy@x.test'), member('u4', 'di@x.test', 'Di')] },
      'Bo, cy@x.test, Di',
    ],
  ])('%s', (_, channel, members, label) => {
    expect(dmLabelFor(channel, members, ME)).toBe(label);
  });
});

describe('initialsOf', () => {
  it.each([
    ['Just you', 'JY'],
    ['Direct message', 'DM'],
    ['bo', 'B'],
    ['bo.stone@x.test', 'BS'],
    ['  ada   lovelace king ', 'AL'],
    ['@x.test', '?'],
    ['', '?'],
    ['Bo, Cy, Di', '3'],
    ['Bo, Cy', '2'],
    ['élan vital', 'ÉV'],
    ['😀 smile', '😀S'],
  ])('%j gives %j', (label, initials) => {
    expect(initialsOf(label)).toBe(initials);
  });
});

describe('dmAddresses', () => {
  it.each([
    ['one address twice in other case, and the own one', 'Bo@X.test, me@x.test  bo@x.test', ['bo@x.test']],
    ['runs of commas and blanks', ',, bo@x.test,\t cy@x.test ,,', ['bo@x.test', 'cy@x.test']],
    ['own address in capitals only', 'ME@X.TEST', []],
    ['only separators', ' , ,\n', []],
    ['order of first occurrence', 'cy@x.test bo@x.test CY@x.test', ['cy@x.test', 'bo@x.test']],
  ])('%s', (_, text, addresses) => {
    expect(dmAddresses(text, 'Me@x.test')).toEqual(addresses);
  });
});

describe('findReusableDm', () => {
  const bo = member('u2', 'Bo@x.test', 'Bo');
  const cy = member('u3', 'cy@x.test', 'Cy');
  const channels = [
    dm('loading', 'bo@x.test, cy@x.test'),
    dm('just-bo'),
    dm('bo-cy'),
    dm('bo-cy-again'),
    { ...dm('public'), kind: 'public' as const },
  ];
  const members: DmMembers = {
    'just-bo': [me, bo],
    'bo-cy': [cy, me, bo],
    'bo-cy-again': [bo, cy],
    public: [me, bo, cy],
  };

  it.each<[string, string[], string | undefined]>([
    ['the same people in another order and case: the first such one', ['cy@x.test', 'bo@x.test'], 'bo-cy'],
    ['one other member', ['bo@x.test'], 'just-bo'],
    ['a subset of a direct message does not match', ['cy@x.test'], undefined],
    ['more people than any direct message', ['bo@x.test', 'cy@x.test', 'di@x.test'], undefined],
  ])('%s', (_, addresses, id) => {
    expect(findReusableDm(channels, members, ME, addresses)?.id).toBe(id);
  });

  it.each<[string, DmMembers]>([
    ['have not loaded', {}],
    ['could not be had', { loading: null }],
  ])('does not reuse a direct message whose members %s', (_, known) => {
    expect(findReusableDm([dm('loading', 'bo@x.test')], known, ME, ['bo@x.test'])).toBeUndefined();
  });
});
