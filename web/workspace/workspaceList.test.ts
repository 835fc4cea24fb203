import { describe, expect, it, vi } from 'vitest';
import type { Workspace } from '../wire/records';
import { fakeServerOperations, ws } from './testing/shellServices';
import { deferred } from './testing/pending';
import { ownsSelected, WorkspaceList } from './workspaceList';

const ME = { id: 'u-me', email: 'me@x.test', display_name: 'Me' };

/** Nothing listed, chosen, typed or failed. */
const EMPTY = { workspaces: [], selectedId: null, draft: '', listError: null, createError: null };

function list() {
  const server = fakeServerOperations();
  return { server, workspaces: new WorkspaceList(server) };
}

describe('WorkspaceList', () => {
  it('shows what the server lists, and keeps it when a later list fails', async () => {
    const { server, workspaces } = list();
    const first = deferred<Workspace[]>();
    const second = deferred<Workspace[]>();
    server.listWorkspaces.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    workspaces.load();
    first.resolve([ws('w1'), ws('w2')]);
    await first.promise;
    expect(workspaces.snapshot()).toEqual({ ...EMPTY, workspaces: [ws('w1'), ws('w2')] });

    workspaces.load();
    second.reject(new Error('offline'));
    await second.promise.catch(() => {});
    expect(workspaces.snapshot()).toEqual({
      ...EMPTY,
      workspaces: [ws('w1'), ws('w2')],
      listError: 'Could not load your workspaces: offline',
    });
  });

  it('tells its readers about a new choice, not about the same one again', () => {
    const { workspaces } = list();
    const heard = vi.fn();
    workspaces.subscribe(heard);
    workspaces.select('w1');
    const chosen = workspaces.snapshot();
    workspaces.select('w1');
    expect(heard).toHaveBeenCalledTimes(1);
    expect(workspaces.snapshot()).toBe(chosen);
    expect(chosen.selectedId).toBe('w1');
  });

  it.each<[string, string, unknown, string | null]>([
    ['a blank name', '  ', undefined, null],
    ['a refused creation', ' Team ', new Error('Forbidden'), 'Could not create the workspace: Forbidden'],
    ['a failure without a reason', ' Team ', 'offline', 'Could not create the workspace.'],
  ])('keeps the typed text and the selection after %s', async (_, typed, failure, createError) => {
    const { server, workspaces } = list();
    server.createWorkspace.mockRejectedValue(failure);
    workspaces.select('w1');
    workspaces.setDraft(typed);
    await workspaces.create();
    expect(server.createWorkspace.mock.calls).toEqual(createError === null ? [] : [['Team']]);
    expect(workspaces.snapshot()).toEqual({ ...EMPTY, selectedId: 'w1', draft: typed, createError });
    workspaces.setDraft(`${typed}x`);
    expect(workspaces.snapshot().createError).toBeNull();
  });

  it('adds a created workspace to the list as it is then, selects it and empties the input', async () => {
    const { server, workspaces } = list();
    const created = deferred<Workspace>();
    server.createWorkspace.mockReturnValue(created.promise);
    server.listWorkspaces.mockResolvedValue([ws('w1')]);
    workspaces.setDraft('  Team  ');
    const creating = workspaces.create();
    // The list arrives while the creation is under way; the new workspace joins it.
    workspaces.load();
    await vi.waitFor(() => expect(workspaces.snapshot().workspaces).toEqual([ws('w1')]));
    created.resolve(ws('w3'));
    await creating;
    expect(server.createWorkspace).toHaveBeenCalledWith('Team');
    expect(workspaces.snapshot()).toEqual({ ...EMPTY, workspaces: [ws('w1'), ws('w3')], selectedId: 'w3' });
  });

  it('leaves the choice to the user when the creation answers after they picked another workspace', async () => {
    const { server, workspaces } = list();
    const created = deferred<Workspace>();
    server.createWorkspace.mockReturnValue(created.promise);
    workspaces.setDraft('Team');
    const creating = workspaces.create();
    workspaces.select('w2');
    created.resolve(ws('w3'));
    await creating;
    expect(workspaces.snapshot()).toEqual({ ...EMPTY, workspaces: [ws('w3')], selectedId: 'w2' });
  });

  it('keeps a created workspace when the list answers later without it, and what was typed since', async () => {
    const { server, workspaces } = list();
    const listed = deferred<Workspace[]>();
    server.listWorkspaces.mockReturnValue(listed.promise);
    server.createWorkspace.mockResolvedValue(ws('w3'));
    workspaces.load();
    workspaces.setDraft('Team');
    const creating = workspaces.create();
    workspaces.setDraft('Other');
    await creating;
    listed.resolve([ws('w1')]);
    await listed.promise;
    expect(workspaces.snapshot()).toEqual({
      ...EMPTY,
      workspaces: [ws('w1'), ws('w3')],
      selectedId: 'w3',
      draft: 'Other',
    });
  });
});

it.each<[string, string | null, boolean]>([
  ['its own selected workspace', 'w1', true],
  ["someone else's selected workspace", 'w2', false],
  ['no selected workspace', null, false],
  ['a selected workspace not in the list', 'w9', false],
])('the user owns %s: %s', (_, selectedId, owns) => {
  const state = {
    workspaces: [ws('w1'), ws('w2', 'u-else')],
    selectedId,
    draft: '',
    listError: null,
    createError: null,
  };
  expect(ownsSelected(state, ME)).toBe(owns);
});
