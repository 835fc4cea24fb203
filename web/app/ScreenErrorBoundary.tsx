// What stands in for a screen that throws while drawing: a plain sentence and a way to start
// again, never an empty page. A class, because React catches render errors only in a class
// component's getDerivedStateFromError.
import { Component, type ReactNode } from 'react';

export const SCREEN_FAILED_TEXT = 'Something went wrong while showing this screen.';

export interface ScreenErrorBoundaryProps {
  children: ReactNode;
  /** Called by the Reload button; the page reloads itself by default. */
  onReload?: () => void;
}

export class ScreenErrorBoundary extends Component<ScreenErrorBoundaryProps, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  override render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    const reload = this.props.onReload ?? (() => location.reload());
    return (
      <div className="center">
        <div role="alert">
          <p>{SCREEN_FAILED_TEXT}</p>
          <button type="button" onClick={reload}>
            Reload
          </button>
        </div>
      </div>
    );
  }
}
