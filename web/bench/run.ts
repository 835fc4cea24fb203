// Timings of the cryptographic core: `npm run bench`. Figures only; nothing here passes or fails.
import { decryptFile, encryptFile } from '../crypto/files';
import {
  GroupChainWalker,
  groupMessageKey,
  openGroupMessage,
  sealGroupMessage,
  type GroupEnvelope,
} from '../crypto/groupEnvelope';
import { generateDeviceKeys } from '../crypto/identity';
import { kemForProfile, randomBytes, signatureForProfile, type SecurityProfile } from '../crypto/primitives';
import { safetyNumber } from '../crypto/safetyNumber';

const PROFILES: SecurityProfile[] = ['BASE', 'STRONG', 'ULTRA'];
const MIN_TIME_MS = 1000;
const FILE_SIZE = 16 * 1024 * 1024;
const CHUNK = 65536;

interface Timing {
  perOpMs: number;
  runs: number;
}

// Runs `op` in batches of at least BATCH_MS each until MIN_TIME_MS has passed (and at least
// `minRuns` runs), after one warm-up run. The median batch is reported: the machine may be busy
// with other work, and the median shrugs off the batches it disturbed.
const BATCH_MS = 20;

async function time(op: () => unknown, minRuns = 3): Promise<Timing> {
  await op();
  const perOp: number[] = [];
  let runs = 0;
  const start = performance.now();
  while (runs < minRuns || performance.now() - start < MIN_TIME_MS) {
    const batchStart = performance.now();
    let inBatch = 0;
    do {
      await op();
      inBatch++;
    } while (performance.now() - batchStart < BATCH_MS);
    perOp.push((performance.now() - batchStart) / inBatch);
    runs += inBatch;
  }
  perOp.sort((a, b) => a - b);
  return { perOpMs: perOp[Math.floor(perOp.length / 2)], runs };
}

const fmtMs = (ms: number) => (ms >= 100 ? ms.toFixed(0) : ms >= 1 ? ms.toFixed(2) : ms.toFixed(3)) + ' ms';
const line = (name: string, value: string, extra = '') =>
  console.log(`  ${name.padEnd(44)} ${value.padStart(14)}  ${extra}`);

async function report(name: string, op: () => unknown, minRuns?: number): Promise<void> {
  const { perOpMs, runs } = await time(op, minRuns);
  line(name, fmtMs(perOpMs), `(${runs} runs)`);
}

async function reportThroughput(name: string, bytes: number, op: () => unknown): Promise<void> {
  const { perOpMs, runs } = await time(op, 3);
  const mbPerSecond = bytes / (1024 * 1024) / (perOpMs / 1000);
  line(name, `${mbPerSecond.toFixed(0)} MB/s`, `(${fmtMs(perOpMs)} per 16 MiB, ${runs} runs)`);
}

