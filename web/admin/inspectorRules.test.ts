import { describe, expect, it } from 'vitest';
import { deviceLabel, inspectorRows, otherMembersDevices, titleCase, type InspectedChannel } from './inspectorRules';

describe('titleCase', () => {
  it.each([
    ['full_history', 'Full History'],
    ['since_join', 'Since Join'],
    ['none', 'None'],
    ['', ''],
    ['_leading', ' Leading'],
    ['trailing_', 'Trailing '],
    ['__both__', ' Both '],
    ['a__b  c_\t_d', 'A B C D'],
    ['mIxed_CASE', 'MIxed CASE'],
    ['élan_vital', 'Élan Vital'],
    ['1st_pass', '1st Pass'],
    ['𐐨x_y', '𐐀x Y'],
  ])('%j reads %j', (text, shown) => {
    expect(titleCase(text)).toBe(shown);
  });
});

const channel: InspectedChannel = {
  min_profile: 'STRONG',
  history_mode: 'full_history',
  max_retention_secs: 0,
  current_epoch: 7,
};

describe('the security rows', () => {
  it('name the facts in order, each as the channel gives it', () => {
    expect(inspectorRows(channel)).toEqual([
      { term: 'Minimum Profile', value: 'STRONG' },
      { term: 'History', value: 'Full History' },
      { term: 'Max Retention', value: 'Unlimited' },
      { term: 'Epoch', value: '7' },
    ]);
  });

  const retention = (fields: InspectedChannel) => inspectorRows({ ...channel, ...fields })[2]!.value;
  it.each<[string, InspectedChannel, string]>([
    ['0', { max_retention_secs: 0 }, 'Unlimited'],
    ['null', { max_retention_secs: null }, 'Unlimited'],
    ['absent', { max_retention_secs: undefined }, 'Unlimited'],
    ['an hour, never converted', { max_retention_secs: 3600 }, '3600s'],
    ['a day', { max_retention_secs: 86400 }, '86400s'],
    ['a text', { max_retention_secs: '3600' }, '—'],
  ])('retention %s reads as expected', (_, fields, shown) => {
    expect(retention(fields)).toBe(shown);
  });

  it.each<[string, InspectedChannel, number, string]>([
    ['a history mode that is not a text', { history_mode: 3 }, 1, '—'],
    ['no history mode', { history_mode: undefined }, 1, '—'],
    ['an epoch that is an object', { current_epoch: { n: 1 } }, 3, '—'],
    ['no minimum profile', { min_profile: undefined }, 0, '—'],
  ])('%s shows a dash', (_, fields, row, shown) => {
    expect(inspectorRows({ ...channel, ...fields })[row]!.value).toBe(shown);
  });
});

describe('the devices of the other members', () => {
  const key = (device_id: unknown, user_id: unknown, kem: unknown = 'a2Vt', sig: unknown = 'c2ln') => ({
    device_id,
    user_id,
    profile: 'STRONG',
    kem_public_key_b64: kem,
    sig_public_key_b64: sig,
  });

  it('leave out every device of the signed-in user and keep the server order', () => {
    const answer = [key('d-mine-1', 'me'), key('d-bob-long-id', 'bob'), key('d-mine-2', 'me'), key('cy1', 'cy')];
    expect(otherMembersDevices(answer, 'me')).toEqual([
      { label: 'device d-bob-lo', userId: 'bob', kemPublicKeyB64: 'a2Vt', sigPublicKeyB64: 'c2ln' },
      { label: 'device cy1', userId: 'cy', kemPublicKeyB64: 'a2Vt', sigPublicKeyB64: 'c2ln' },
    ]);
  });

  it.each([
    ['exactly 8 characters', 'abcdefgh', 'device abcdefgh'],
    ['shorter: whole', 'd1', 'device d1'],
    ['empty', '', 'device '],
    ['not a text', 42, 'device —'],
    ['absent', undefined, 'device —'],
  ])('an id %s is shown as expected', (_, id, label) => {
    expect(deviceLabel(id)).toBe(label);
  });

  it.each([
    ['an object', { devices: [] }],
    ['null', null],
    ['a text', 'nope'],
  ])('an answer that is %s lists no device', (_, answer) => {
    expect(otherMembersDevices(answer, 'me')).toEqual([]);
  });

  it('skip entries that are not records and keep fields of the wrong kind as missing', () => {
    const devices = otherMembersDevices([null, 'x', key(7, 'bob', 12, null), key('d2', 9)], 'me');
    expect(devices).toEqual([
      { label: 'device —', userId: 'bob', kemPublicKeyB64: null, sigPublicKeyB64: null },
      { label: 'device d2', userId: null, kemPublicKeyB64: 'a2Vt', sigPublicKeyB64: 'c2ln' },
    ]);
  });
});
