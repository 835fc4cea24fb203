// Checks of request fields; each failure is a 400 that names the field.
import type { SecurityProfile } from '../../web/wire/records';
import { badRequest } from './http';

/** Largest stored envelope (of a message or a file), as JSON. */
export const MAX_RECORD_BYTES = 1024 * 1024;
/** Largest file a channel takes. */
export const MAX_FILE_BYTES = 256 * 1024 * 1024;
/**
 * Largest file upload body: the base64 of a largest file's chunk frames (32 bytes of length, nonce
 * and tag per 64 KiB chunk) beside an envelope of at most MAX_RECORD_BYTES, with room for the JSON
 * around them. Every other route has a smaller limit of its own.
 */
export const MAX_UPLOAD_BODY_BYTES =
  4 * Math.ceil((MAX_FILE_BYTES + 32 * Math.ceil(MAX_FILE_BYTES / 65536)) / 3) + MAX_RECORD_BYTES + 1024;
/** Longest text field of a wrapped epoch-key copy; the largest real one is about 2,100 characters. */
const MAX_KEY_FIELD_LENGTH = 8192;

export const PROFILES: readonly SecurityProfile[] = ['BASE', 'STRONG', 'ULTRA'];

export function profileRank(profile: SecurityProfile): number {
  return PROFILES.indexOf(profile);
}

export function isProfile(value: unknown): value is SecurityProfile {
  return typeof value === 'string' && (PROFILES as readonly string[]).includes(value);
}

export function profileField(value: unknown, field: string, fallback?: SecurityProfile): SecurityProfile {
  if (value === undefined && fallback) return fallback;
  if (!isProfile(value)) throw badRequest(`${field} must be one of ${PROFILES.join(', ')}`);
  return value;
}

export function textField(value: unknown, field: string, maxLength = 200): string {
  if (typeof value !== 'string' || value.trim() === '') throw badRequest(`${field} is required`);
  const text = value.trim();
  if (text.length > maxLength) throw badRequest(`${field} is too long`);
  return text;
}

/** Addresses are compared without case, as people type them with any capitals. */
export function emailField(value: unknown, field = 'email'): string {
  const text = textField(value, field, 320).toLowerCase();
  if (!/^[^\s@]+@[^\s@]+$/.test(text)) throw badRequest(`${field} is not an e-mail address`);
  return text;
}

export function intField(value: unknown, field: string, min: number, max: number): number {
  if (typeof value !== 'number' || !Number.isInteger(value) || value < min || value > max) {
    throw badRequest(`${field} must be an integer from ${min} to ${max}`);
  }
  return value;
}

/** A decimal integer from a query field. */
export function intQuery(value: string | null, field: string, min: number, max: number): number {
  if (value === null || !/^\d+$/.test(value)) throw badRequest(`${field} must be an integer from ${min} to ${max}`);
  return intField(Number(value), field, min, max);
}

export function objectField(value: unknown, field: string): Record<string, unknown> {
  if (value === null || typeof value !== 'object' || Array.isArray(value))
    throw badRequest(`${field} must be an object`);
  return value as Record<string, unknown>;
}

/** An object kept as the client sent it, refused when its JSON is larger than a stored record may be. */
export function storedObjectField(value: unknown, field: string): Record<string, unknown> {
  const object = objectField(value, field);
  if (Buffer.byteLength(JSON.stringify(object)) > MAX_RECORD_BYTES) throw badRequest(`${field} is too large`);
  return object;
}

/** A non-empty text field of a wrapped epoch-key copy. */
export function keyTextField(value: unknown, field: string): string {
  if (typeof value !== 'string' || value === '') throw badRequest(`${field} is required`);
  if (value.length > MAX_KEY_FIELD_LENGTH) throw badRequest(`${field} is too long`);
  return value;
}

/** Standard padded base64, decoded; anything else is refused rather than half-read. */
export function base64Field(value: unknown, field: string): Buffer {
  if (typeof value !== 'string' || value.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(value)) {
    throw badRequest(`${field} must be standard base64`);
  }
  return Buffer.from(value, 'base64');
}

// Public-key lengths of ML-KEM-512/768/1024 and ML-DSA-44/65/87 for each profile.
export const KEM_PUBLIC_KEY_BYTES: Record<SecurityProfile, number> = { BASE: 800, STRONG: 1184, ULTRA: 1568 };
export const SIG_PUBLIC_KEY_BYTES: Record<SecurityProfile, number> = { BASE: 1312, STRONG: 1952, ULTRA: 2592 };
