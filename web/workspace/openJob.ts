// The expensive half of showing a message: verify its signature and decrypt it. Pure, so that it
// runs the same in the page and in a worker; every failure becomes its placeholder text.
import { openGroupMessage, openGroupMessageAsync, type GroupEnvelope } from '../crypto/groupEnvelope';
import { base64Decode, type Identifier } from '../crypto/encodings';
import { openRecipientEnvelope, type RecipientEnvelope } from '../crypto/recipientEnvelope';

export const TEXT_GROUP_FAILED = "🔒 can't decrypt this message";
export const TEXT_RECIPIENT_FAILED = "🔒 can't decrypt (not a recipient device)";

export interface GroupOpenJob {
  kind: 'group';
  envelope: unknown;
  messageKey: Uint8Array;
  /** The sender device's key as the server registered it; absent when the server does not list it. */
  registeredKeyB64?: string;
}

export interface RecipientOpenJob {
  kind: 'recipient';
  envelope: unknown;
  myDeviceId: Identifier;
  myKemSecret: Uint8Array;
  expectedAad: string;
  registeredKeyB64?: string;
}

export type OpenJob = GroupOpenJob | RecipientOpenJob;

// A channel's messages come from a handful of devices: their registered keys are decoded once.
const KEYS_KEPT = 256;
const registeredKeys = new Map<string, Uint8Array>();

function registeredKey(b64: string | undefined): Uint8Array | undefined {
  if (b64 === undefined) return undefined;
  let key = registeredKeys.get(b64);
  if (key === undefined) {
    key = base64Decode(b64);
    if (registeredKeys.size >= KEYS_KEPT) registeredKeys.clear();
    registeredKeys.set(b64, key);
  }
  return key;
}

function groupInputs(job: GroupOpenJob): [GroupEnvelope, Uint8Array | undefined] {
  return [job.envelope as GroupEnvelope, registeredKey(job.registeredKeyB64)];
}

function openRecipientJob(job: RecipientOpenJob): string {
  try {
    return openRecipientEnvelope({
      envelope: job.envelope as RecipientEnvelope,
      myDeviceId: job.myDeviceId,
      myKemSecret: job.myKemSecret,
      expectedAad: job.expectedAad,
      trustedSigPub: registeredKey(job.registeredKeyB64),
    });
  } catch {
    return TEXT_RECIPIENT_FAILED;
  }
}

/** The message text, or the placeholder of its kind when anything fails. */
export function openJob(job: OpenJob): string {
  if (job.kind === 'recipient') return openRecipientJob(job);
  try {
    const [envelope, registered] = groupInputs(job);
    return openGroupMessage(envelope, job.messageKey, registered);
  } catch {
    return TEXT_GROUP_FAILED;
  }
}

/** `openJob` with the same texts; group signatures are verified by the platform where it can. */
export async function openJobAsync(job: OpenJob): Promise<string> {
  if (job.kind === 'recipient') return openRecipientJob(job);
  try {
    const [envelope, registered] = groupInputs(job);
    return await openGroupMessageAsync(envelope, job.messageKey, registered);
  } catch {
    return TEXT_GROUP_FAILED;
  }
}
