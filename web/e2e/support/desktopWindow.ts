// The desktop window in a browser-test file: the hooks around testing/desktopWindow.ts.
//
//   const product = useProduct();
//   const desktop = useDesktopWindow(product);
//   it('...', async () => {
//     const win = await desktop.open();          // a fresh program with an empty profile, at "/"
//   });
import { writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll } from 'vitest';
import { launchDesktopWindows, type DesktopWindow, type DesktopWindows } from '../../testing/desktopWindow';

/**
 * Registers the hooks of a test file that drives desktop windows: the private X server and the
 * driver live as long as the file; each window (program) is ended after its test, and when the
 * test failed, a picture of it is saved first.
 */
export function useDesktopWindow(product: { readonly server: { url: string } }): Pick<DesktopWindows, 'open'> {
  let windows: DesktopWindows | undefined;
  let opened: DesktopWindow[] = [];

  beforeAll(async () => {
    windows = await launchDesktopWindows(() => product.server.url);
  });

  afterEach(async (context) => {
    const ending = opened;
    opened = [];
    for (const [index, win] of ending.entries()) {
      if (context.task.result?.state === 'fail') {
        const picture = join(tmpdir(), `velmio-window-failure-${Date.now()}-${index}.png`);
        await writeFile(picture, await win.session.screenshot()).catch(() => undefined);
        console.log(`the window at the failure: ${picture}`);
      }
      await win.close();
    }
  });

  afterAll(async () => {
    await windows?.close();
  });

  return {
    async open() {
      if (!windows)
        throw new Error('desktop windows are only available inside tests of a file that calls useDesktopWindow()');
      const win = await windows.open();
      opened.push(win);
      return win;
    },
  };
}
