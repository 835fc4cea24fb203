// The anchor of the busy-channel open, bundled on its own and run in a page of the same browser:
// the plainest way to show a channel's history, one message after another. The history's text is
// fetched beforehand, so the loop is what the work itself costs on this machine at this moment.
// It parses the answer, walks each sender's chain, checks each signature through the platform
// (Chromium implements ML-DSA; the key of each sender is imported once) and waits for the answer,
// then decrypts in script: the checks and steps of `openGroupMessage`, nothing cached between
// messages beyond the chains and the keys.
import { GroupChainWalker, type GroupEnvelope } from '../../crypto/groupEnvelope';
import { base64Decode, bytesEqual, utf8Decode, type Bytes } from '../../crypto/encodings';
import { aeadOpen } from '../../crypto/aead';
import { groupSignedBytes } from '../../crypto/signedBytes';

export interface LoopInput {
  /** The history as the server answered it (newest first). */
  historyText: string;
  secretB64: string;
  /** Registered signature key (base64) of each sender device. */
  registeredKeys: Record<string, string>;
}

export interface LoopResult {
  ms: number;
  opened: number;
  failed: number;
  /** Whether the platform verified the signatures (else the script did). */
  platformVerify: boolean;
}

async function openEveryMessage(input: LoopInput): Promise<LoopResult> {
  const secret = base64Decode(input.secretB64);
  const keys = new Map(Object.entries(input.registeredKeys).map(([device, key]) => [device, base64Decode(key)]));
  let platformVerify = true;
  const platformKeys = new Map<string, CryptoKey>();
  for (const [device, key] of keys) {
    try {
      // 'raw-public' is the FIPS 204 encoding of the key; TypeScript's DOM types predate it.
      platformKeys.set(
        device,
        await crypto.subtle.importKey('raw-public' as 'raw', key as Bytes, { name: 'ML-DSA-65' }, false, ['verify']),
      );
    } catch {
      platformVerify = false;
    }
  }
  const start = performance.now();
  const records = (
    JSON.parse(input.historyText) as Array<{
      channel_id: string;
      epoch: number;
      counter: number;
      envelope: GroupEnvelope;
    }>
  ).reverse();
  const walkers = new Map<string, GroupChainWalker>();
  let opened = 0;
  let failed = 0;
  for (const { channel_id, epoch, counter, envelope } of records) {
    const device = String(envelope.sender.device_id);
    let walker = walkers.get(device);
    if (!walker) walkers.set(device, (walker = new GroupChainWalker(secret, channel_id, epoch, device)));
    const messageKey = walker.messageKey(counter);
    const registered = keys.get(device)!;
    const platformKey = platformKeys.get(device);
    const ownKey = base64Decode(envelope.sender_sig_pub_b64);
    const signature = base64Decode(envelope.sig_b64);
    const signed = groupSignedBytes(envelope);
    const verified =
      bytesEqual(registered, ownKey) &&
      (platformKey ? await crypto.subtle.verify({ name: 'ML-DSA-65' }, platformKey, signature, signed) : false);
    if (!verified) {
      failed++;
      continue;
    }
    try {
      utf8Decode(
        aeadOpen(
          messageKey,
          base64Decode(envelope.content.nonce_b64),
          base64Decode(envelope.aad_b64),
          base64Decode(envelope.content.ct_b64),
        ),
      );
      opened++;
    } catch {
      failed++;
    }
  }
  return { ms: performance.now() - start, opened, failed, platformVerify };
}

(globalThis as unknown as { __anchorLoop: typeof openEveryMessage }).__anchorLoop = openEveryMessage;
