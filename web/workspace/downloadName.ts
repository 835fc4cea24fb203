// The name a decrypted file is offered under. It comes from the sender, so it may hold anything:
// a control character (a line break above all) makes the desktop web view refuse the download
// without a word, and a bidirectional control makes "\u202Egpj.exe" show as "exe.jpg", so each
// one becomes "_".

// The marks and overrides that change the direction of text around them: U+061C, U+200E, U+200F,
// U+202A to U+202E and U+2066 to U+2069.
const BIDIRECTIONAL_CONTROLS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/gu;

/** The name with every control character (C0, DEL and C1) and bidirectional control replaced by "_". */
export function safeDownloadName(name: string): string {
  return name.replace(/\p{Cc}/gu, '_').replace(BIDIRECTIONAL_CONTROLS, '_');
}
