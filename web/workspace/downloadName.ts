// The name a decrypted file is offered under. It comes from the sender, so it may hold anything:
// a control character (a line break above all) makes the desktop web view refuse the download
// without a word, so each one becomes "_".

/** The name with every control character (C0, DEL and C1) replaced by "_". */
export function safeDownloadName(name: string): string {
  return name.replace(/\p{Cc}/gu, '_');
}
