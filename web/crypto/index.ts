// The web client's cryptography: the names the screens use.
export {
  aeadOpen,
  aeadSeal,
  base64Decode,
  base64Encode,
  deriveLabeledKey,
  dsaSign,
  dsaVerify,
  kemDecapsulate,
  kemEncapsulate,
  kemForProfile,
  labelInfo,
  messageAad,
  randomBytes,
  signatureForProfile,
  utf8Decode,
  utf8Encode,
  type Bytes,
  type Identifier,
  type KemEncapsulation,
  type KemParameterSet,
  type SecurityProfile,
  type SignatureParameterSet,
} from './primitives';
export {
  PASSPHRASE_REQUIRED_MESSAGE,
  PBKDF2_ITERATIONS,
  derivePassphraseKey,
  ensureIdentity,
  generateDeviceKeys,
  identityFromStored,
  identityStorageKey,
  loadIdentity,
  lockBytes,
  saveIdentity,
  unlockBytes,
  type DeviceIdentity,
  type DeviceKeyPairs,
  type LockedBlob,
  type RegisterDevice,
  type StoredIdentity,
} from './identity';
export {
  cacheEpochSecret,
  distributeEpochSecret,
  ensureEpochSecret,
  epochSecretCache,
  epochSecretStorageKey,
  epochWrapAad,
  fetchEpochSecret,
  newEpochSecret,
  readCachedEpochSecret,
  unwrapEpochSecret,
  wrapEpochSecret,
  type EpochSecret,
} from './epochs';
export {
  GROUP_COUNTER_MAX,
  GroupChainWalker,
  GroupEnvelopeError,
  groupChainMessageKey,
  groupChainStart,
  groupChainStep,
  groupMessageKey,
  openGroupMessage,
  sealGroupMessage,
  type GroupEnvelope,
  type GroupSealInput,
} from './groupEnvelope';
export { signedEnvelopeBytes } from './signedBytes';
export {
  RecipientEnvelopeError,
  openRecipientEnvelope,
  type RecipientEntry,
  type RecipientEnvelope,
  type RecipientOpenInput,
} from './recipientEnvelope';
export { PINNED_SIG_KEYS_STORAGE_KEY, checkPinnedKey, type PinCheck } from './pins';
export {
  FILE_CHUNK_SIZE,
  decryptFile,
  encryptFile,
  type DecryptedFile,
  type EncryptedFile,
  type FileEnvelope,
} from './files';
export { fingerprintDigits, safetyNumber } from './safetyNumber';
export { SealedEntryError } from './secureStore';
