// One identity per build: the script's BUILD_ID and /version.json must name the same build.
import type { VersionRecord } from './wire/records.ts';
import { CLIENT_VERSION } from './wire/version.ts';

export function makeVersionRecord(now: Date = new Date()): VersionRecord {
  // The id is taken a moment before built_at, as the build stamps the script first.
  return { version: CLIENT_VERSION, build_id: `t${now.getTime()}`, built_at: now.toISOString() };
}
