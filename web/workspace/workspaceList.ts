// The workspaces of the signed-in user, the one selected, and the name typed for a new one.
import type { User, Workspace } from '../wire/records';
import type { ShellServices } from './shellServices';
import { ShellStore } from './shellStore';

export interface WorkspaceListState {
  workspaces: Workspace[];
  /** Nothing is selected until the user picks or creates a workspace. */
  selectedId: string | null;
  draft: string;
}

export class WorkspaceList extends ShellStore<WorkspaceListState> {
  constructor(private readonly services: Pick<ShellServices, 'listWorkspaces' | 'createWorkspace'>) {
    super({ workspaces: [], selectedId: null, draft: '' });
  }

  load(): void {
    this.services.listWorkspaces().then(
      (workspaces) => this.update({ workspaces }),
      () => {},
    );
  }

  select(selectedId: string): void {
    if (selectedId !== this.snapshot().selectedId) this.update({ selectedId });
  }

  setDraft(draft: string): void {
    this.update({ draft });
  }

  /** Creates a workspace under the typed name and selects it; on failure the typed name stays. */
  async create(): Promise<void> {
    const name = this.snapshot().draft.trim();
    if (name === '') return;
    let workspace: Workspace;
    try {
      workspace = await this.services.createWorkspace(name);
    } catch {
      return;
    }
    this.update({ workspaces: [...this.snapshot().workspaces, workspace], selectedId: workspace.id, draft: '' });
  }
}

/** Whether the user owns the selected workspace. */
export function ownsSelected({ workspaces, selectedId }: WorkspaceListState, user: User): boolean {
  return workspaces.some((w) => w.id === selectedId && w.owner_id === user.id);
}
