// The state holder under the shell's lists: plain objects that change through their own methods,
// which a component reads with `useSnapshot` and a test reads with `snapshot()`.
import { useSyncExternalStore } from 'react';

export abstract class ShellStore<State extends object> {
  private readonly listeners = new Set<() => void>();

  protected constructor(private state: State) {}

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** The current state; a new object after every change, the same one until then. */
  readonly snapshot = (): State => this.state;

  protected update(change: Partial<State>): void {
    this.state = { ...this.state, ...change };
    for (const listener of [...this.listeners]) listener();
  }
}

export function useSnapshot<State extends object>(store: ShellStore<State>): State {
  return useSyncExternalStore(store.subscribe, store.snapshot);
}
