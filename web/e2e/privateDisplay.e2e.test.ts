// The private X server the window tests start their programs on. A window test ends its program
// and the next one starts another at once: the server must take that one, whatever the last did.
import { connect } from 'node:net';
import { describe, expect, it } from 'vitest';
import { startDisplay } from '../testing/desktopWindow';

/** Connects to the display as an X client would; whether the server accepted the connection. */
function clientAccepted(display: string): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = connect(`/tmp/.X11-unix/X${display.slice(1)}`);
    // The connection set-up: little-endian, protocol 11.0, no authorization.
    socket.once('connect', () => socket.write(Buffer.from([0x6c, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0])));
    // Its answer's first byte: 1 when the server took the client.
    socket.once('data', (answer: Buffer) => {
      socket.destroy();
      resolve(answer[0] === 1);
    });
    socket.once('error', () => resolve(false));
    socket.once('close', () => resolve(false));
  });
}

describe('the private X server of the window tests', () => {
  it('takes a client right after its only client has left', async () => {
    const { display, stop } = await startDisplay();
    try {
      const answers: boolean[] = [];
      // One client at a time, each as soon as the last one has gone.
      for (let i = 0; i < 200; i++) answers.push(await clientAccepted(display));
      expect(answers.filter((accepted) => !accepted).length).toBe(0);
    } finally {
      stop();
    }
  });
});
