// The expensive half of showing a message: verify its signature and decrypt it. Pure, so that it
// runs the same in the page and in a worker; every failure becomes its placeholder text.
import { openGroupMessage, openGroupMessageAsync, type GroupEnvelope } from '../crypto/groupEnvelope';
import { base64Decode, utf8Decode, type Identifier } from '../crypto/primitives';
import { openRecipientEnvelope, type RecipientEnvelope } from '../crypto/recipientEnvelope';

export const TEXT_GROUP_FAILED = "🔒 can't decrypt this message";
export const TEXT_RECIPIENT_FAILED = "🔒 can't decrypt (not a recipient device)";

export interface GroupOpenJob {
  kind: 'group';
  /** The envelope, or absent when `record` carries it. */
  envelope?: unknown;
  /**
   * The message record's JSON text as the server wrote it, as UTF-8 bytes in a buffer of its own:
   * handed over to a worker without copying, where the envelope object would be copied slowly.
   */
  record?: Uint8Array;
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

function groupInputs(job: GroupOpenJob): [GroupEnvelope, Uint8Array | undefined] {
  const registered = job.registeredKeyB64 === undefined ? undefined : base64Decode(job.registeredKeyB64);
  const envelope =
    job.record === undefined ? job.envelope : (JSON.parse(utf8Decode(job.record)) as { envelope?: unknown }).envelope;
  return [envelope as GroupEnvelope, registered];
}

function openRecipientJob(job: RecipientOpenJob): string {
  try {
    return openRecipientEnvelope({
      envelope: job.envelope as RecipientEnvelope,
      myDeviceId: job.myDeviceId,
      myKemSecret: job.myKemSecret,
      expectedAad: job.expectedAad,
      trustedSigPub: job.registeredKeyB64 === undefined ? undefined : base64Decode(job.registeredKeyB64),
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
