// The workspaces of the signed-in user, the one selected, and the name typed for a new one.
import type { User, Workspace } from '../wire/records';
import type { ShellServices } from './shellServices';
import { ShellStore } from './shellStore';
import { failureLine } from '../wire/request';
import { CREATE_WORKSPACE_FAILED, WORKSPACES_FAILED } from './shellRules';

export interface WorkspaceListState {
  workspaces: Workspace[];
  /** Nothing is selected until the user picks or creates a workspace. */
  selectedId: string | null;
  draft: string;
  /** Says that the list could not be loaded; null while it is loading or loaded. */
  listError: string | null;
  /** Says why the last creation failed; null until one fails, and again once the name changes. */
  createError: string | null;
}

const without = (list: Workspace[], others: Workspace[]) => list.filter((w) => !others.some((o) => o.id === w.id));

export class WorkspaceList extends ShellStore<WorkspaceListState> {
  // Made here and kept after the server's list, which may have been read before they existed.
  private readonly created: Workspace[] = [];
  // Counts the user's choices, so a creation that answers after the user picked another
  // workspace leaves that choice alone.
  private choices = 0;

  constructor(private readonly services: Pick<ShellServices, 'listWorkspaces' | 'createWorkspace'>) {
    super({ workspaces: [], selectedId: null, draft: '', listError: null, createError: null });
  }

  /** Loads the list; after a failure, loads it again. */
  load(): void {
    this.update({ listError: null });
    this.services.listWorkspaces().then(
      (workspaces) => this.update({ workspaces: [...workspaces, ...without(this.created, workspaces)] }),
      (failure: unknown) => this.update({ listError: failureLine(WORKSPACES_FAILED, failure) }),
    );
  }

  select(selectedId: string): void {
    if (selectedId === this.snapshot().selectedId) return;
    this.choices += 1;
    this.update({ selectedId });
  }

  setDraft(draft: string): void {
    this.update({ draft, createError: null });
  }

  /**
   * Creates a workspace under the typed name and selects it, unless the user has picked another
   * one meanwhile; on failure the typed name stays and a line says what went wrong.
   */
  async create(): Promise<void> {
    const { draft } = this.snapshot();
    const name = draft.trim();
    if (name === '') return;
    const choice = this.choices;
    this.update({ createError: null });
    let workspace: Workspace;
    try {
      workspace = await this.services.createWorkspace(name);
    } catch (failure) {
      this.update({ createError: failureLine(CREATE_WORKSPACE_FAILED, failure) });
      return;
    }
    this.created.push(workspace);
    const now = this.snapshot();
    this.update({
      workspaces: now.workspaces.some((w) => w.id === workspace.id) ? now.workspaces : [...now.workspaces, workspace],
      selectedId: choice === this.choices ? workspace.id : now.selectedId,
      // What the user typed since is theirs; the name that made this workspace is used up.
      draft: now.draft === draft ? '' : now.draft,
    });
  }
}

/** Whether the user owns the selected workspace. */
export function ownsSelected({ workspaces, selectedId }: WorkspaceListState, user: User): boolean {
  return workspaces.some((w) => w.id === selectedId && w.owner_id === user.id);
}
