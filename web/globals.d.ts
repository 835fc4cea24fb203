// Fixed by the build (vite.config.ts): the identity of this build, also written to /version.json.
declare const __VELMIO_BUILD_ID__: string;
