// Prepares one upload off the page's thread; see fileUpload.ts.
import { sealUploadHere, type UploadReply, type UploadRequest } from './fileUpload';

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<UploadRequest>) => void) | null;
  postMessage: (message: UploadReply) => void;
};

scope.onmessage = ({ data }) => {
  sealUploadHere(data.secret, data.file).then(
    (sealed) => scope.postMessage({ sealed }),
    (err: unknown) => scope.postMessage({ error: err instanceof Error ? err.message : String(err) }),
  );
};
