// This page's id in call frames. Kept for the tab's life: a reload keeps it, so an invitation the
// reloaded page sends is known as the same party's and replaces the call it left; another tab, even
// of the same browser and device, has its own and is another party.
const KEY = 'velmio.callPage';

let inMemory: string | undefined;

export function pageCallId(): string {
  try {
    let id = sessionStorage.getItem(KEY);
    if (!id) {
      id = crypto.randomUUID();
      sessionStorage.setItem(KEY, id);
    }
    return id;
  } catch {
    // Without session storage the id lasts as long as the page.
    inMemory ??= crypto.randomUUID();
    return inMemory;
  }
}
