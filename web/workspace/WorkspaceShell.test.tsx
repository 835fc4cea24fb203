// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState, type ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Channel, User } from '../wire/records';
import type { DeviceIdentity } from '../crypto/identity';
import { CapabilitiesContext } from '../updates/CapabilitiesProvider';
import { ShellServicesContext, type ShellScreens, type ShellServices } from './shellServices';
import { ch, fakeServerOperations, person, ws } from './testing/shellServices';
import { AdminButton, WorkspaceShell } from './WorkspaceShell';

const counts = { views: 0, inspectors: 0 };
// The screens beside the lists have their own tests; these stand-ins show what the shell hands
// them and which instance they are. The feature switches are not asked for here; the admin
// button has its own test.
const screens: ShellScreens = {
  ChannelView: (props) => {
    const [instance] = useState(() => ++counts.views);
    return (
      <div data-testid="channel-view">
        {`view ${instance}: ${props.channel.name} / ${props.dmLabel ?? '-'}`}
        <button onClick={props.onBack}>back</button>
      </div>
    );
  },
  ChannelInspector: (props) => {
    const [instance] = useState(() => ++counts.inspectors);
    return <div>{`inspector ${instance}: ${props.channel.name} / ${props.identity ? 'identity' : 'none'}`}</div>;
  },
  AdminConsole: (props) => (
    <div role="dialog">
      {`console of ${props.wsId}`}
      <button onClick={props.onClose}>close console</button>
    </div>
  ),
  FeatureSwitches: ({ children }) => children,
};

const fake = {
  api: fakeServerOperations(),
  setUpIdentity: vi.fn<ShellServices['setUpIdentity']>(),
  warmUp: vi.fn(),
};
const services: ShellServices = { ...fake.api, setUpIdentity: fake.setUpIdentity, warmUp: fake.warmUp, screens };
const withServices = (children: ReactNode) => (
  <ShellServicesContext.Provider value={services}>{children}</ShellServicesContext.Provider>
);

const USER: User = { id: 'u-me', email: 'Me@x.test', display_name: 'Me Myself' };
const IDENTITY = { userId: 'u-me', deviceId: 'd1', profile: 'STRONG', encrypted: false } as DeviceIdentity;
const ME = person('u-me', 'me@x.test', 'Me Myself');

