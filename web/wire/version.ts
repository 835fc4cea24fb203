// The client's release version: sent with every request, compared by the release check and the
// feature switches, and written into the build's version record.
export const CLIENT_VERSION = '0.1.0';
