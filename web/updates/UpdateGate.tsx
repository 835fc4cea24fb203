import type { ReactNode } from 'react';

// Lets its children through until the release check is built.
export function UpdateGate({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
