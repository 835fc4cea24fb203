// Sealing and opening call media frames, beside the platform's AES-GCM on the same bytes (the
// anchor) and the script AES-GCM (the synchronous alternative). Runs in node and, bundled, in the
// browser, whose engine is the one that carries calls.
import { gcm } from '@noble/ciphers/aes.js';
import { deriveMediaKey, openMediaFrame, sealMediaFrame } from '../calls/mediaFrame';
import { time } from './timing';

export interface FrameRow {
  name: string;
  perOpMs: number;
  runs: number;
  anchorName: string;
  anchorMs: number;
}

export const FRAME_SIZES = [1200, 200 * 1024];

const sizeName = (n: number) => (n >= 10240 ? `${n / 1024} KB` : `${n.toLocaleString('en')} B`);

export async function measureMediaFrames(): Promise<FrameRow[]> {
  const key = deriveMediaKey(crypto.getRandomValues(new Uint8Array(32)), 'c1', 1);
  const platformKey = await crypto.subtle.importKey('raw', key, 'AES-GCM', false, ['encrypt', 'decrypt']);
  const nonce = new Uint8Array(12);
  const rows: FrameRow[] = [];
  for (const size of FRAME_SIZES) {
    const frame = new Uint8Array(size);
    for (let i = 0; i < size; i += 65536) crypto.getRandomValues(frame.subarray(i, i + 65536));
    const sealed = await sealMediaFrame(key, frame, 1n);
    const raw = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv: nonce }, platformKey, frame));
    const anchorSeal = await time(() => crypto.subtle.encrypt({ name: 'AES-GCM', iv: nonce }, platformKey, frame));
    const anchorOpen = await time(() => crypto.subtle.decrypt({ name: 'AES-GCM', iv: nonce }, platformKey, raw));
    let counter = 0n;
    const against = (name: string, t: { perOpMs: number; runs: number }, anchor: { perOpMs: number }, op: string) =>
      rows.push({ name: `${name} (${sizeName(size)})`, ...t, anchorName: op, anchorMs: anchor.perOpMs });
    against('sealMediaFrame', await time(() => sealMediaFrame(key, frame, counter++)), anchorSeal, 'encrypt');
    against('openMediaFrame', await time(() => openMediaFrame(key, sealed)), anchorOpen, 'decrypt');
    against('script AES-GCM encrypt', await time(() => gcm(key, nonce).encrypt(frame)), anchorSeal, 'encrypt');
    against('script AES-GCM decrypt', await time(() => gcm(key, nonce).decrypt(raw)), anchorOpen, 'decrypt');
  }
  return rows;
}
