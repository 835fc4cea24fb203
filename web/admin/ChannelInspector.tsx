import { Fragment, useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import type { api } from '../wire/api';
import type { Channel, PolicyResult, SecurityProfile, User } from '../wire/records';
import type { DeviceIdentity } from '../crypto/identity';
import { base64Encode } from '../crypto/encodings';
import { joinFingerprints } from '../crypto/safetyNumber';
import { sharedFingerprints, type FingerprintInput, type FingerprintStore } from './fingerprints';
import { DASH, inspectorRows, otherMembersDevices, shownValue, type MemberDevice } from './inspectorRules';

export { titleCase } from './inspectorRules';

/** The server operations the inspector asks for. */
export type ChannelInspectorRequests = Pick<typeof api, 'channelKeys' | 'policy'>;

export interface ChannelInspectorProps {
  channel: Channel;
  user: User;
  /** This device's identity; null until it is set up. */
  identity: DeviceIdentity | null;
  /** The session's operations, so that a refusal here ends the session as anywhere else. */
  requests: ChannelInspectorRequests;
}

const PROFILES: SecurityProfile[] = ['BASE', 'STRONG', 'ULTRA'];

/** Shown in a device's block while its number is being computed. */
const COMPUTING = '…';

// This device's keys as texts, written once per identity rather than on every redraw.
const keyTexts = new WeakMap<Uint8Array, string>();
function keyText(key: Uint8Array): string {
  let text = keyTexts.get(key);
  if (text === undefined) keyTexts.set(key, (text = base64Encode(key)));
  return text;
}

/**
 * The safety number of each device against this one: its text, a dash when it cannot be
 * computed, or undefined while it is being computed. Known numbers cost a lookup on a redraw;
 * the others are asked for and arrive later.
 */
export function useSafetyNumbers(
  identity: DeviceIdentity | null,
  userId: string,
  devices: MemberDevice[],
  store: FingerprintStore = sharedFingerprints(),
): Array<string | undefined> {
  useSyncExternalStore(store.subscribe, store.getVersion);
  // The same input objects on every redraw, so each lookup is a quick one.
  const mine = useMemo<FingerprintInput | null>(
    () =>
      identity && {
        kemPublicKeyB64: keyText(identity.kemPublicKey),
        sigPublicKeyB64: keyText(identity.sigPublicKey),
        userId,
      },
    [identity, userId],
  );
  const theirs = useMemo(
    () =>
      devices.map((device): FingerprintInput | null =>
        device.kemPublicKeyB64 === null || device.sigPublicKeyB64 === null || device.userId === null
          ? null
          : { kemPublicKeyB64: device.kemPublicKeyB64, sigPublicKeyB64: device.sigPublicKeyB64, userId: device.userId },
      ),
    [devices],
  );

  const wanted: FingerprintInput[] = [];
  const lookUp = (input: FingerprintInput) => {
    const digits = store.get(input);
    if (digits === undefined) wanted.push(input);
    return digits;
  };
  let numbers: Array<string | undefined> = [];
  if (mine) {
    const myDigits = lookUp(mine);
    numbers = theirs.map((input) => {
      if (input === null) return DASH;
      const digits = lookUp(input);
      if (myDigits === null || digits === null) return DASH;
      return myDigits === undefined || digits === undefined ? undefined : joinFingerprints(myDigits, digits);
    });
  }
  useEffect(() => {
    if (wanted.length > 0) store.request(wanted);
  });
  return numbers;
}

/** A channel's security facts, safety numbers with the other members' devices, and its policy check. */
export function ChannelInspector({ channel, user, identity, requests }: ChannelInspectorProps) {
  // The answer as it came; a later channel's list replaces it only when it arrives.
  const [deviceKeys, setDeviceKeys] = useState<unknown>([]);
  const [policyResult, setPolicyResult] = useState<PolicyResult | null>(null);

  useEffect(() => {
    requests.channelKeys(channel.id).then(setDeviceKeys, () => setDeviceKeys([]));
  }, [channel.id, requests]);

  const devices = useMemo(() => otherMembersDevices(deviceKeys, user.id), [deviceKeys, user.id]);
  const numbers = useSafetyNumbers(identity, user.id, devices);

  const checkPolicy = (profile: SecurityProfile) => {
    requests.policy(channel.id, profile).then(
      (result) => {
        if (typeof result === 'object' && result !== null) setPolicyResult(result);
      },
      () => {},
    );
  };

  return (
    <div className="pad">
      <h3>Security</h3>
      <dl className="kv">
        {inspectorRows(channel).map((row) => (
          <Fragment key={row.term}>
            <dt>{row.term}</dt>
            <dd>{row.value}</dd>
          </Fragment>
        ))}
      </dl>
      {identity && devices.length > 0 && (
        <>
          <h3>Verify members (safety numbers)</h3>
          <div className="muted small" style={{ marginBottom: 6 }}>
            Compare out-of-band. A mismatch means a device key was substituted.
          </div>
          {devices.map((device, i) => (
            <div className="safety" key={i}>
              <div className="muted small">{device.label}</div>
              <code className="sn">{numbers[i] ?? COMPUTING}</code>
            </div>
          ))}
        </>
      )}
      <h3>Policy check</h3>
      <div className="btn-row">
        {PROFILES.map((profile) => (
          <button key={profile} type="button" onClick={() => checkPolicy(profile)}>
            {profile}
          </button>
        ))}
      </div>
      {policyResult && (
        <div className={policyResult.allowed ? 'policy ok' : 'policy bad'}>
          <strong>{policyResult.allowed ? 'Allowed' : 'Rejected'}</strong>
          <div className="muted small">{shownValue(policyResult.explanation)}</div>
        </div>
      )}
    </div>
  );
}
