// The client's request layer reads the build id that the bundler normally defines; outside a
// bundle it must exist before that module loads, so this module is imported first.
(globalThis as { __VELMIO_BUILD_ID__?: string }).__VELMIO_BUILD_ID__ ??= 'bench';
export {};
