// Opens batches of messages off the page's thread.
import { openJob, type OpenJob } from './openJob';

interface Request {
  id: number;
  jobs: OpenJob[];
}

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<Request>) => void) | null;
  postMessage: (message: unknown) => void;
};

scope.onmessage = (event) => {
  const { id, jobs } = event.data;
  scope.postMessage({ id, texts: jobs.map(openJob) });
};
