// Timings of the cryptographic core: `npm run bench` (`npm run bench -- --calls`: call media
// frames only). Figures only; nothing here passes or fails.
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { decryptFile, encryptFile } from '../crypto/files';
import {
  GroupChainWalker,
  groupMessageKey,
  openGroupMessage,
  sealGroupMessage,
  type GroupEnvelope,
} from '../crypto/groupEnvelope';
import { generateDeviceKeys } from '../crypto/identity';
import { randomBytes } from '../crypto/encodings';
import { kemForProfile, signatureForProfile, type SecurityProfile } from '../crypto/postQuantum';
import { safetyNumber } from '../crypto/safetyNumber';
import { CHROMIUM_PATH, launchChromium } from '../testing/chromium';
import { measureMediaFrames, type FrameRow } from './mediaFrames';
import { fmtMs, line, time } from './timing';

const PROFILES: SecurityProfile[] = ['BASE', 'STRONG', 'ULTRA'];
const FILE_SIZE = 16 * 1024 * 1024;
const CHUNK = 65536;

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

function printFrameRows(title: string, rows: FrameRow[]): void {
  console.log(`\n${title}`);
  for (const row of rows) {
    const perSecond = Math.round(1000 / row.perOpMs).toLocaleString('en');
    const ratio = (row.perOpMs / row.anchorMs).toFixed(2);
    line(
      row.name,
      fmtMs(row.perOpMs),
      `${perSecond.padStart(7)} frames/s  ${ratio} × Web Crypto AES-GCM ${row.anchorName} (${fmtMs(row.anchorMs)})`,
    );
  }
}

// The same measurements in the browser engine that carries calls: the module bundled into a
// page of a secure origin (Web Crypto needs one), served by the browser's request routing.
async function browserFrameRows(): Promise<{ version: string; rows: FrameRow[] } | null> {
  if (!existsSync(CHROMIUM_PATH)) return null;
  const { build } = await import('vite');
  const output = await build({
    configFile: false,
    logLevel: 'silent',
    root: fileURLToPath(new URL('..', import.meta.url)),
    build: {
      write: false,
      minify: false,
      lib: { entry: 'bench/mediaFrames.ts', formats: ['iife'], name: 'velmioBench' },
    },
  });
  const bundle = (Array.isArray(output) ? output[0] : output) as { output: Array<{ type: string; code?: string }> };
  const code = bundle.output.find((chunk) => chunk.type === 'chunk')?.code ?? '';
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    await page.route('http://localhost/', (route) =>
      route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>bench</title>' }),
    );
    await page.goto('http://localhost/');
    await page.addScriptTag({ content: code });
    const rows = await page.evaluate(() =>
      (
        globalThis as unknown as { velmioBench: { measureMediaFrames(): Promise<FrameRow[]> } }
      ).velmioBench.measureMediaFrames(),
    );
    return { version: `Chromium ${browser.version()}`, rows };
  } finally {
    await browser.close();
  }
}

async function callFrameSection(): Promise<void> {
  printFrameRows(`Call media frames, node ${process.version}`, await measureMediaFrames());
  const browser = await browserFrameRows();
  if (browser === null) console.log(`\n(no browser at ${CHROMIUM_PATH}: call media frames in the browser skipped)`);
  else printFrameRows(`Call media frames, ${browser.version} (the engine of calls)`, browser.rows);
}

async function main(): Promise<void> {
  console.log(`Velmio crypto benchmark — node ${process.version}, ${process.platform}/${process.arch}`);
  const only = process.argv.includes('--calls');
  if (!only) {
    for (const profile of PROFILES) await profileSection(profile);
    await anyProfileSection();
  }
  await callFrameSection();
}

await main();
