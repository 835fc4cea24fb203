// Prepares one upload off the page's thread; see fileUpload.ts.
import { serveCalls } from '../platform/workerCall';
import { sealUploadHere, type UploadRequest } from './fileUpload';

serveCalls(({ secret, file }: UploadRequest) => sealUploadHere(secret, file));
