// What a send that failed says. The text typed stays in the composer whatever the failure.
import { RequestFailedError } from '../wire/request';
import { errorText } from './channelRules';

export const SEND_OFFLINE = 'Send failed: you are offline.';

/**
 * The alert of a failed send: the server's reason where it answered, and while the platform is
 * offline, that it is, in place of the platform's own words for a request that went nowhere.
 */
export function sendFailureText(err: unknown, offline: boolean): string {
  if (offline && !(err instanceof RequestFailedError)) return SEND_OFFLINE;
  return `Send failed: ${errorText(err)}`;
}
