import type { KeyboardEvent } from 'react';

/** A key handler for inputs that act on Enter (and have no button); Enter that ends an input method's composition does not count. */
export const onEnter = (action: () => void) => (event: KeyboardEvent<HTMLInputElement>) => {
  if (event.key === 'Enter' && !event.nativeEvent.isComposing) {
    event.preventDefault();
    action();
  }
};
