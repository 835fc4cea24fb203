import type { User } from '../app/api';

export interface WorkspaceShellProps {
  user: User;
  passphrase?: string;
  onLogout: () => void;
}

// The signed-in screen until the workspace lists are built: who is signed in, and a way out.
export function WorkspaceShell({ user, onLogout }: WorkspaceShellProps) {
  return (
    <div>
      <span>{user.display_name}</span>
      <button onClick={onLogout}>Sign out</button>
    </div>
  );
}
