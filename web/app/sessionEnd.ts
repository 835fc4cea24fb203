// The end of a signing-in that the server no longer accepts: every operation the signed-in screens
// are handed tells when its request was refused for the session, so a refusal anywhere (a send, a
// realtime ticket, a key request) brings the user back to sign in, from this one place.
import { wrapOperations } from '../wire/operations';
import { isSessionRefused } from '../wire/request';

/**
 * The same services, each operation that answers a promise calling `onRefused` when it fails
 * because the session was refused (and failing as before). Other fields are handed on as they are.
 */
export function endingOnRefusal<T extends object>(services: T, onRefused: () => void): T {
  return wrapOperations(services, (call) => (...args) => {
    const answer = call(args);
    if (!(answer instanceof Promise)) return answer;
    return answer.catch((err: unknown) => {
      if (isSessionRefused(err)) onRefused();
      throw err;
    });
  });
}