beforeEach(() => {
  counts.views = 0;
  counts.inspectors = 0;
  for (const fn of Object.values(fake.api)) fn.mockReset();
  fake.api.listWorkspaces.mockResolvedValue([ws('w1'), ws('w2', 'u-else')]);
  fake.api.listChannels.mockResolvedValue([]);
  fake.api.channelMembers.mockResolvedValue([]);
  fake.setUpIdentity.mockReset().mockResolvedValue(IDENTITY);
  fake.warmUp.mockReset();
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function shell(passphrase?: string) {
  render(withServices(<WorkspaceShell user={USER} passphrase={passphrase} onLogout={() => {}} />));
  // Lets the first loads answer inside act.
  await act(async () => {});
}
const badge = () => document.querySelector('.pq-badge')!.textContent;
const nav = () => within(screen.getByRole('navigation', { name: 'Navigation' }));
const mainText = () => screen.getByRole('main').textContent;
const inspectorText = () => screen.getByRole('complementary', { name: 'Channel security' }).textContent;

function enter(label: string, text: string) {
  const input = screen.getByLabelText(label) as HTMLInputElement;
  fireEvent.change(input, { target: { value: text } });
  fireEvent.keyDown(input, { key: 'Enter' });
  return input;
}

async function selectWorkspace(name = 'Space w1') {
  fireEvent.click(await nav().findByRole('button', { name: new RegExp(name) }));
  await act(async () => {});
}

describe('identity', () => {
  it('sets up this device with the typed passphrase', async () => {
    fake.setUpIdentity.mockResolvedValue({ ...IDENTITY, encrypted: true });
    render(withServices(<WorkspaceShell user={USER} passphrase="open sesame" onLogout={() => {}} />));
    expect(badge()).toBe('initializing secure identity…');
    await waitFor(() => expect(badge()).toBe('🔒 End-to-End · STRONG · ML-KEM/ML-DSA · Keys Encrypted'));
    expect(fake.setUpIdentity.mock.calls).toEqual([['u-me', 'open sesame']]);
  });

  it('stays at the initializing texts when the set-up fails, and says so on the console only', async () => {
    const failure = new Error('passphrase required to unlock device keys');
    fake.setUpIdentity.mockRejectedValue(failure);
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.api.listChannels.mockResolvedValue([ch('c1')]);
    await shell();
    await waitFor(() => expect(log).toHaveBeenCalledWith('identity init failed', failure));
    await selectWorkspace();
    fireEvent.click(await nav().findByRole('button', { name: /# chan-c1/ }));
    expect(badge()).toBe('initializing secure identity…');
    expect(mainText()).toBe('Initializing post-quantum identity…');
  });
});

describe('workspaces and channels', () => {
  it('selects nothing by itself, lists the channels of a chosen workspace and closes the channel on another choice', async () => {
    fake.api.listChannels.mockImplementation(async (id: string) =>
      id === 'w1' ? [ch('c1'), ch('d1', 'dm', 'bo@x.test')] : [ch('c9')],
    );
    await shell();
    await nav().findByRole('button', { name: 'Space w1 BASE' });
    // What opening a channel needs starts with the shell.
    expect(fake.warmUp).toHaveBeenCalledTimes(1);
    expect(nav().queryByRole('heading', { name: 'Channels' })).toBeNull();
    expect(mainText()).toBe('Select or create a channel.');
    expect(screen.getByRole('complementary', { name: 'Channel security' }).textContent).toBe('—');

    await selectWorkspace();
    fireEvent.click(await nav().findByRole('button', { name: '# chan-c1 STRONG' }));
    await waitFor(() => expect(mainText()).toMatch(/view 1: chan-c1 \/ -back/));
    expect(inspectorText()).toBe('inspector 1: chan-c1 / identity');
    expect(document.querySelector('.columns')!.className).toBe('columns has-channel');
    expect(nav().getByRole('button', { name: '# chan-c1 STRONG' }).className).toBe('active');

    await selectWorkspace('Space w2');
    await nav().findByRole('button', { name: /# chan-c9/ });
    expect(mainText()).toBe('Select or create a channel.');
    expect(inspectorText()).toBe('—');
    expect(document.querySelector('.columns')!.className).toBe('columns');
  });

  it("shows only the selected workspace's channels: the last list goes at once and a late answer is dropped", async () => {
    const answers = new Map<string, (list: Channel[]) => void>();
    fake.api.listChannels.mockImplementation((id: string) => new Promise((resolve) => answers.set(id, resolve)));
    await shell();
    await selectWorkspace('Space w1');
    await act(async () => answers.get('w1')!([ch('c1')]));
    await nav().findByRole('button', { name: /# chan-c1/ });

    await selectWorkspace('Space w2');
    expect(nav().queryByRole('button', { name: /# chan-c1/ })).toBeNull();
    await selectWorkspace('Space w1');
    await selectWorkspace('Space w2');
    // w1's second answer comes after w2 was chosen again: it is not shown under w2.
    await act(async () => answers.get('w1')!([ch('c1')]));
    expect(nav().queryByRole('button', { name: /# chan-c1/ })).toBeNull();
    await act(async () => answers.get('w2')!([ch('c9')]));
    expect(nav().getByRole('button', { name: /# chan-c9/ })).toBeTruthy();
  });

  it('keeps one channel view while moving straight between channels, and makes a new one after going back', async () => {
    fake.api.listChannels.mockResolvedValue([ch('c1'), ch('c2')]);
    await shell();
    await selectWorkspace();
    fireEvent.click(await nav().findByRole('button', { name: /# chan-c1/ }));
    await waitFor(() => expect(mainText()).toMatch(/^view 1: chan-c1/));
    fireEvent.click(nav().getByRole('button', { name: /# chan-c2/ }));
    expect(mainText()).toMatch(/^view 1: chan-c2/);
    expect(inspectorText()).toBe('inspector 1: chan-c2 / identity');
    fireEvent.click(screen.getByRole('button', { name: 'back' }));
    expect(mainText()).toBe('Select or create a channel.');
    expect(inspectorText()).toBe('—');
    fireEvent.click(nav().getByRole('button', { name: /# chan-c1/ }));
    expect(mainText()).toMatch(/^view 2: chan-c1/);
    expect(inspectorText()).toBe('inspector 2: chan-c1 / identity');
  });

  it('creates a workspace and a channel from their inputs on Enter, keeping the text when that fails', async () => {
    fake.api.createWorkspace.mockRejectedValueOnce(new Error('no')).mockResolvedValue(ws('w3'));
    fake.api.createChannel.mockResolvedValue(ch('c5', 'public', 'general'));
    await shell();
    await nav().findByRole('button', { name: /Space w1/ });

    expect(enter('New workspace name', '   ').value).toBe('   ');
    expect(fake.api.createWorkspace).not.toHaveBeenCalled();
    const input = enter('New workspace name', '  Team  ');
    await act(async () => {});
    expect(input.value).toBe('  Team  ');
    fireEvent.keyDown(input, { key: 'Enter' });
    await waitFor(() => expect(input.value).toBe(''));
    expect(fake.api.createWorkspace.mock.calls).toEqual([['Team'], ['Team']]);
    expect(nav().getByRole('button', { name: 'Space w3 BASE' }).className).toBe('active');

    enter('New channel name', ' general ');
    await waitFor(() => expect(mainText()).toMatch(/chan|general/));
    expect(fake.api.createChannel).toHaveBeenCalledWith('w3', 'general');
    expect((screen.getByLabelText('New channel name') as HTMLInputElement).value).toBe('');
    expect(nav().getByRole('button', { name: '# general STRONG' }).className).toBe('active');
  });

  const SERVER_TROUBLE = new Error('Internal Server Error');
  // A list offers to load again; a creation keeps its name in its input, for another Enter.
  it.each<{
    failing: string;
    arrange: () => void;
    step: () => Promise<unknown>;
    line: string;
    retried?: RegExp;
    kept?: string;
  }>([
    {
      failing: 'listing the workspaces',
      arrange: () => fake.api.listWorkspaces.mockRejectedValueOnce(SERVER_TROUBLE),
      step: async () => {},
      line: 'Could not load your workspaces: Internal Server ErrorRetry',
      retried: /Space w1/,
    },
    {
      failing: 'listing the channels',
      arrange: () => fake.api.listChannels.mockRejectedValueOnce(SERVER_TROUBLE).mockResolvedValue([ch('c1')]),
      step: () => selectWorkspace(),
      line: 'Could not load the channels and direct messages: Internal Server ErrorRetry',
      retried: /# chan-c1/,
    },
    {
      failing: 'creating a workspace',
      arrange: () => fake.api.createWorkspace.mockRejectedValue(SERVER_TROUBLE),
      step: async () => enter('New workspace name', 'Team'),
      line: 'Could not create the workspace: Internal Server Error',
      kept: 'New workspace name',
    },
    {
      failing: 'creating a channel',
      arrange: () => fake.api.createChannel.mockRejectedValue(SERVER_TROUBLE),
      step: async () => {
        await selectWorkspace();
        enter('New channel name', 'Team');
      },
      line: 'Could not create the channel: Internal Server Error',
      kept: 'New channel name',
    },
  ])('says so when $failing fails', async ({ arrange, step, line, retried, kept }) => {
    arrange();
    await shell();
    await step();
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toBe(line);
    if (kept !== undefined) {
      expect(within(alert).queryByRole('button')).toBeNull();
      expect((screen.getByLabelText(kept) as HTMLInputElement).value).toBe('Team');
      return;
    }
    fireEvent.click(within(alert).getByRole('button', { name: 'Retry' }));
    await nav().findByRole('button', { name: retried });
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('direct messages', () => {
  it('labels direct messages by their members once loaded, by their name before, and says when they failed', async () => {
    fake.api.listChannels.mockResolvedValue([
      ch('d1', 'dm', 'bo@x.test, cy@x.test, di@x.test'),
      ch('d2', 'dm', 'solo'),
      ch('d3', 'dm', 'slow'),
      ch('d4', 'dm', 'failed'),
    ]);
    fake.api.channelMembers.mockImplementation(async (id: string) => {
      if (id === 'd1')
        return [ME, person('u2', 'bo@x.test', 'Bo'), person('u3', 'cy@x.test'), person('u4', 'di@x.test', 'Di')];
      if (id === 'd2') return [ME];
      if (id === 'd3') return new Promise<never>(() => {});
      throw new Error('offline');
    });
    await shell();
    await selectWorkspace();
    await waitFor(() =>
      expect(Array.from(document.querySelectorAll('.dm-item'), (b) => b.textContent)).toEqual([
        '3Bo, cy@x.test, Di',
        'JYJust you',
        'Sslow',
        'DMDirect message (members could not be loaded)',
      ]),
    );
    expect(document.querySelector('.dm-avatar')!.getAttribute('aria-hidden')).toBe('true');

    // The sidebar says so, with Retry, which asks again for those that failed.
    fake.api.channelMembers.mockClear().mockResolvedValue([ME, person('u5', 'fay@x.test', 'Fay')]);
    const line = nav().getByRole('alert');
    expect(line.textContent).toBe('Could not load the members of some direct messages.Retry');
    fireEvent.click(within(line).getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(document.querySelectorAll('.dm-item')[3]!.textContent).toBe('FFay'));
    expect(fake.api.channelMembers.mock.calls).toEqual([['d4']]);
    expect(nav().queryByRole('alert')).toBeNull();
  });

  it('lets names take their own direction', async () => {
    fake.api.listWorkspaces.mockResolvedValue([{ ...ws('w1'), name: 'فريق' }]);
    fake.api.listChannels.mockResolvedValue([ch('c1', 'public', 'عام'), ch('d1', 'dm', 'x')]);
    fake.api.channelMembers.mockResolvedValue([ME, person('u2', 'sara@x.test', 'سارة')]);
    await shell();
    await selectWorkspace('فريق');
    await waitFor(() => expect(document.querySelector('.dm-name')?.textContent).toBe('سارة'));
    const names = ['فريق', 'عام', 'سارة', 'Me Myself'].map((name) => screen.getByText(name).getAttribute('dir'));
    expect(names).toEqual(['auto', 'auto', 'auto', 'auto']);
  });

  it('opens an existing direct message with the same people without asking the server', async () => {
    fake.api.listChannels.mockResolvedValue([ch('d1', 'dm', 'x')]);
    fake.api.channelMembers.mockResolvedValue([ME, person('u2', 'Bo@x.test', 'Bo'), person('u3', 'cy@x.test', 'Cy')]);
    await shell();
    await selectWorkspace();
    await nav().findByRole('button', { name: /Bo, Cy/ });

    const input = enter('Start a direct message by email', 'CY@x.test,  bo@X.test me@x.test');
    await waitFor(() => expect(mainText()).toMatch(/^view 1: x \/ Bo, Cy/));
    expect(input.value).toBe('');
    expect(fake.api.createChannel).not.toHaveBeenCalled();
  });

  it('makes a new direct message with whoever has an account, and names the others', async () => {
    const created = ch('d7', 'dm', 'bo@x.test, nobody@x.test');
    fake.api.createChannel.mockResolvedValue(created);
    fake.api.addChannelMember.mockImplementation(async (_: string, email: string) => {
      if (email === 'nobody@x.test') throw new Error('User not found');
      return {};
    });
    let listed = 0;
    fake.api.listChannels.mockImplementation(async () => (listed++ === 0 ? [] : [{ ...created, name: 'as listed' }]));
    fake.api.channelMembers.mockResolvedValue([ME, person('u2', 'bo@x.test', 'Bo')]);
    await shell();
    await selectWorkspace();

    const input = enter('Start a direct message by email', 'bo@x.test, Nobody@x.test');
    await waitFor(() => expect(mainText()).toMatch(/^view 1: as listed \/ Bo/));
    expect(fake.api.createChannel).toHaveBeenCalledWith('w1', 'bo@x.test, nobody@x.test', 'STRONG', 'dm');
    expect(fake.api.addChannelMember.mock.calls).toEqual([
      ['d7', 'bo@x.test'],
      ['d7', 'nobody@x.test'],
    ]);
    expect(input.value).toBe('');
    expect(screen.getByRole('alert').textContent).toBe('No account found for: nobody@x.test');

    fireEvent.change(input, { target: { value: 'b' } });
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each<[string, string, () => void, string]>([
    ['only the own address', 'ME@x.test', () => {}, 'Enter one or more email addresses.'],
    ['only separators', ' ,, ', () => {}, 'Enter one or more email addresses.'],
    [
      'a refused creation',
      'bo@x.test',
      () => fake.api.createChannel.mockRejectedValue(new Error('Forbidden')),
      'Forbidden',
    ],
    [
      'a failure that is no error object',
      'bo@x.test',
      () => fake.api.createChannel.mockRejectedValue('??'),
      'Could not start the direct message.',
    ],
  ])('shows a line for %s and keeps the input', async (_, text, arrange, message) => {
    arrange();
    await shell();
    await selectWorkspace();
    const input = enter('Start a direct message by email', text);
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe(message));
    expect(input.value).toBe(text);
  });
});

describe('the administration console', () => {
  it('opens over the selected workspace from "Admin" for its owner, until the console closes itself', async () => {
    render(
      withServices(
        <CapabilitiesContext.Provider
          value={{
            clientVersion: '',
            serverVersion: '',
            minSupportedVersion: '',
            updateRequired: false,
            features: { admin_console: true },
          }}
        >
          <WorkspaceShell user={USER} onLogout={() => {}} />
        </CapabilitiesContext.Provider>,
      ),
    );
    await act(async () => {});
    expect(screen.queryByRole('button', { name: 'Admin' })).toBeNull();
    await selectWorkspace('Space w2');
    expect(screen.queryByRole('button', { name: 'Admin' })).toBeNull();
    await selectWorkspace('Space w1');
    fireEvent.click(screen.getByRole('button', { name: 'Admin' }));
    expect(screen.getByRole('dialog').textContent).toMatch(/^console of w1/);
    fireEvent.click(screen.getByRole('button', { name: 'close console' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('AdminButton', () => {
  it.each([
    [true, true, true],
    [true, false, false],
    [false, true, false],
  ])('owner %s with the switch %s shows the button: %s', (isOwner, on, shown) => {
    const onOpen = vi.fn();
    render(
      <CapabilitiesContext.Provider
        value={{
          clientVersion: '',
          serverVersion: '',
          minSupportedVersion: '',
          updateRequired: false,
          features: { admin_console: on },
        }}
      >
        <AdminButton isOwner={isOwner} onOpen={onOpen} />
      </CapabilitiesContext.Provider>,
    );
    const button = screen.queryByRole('button', { name: 'Admin' });
    expect(button !== null).toBe(shown);
    if (button) fireEvent.click(button);
    expect(onOpen).toHaveBeenCalledTimes(shown ? 1 : 0);
  });
});
