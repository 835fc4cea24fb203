import { describe, expect, it } from 'vitest';
import { RequestFailedError, RequestTimedOutError } from '../wire/request';
import { sendFailureText } from './sendFailure';

describe('sendFailureText', () => {
  it.each<[string, unknown, boolean, string]>([
    [
      'a server refusal',
      new RequestFailedError('counter already used', 409),
      false,
      'Send failed: counter already used',
    ],
    [
      'a server refusal while offline',
      new RequestFailedError('counter already used', 409),
      true,
      'Send failed: counter already used',
    ],
    ['no answer in time', new RequestTimedOutError(), false, 'Send failed: the server did not answer in time'],
    ['no answer in time while offline', new RequestTimedOutError(), true, 'Send failed: you are offline.'],
    ['the network failing while offline', new TypeError('Failed to fetch'), true, 'Send failed: you are offline.'],
    ['the network failing while online', new TypeError('Failed to fetch'), false, 'Send failed: Failed to fetch'],
    ['a failure without a message', {}, false, 'Send failed: error'],
  ])('%s', (_, err, offline, text) => {
    expect(sendFailureText(err, offline)).toBe(text);
  });
});