async function profileSection(profile: SecurityProfile): Promise<void> {
  const { name: kemName, kem } = kemForProfile(profile);
  const { name: sigName, dsa } = signatureForProfile(profile);
  console.log(`\n${profile} (${kemName}, ${sigName})`);

  const kemPair = kem.keygen(randomBytes(64));
  const { cipherText } = kem.encapsulate(kemPair.publicKey, randomBytes(32));
  await report(`${kemName} keygen`, () => kem.keygen(randomBytes(64)));
  await report(`${kemName} encapsulate`, () => kem.encapsulate(kemPair.publicKey, randomBytes(32)));
  await report(`${kemName} decapsulate`, () => kem.decapsulate(cipherText, kemPair.secretKey));

  const message = randomBytes(1000);
  const sigPair = dsa.keygen(randomBytes(32));
  const signature = dsa.sign(message, sigPair.secretKey, { extraEntropy: randomBytes(32) });
  await report(`${sigName} keygen`, () => dsa.keygen(randomBytes(32)));
  await report(`${sigName} sign (1,000 bytes)`, () =>
    dsa.sign(message, sigPair.secretKey, { extraEntropy: randomBytes(32) }),
  );
  await report(`${sigName} verify (1,000 bytes)`, () => dsa.verify(signature, message, sigPair.publicKey));

  const keys = generateDeviceKeys(profile);
  const secret = randomBytes(32);
  const messageKey = groupMessageKey(secret, 'c1', 1, 'd1', 0);
  const input = {
    profile,
    plaintext: 'x'.repeat(200),
    channelId: 'c1',
    senderUserId: 'u1',
    senderDeviceId: 'd1',
    senderSigSecret: keys.sigSecretKey,
    senderSigPublic: keys.sigPublicKey,
    epoch: 1,
    counter: 0,
    messageKey,
  };
  const envelope = sealGroupMessage(input);
  await report('sealGroupMessage (200-byte text)', () => sealGroupMessage(input));
  await report('openGroupMessage (200-byte text)', () => openGroupMessage(envelope, messageKey, keys.sigPublicKey));

  // What a channel's history costs to show: 2,000 messages of one sender, keys from one walk.
  const history: GroupEnvelope[] = [];
  for (let counter = 0; counter < 2000; counter++) {
    history.push(sealGroupMessage({ ...input, counter, messageKey: groupMessageKey(secret, 'c1', 1, 'd1', counter) }));
  }
  await report(
    '2,000 messages: chain walk + open each',
    () => {
      const walker = new GroupChainWalker(secret, 'c1', 1, 'd1');
      for (const env of history) openGroupMessage(env, walker.messageKey(env.counter), keys.sigPublicKey);
    },
    1,
  );

  const peer = generateDeviceKeys(profile);
  await report('safetyNumber', () =>
    safetyNumber(keys.kemPublicKey, keys.sigPublicKey, 'u1', peer.kemPublicKey, peer.sigPublicKey, 'u2'),
  );
}

async function webCryptoChunks(
  data: Uint8Array,
  decrypt: Uint8Array[] | null,
  key: CryptoKey,
  nonce: Uint8Array<ArrayBuffer>,
) {
  const count = Math.ceil(data.length / CHUNK);
  return Promise.all(
    Array.from({ length: count }, (_, i) =>
      decrypt
        ? crypto.subtle.decrypt({ name: 'AES-GCM', iv: nonce }, key, decrypt[i] as Uint8Array<ArrayBuffer>)
        : crypto.subtle.encrypt(
            { name: 'AES-GCM', iv: nonce },
            key,
            data.subarray(i * CHUNK, (i + 1) * CHUNK) as Uint8Array<ArrayBuffer>,
          ),
    ),
  );
}

async function anyProfileSection(): Promise<void> {
  console.log('\nAny profile');
  const secret = randomBytes(32);
  for (const counter of [0, 1000, 100000]) {
    await report(
      `groupMessageKey at counter ${counter.toLocaleString('en')}`,
      () => groupMessageKey(secret, 'c1', 1, 'd1', counter),
      1,
    );
  }

  const data = new Uint8Array(FILE_SIZE);
  for (let i = 0; i < data.length; i += 65536) crypto.getRandomValues(data.subarray(i, i + 65536));
  const file = await encryptFile(secret, 'bench.bin', data);
  await reportThroughput('encryptFile (16 MiB)', FILE_SIZE, () => encryptFile(secret, 'bench.bin', data));
  await reportThroughput('decryptFile (16 MiB)', FILE_SIZE, () => decryptFile(secret, file.envelope, file.ciphertext));

  // The platform's own ceiling: the same chunks, one key and nonce, all in flight at once.
  const key = await crypto.subtle.importKey('raw', randomBytes(32), 'AES-GCM', false, ['encrypt', 'decrypt']);
  const nonce = randomBytes(12);
  const sealedChunks = (await webCryptoChunks(data, null, key, nonce)).map((b) => new Uint8Array(b));
  await reportThroughput('Web Crypto AES-GCM encrypt, 64 KiB chunks', FILE_SIZE, () =>
    webCryptoChunks(data, null, key, nonce),
  );
  await reportThroughput('Web Crypto AES-GCM decrypt, 64 KiB chunks', FILE_SIZE, () =>
    webCryptoChunks(data, sealedChunks, key, nonce),
  );
}

async function main(): Promise<void> {
  console.log(`Velmio crypto benchmark — node ${process.version}, ${process.platform}/${process.arch}`);
  for (const profile of PROFILES) await profileSection(profile);
  await anyProfileSection();
}

await main();
