// The channel's encrypted files: the list, the upload of a chosen file, and the download of one,
// decrypted on this device with the current epoch's secret and saved under its own name.
import type { EpochSecret } from '../crypto/epochs';
import { decryptFile } from '../crypto/files';
import type { Bytes } from '../crypto/encodings';
import type { FileRecord } from '../wire/records';
import { errorText } from './channelRules';
import { useChannelListLoad } from './channelListLoad';
import type { ChannelServices } from './channelServices';
import { safeDownloadName } from './downloadName';
import { FILES_FAILED } from './shellRules';
import { sealUpload } from './fileUpload';

/** Hands the bytes to the browser as a download under the given name, cleaned of control characters. */
function saveDownload(filename: string, data: Bytes): void {
  const url = URL.createObjectURL(new Blob([data]));
  const link = document.createElement('a');
  link.href = url;
  link.download = safeDownloadName(filename);
  link.click();
  URL.revokeObjectURL(url);
}

export interface ChannelFiles {
  fileList: readonly FileRecord[];
  /** Says that the list could not be loaded; null once it is. */
  listFailure: string | null;
  /** Asks for the list again. */
  retryList: () => void;
  uploadChannelFile: (file: File) => Promise<void>;
  downloadChannelFile: (record: FileRecord) => Promise<void>;
}

/** The channel's keys as the files use them: the current epoch's secret, when held. */
export interface FileKeys {
  current(): EpochSecret | undefined;
}

export function useChannelFiles(
  channelId: string,
  services: ChannelServices,
  keys: FileKeys | undefined,
): ChannelFiles {
  const { list, failure, reload } = useChannelListLoad(channelId, services.listFiles, FILES_FAILED);
  const retryList = () => reload(channelId);

  async function uploadChannelFile(file: File) {
    const secret = keys?.current();
    if (!secret) {
      alert('group key not ready');
      return;
    }
    try {
      const { envelope, body } = await sealUpload(secret, file);
      await services.uploadFile(channelId, envelope, body);
    } catch (err) {
      alert(`Upload failed: ${errorText(err)}`);
      return;
    }
    // The file is uploaded: a list that does not reload keeps the files shown.
    retryList();
  }

  async function downloadChannelFile(record: FileRecord) {
    const secret = keys?.current();
    if (!secret) {
      alert('group key not ready');
      return;
    }
    // Only a file that arrived and does not open is one that "could not decrypt"; the request
    // failing, or the saving, is the download's failure.
    let encrypted: Uint8Array;
    try {
      encrypted = await services.downloadFile(record.id);
    } catch (err) {
      alert(`Download failed: ${errorText(err)}`);
      return;
    }
    let opened: { filename: string; data: Bytes };
    try {
      opened = await decryptFile(secret, record.envelope, encrypted);
    } catch {
      alert('could not decrypt file');
      return;
    }
    try {
      saveDownload(opened.filename, opened.data);
    } catch (err) {
      alert(`Download failed: ${errorText(err)}`);
    }
  }

  return { fileList: list ?? [], listFailure: failure, retryList, uploadChannelFile, downloadChannelFile };
}
