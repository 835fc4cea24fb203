// The identity of this build, fixed by the bundler (vite.config.ts) and also written to
// /version.json, so a page can tell whether a newer build has been deployed.
export const BUILD_ID: string = __VELMIO_BUILD_ID__;
