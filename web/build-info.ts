// One identity per build: the script's BUILD_ID and /version.json must name the same build.
export const CLIENT_VERSION_TEXT = '0.1.0';

export interface VersionRecord {
  version: string;
  build_id: string;
  built_at: string;
}

export function makeVersionRecord(now: Date = new Date()): VersionRecord {
  // The id is taken a moment before built_at, as the build stamps the script first.
  return { version: CLIENT_VERSION_TEXT, build_id: `t${now.getTime()}`, built_at: now.toISOString() };
}
