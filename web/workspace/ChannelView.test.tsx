// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Channel, Message, User } from '../wire/records';
import { generateDeviceKeys, type DeviceIdentity } from '../crypto/identity';
import { groupMessageKey, openGroupMessage, type GroupEnvelope } from '../crypto/groupEnvelope';
import { encryptFile, type FileEnvelope } from '../crypto/files';
import { base64Encode, randomBytes } from '../crypto/encodings';
import { EpochCopyError } from '../crypto/epochs';
import { RECONNECT_WAITS_MS } from '../wire/realtimeLink';
import { CapabilitiesContext } from '../updates/CapabilitiesProvider';
import { FakeSocket } from '../wire/testing/fakeSocket';
import { ChannelServicesContext } from './channelServices';
import { ComposerDrafts, ComposerDraftsContext } from './composerDrafts';
import type { HistoryOptions } from './historyLoader';
import { ChannelView } from './ChannelView';
import type { OpenJob } from './openJob';
import { InlineRunner } from './openRunner';
import { channel, fakeChannelServices, type FakeChannelServices } from './testing/channelFixtures';
import { groupMessage, makeSender, plainMessage, record, textB64 } from './testing/messages';
import { deferred } from './testing/pending';
import { RequestFailedError } from '../wire/request';

/** Opens messages on this thread and counts the jobs it was given. */
class CountingRunner extends InlineRunner {
  opened = 0;
  run(jobs: OpenJob[], signal?: AbortSignal) {
    this.opened += jobs.length;
    return super.run(jobs, signal);
  }
}
let runner: CountingRunner;
let services: FakeChannelServices;

const SECRET = randomBytes(32);
const USER: User = { id: 'u-me', email: 'me@x.test', display_name: 'Me' };
const IDENTITY: DeviceIdentity = { userId: 'u-me', deviceId: 'd-me', encrypted: false, ...generateDeviceKeys('BASE') };
const alice = makeSender('u-alice', 'd-alice');

const alertSpy = vi.fn();

beforeEach(() => {
  localStorage.clear();
  FakeSocket.reset();
  FakeSocket.deliver = (hand) => act(hand);
  vi.stubGlobal('WebSocket', FakeSocket);
  vi.stubGlobal('alert', alertSpy);
  alertSpy.mockReset();
  runner = new CountingRunner();
  services = fakeChannelServices(SECRET, runner);
  // Alice is a member: the channel lists her device.
  services.channelKeys.mockResolvedValue([
    {
      device_id: alice.deviceId,
      user_id: alice.userId,
      profile: alice.profile,
      kem_public_key_b64: '',
      sig_public_key_b64: base64Encode(alice.keys.sigPublicKey),
    },
  ]);
  // jsdom lays nothing out: the timeline gets a screen's height, so its rows (all of height 0) are drawn.
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('timeline') ? 800 : 0;
  });
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

function renderView(
  ch: Channel,
  extra: { dmLabel?: string; features?: Record<string, boolean>; drafts?: ComposerDrafts } = {},
) {
  const view = (c: Channel) => (
    <ChannelServicesContext.Provider value={services}>
      <ComposerDraftsContext.Provider value={extra.drafts ?? null}>
        <CapabilitiesContext.Provider
          value={{
            clientVersion: '0.1.0',
            serverVersion: '0.1.0',
            minSupportedVersion: '0.0.0',
            updateRequired: false,
            features: extra.features ?? {},
          }}
        >
          <ChannelView channel={c} user={USER} identity={IDENTITY} dmLabel={extra.dmLabel} onBack={() => {}} />
        </CapabilitiesContext.Provider>
      </ComposerDraftsContext.Provider>
    </ChannelServicesContext.Provider>
  );
  const result = render(view(ch));
  return { ...result, switchTo: (c: Channel) => result.rerender(view(c)) };
}

const composer = () => screen.getByLabelText('Message text') as HTMLInputElement;
// The rows shown: those the search leaves out are hidden and lose the message class.
const bodies = () =>
  Array.from(document.querySelectorAll('.timeline > .msg:not([hidden]) > .msg-body'), (e) => e.textContent);
const status = () => document.querySelector('.channel > .muted:not([role=status])')?.textContent ?? null;
const ready = () => waitFor(() => expect(composer().disabled).toBe(false));

describe('key set-up, history and the realtime link', () => {
  it('stores nothing for a channel left while its key step and ticket request were pending', async () => {
    const keys = { c1: deferred<Uint8Array | null>(), c2: deferred<Uint8Array | null>() };
    const tickets = [deferred<{ ticket: string }>(), deferred<{ ticket: string }>()];
    services.ensureEpochSecret.mockImplementation((_, id) => keys[id as 'c1' | 'c2'].promise);
    services.wsTicket
      .mockImplementationOnce(() => tickets[0]!.promise)
      .mockImplementationOnce(() => tickets[1]!.promise);

    const { switchTo } = renderView(channel('c1'));
    expect(status()).toBe('Setting up group key…');
    switchTo(channel('c2'));

    await act(async () => {
      keys.c1.resolve(SECRET);
      tickets[0]!.resolve({ ticket: 'old' });
    });
    expect(services.loadHistory).not.toHaveBeenCalled();
    expect(FakeSocket.all).toHaveLength(0);
    expect(status()).toBe('Setting up group key…');
    expect(composer().disabled).toBe(true);

    await act(async () => {
      keys.c2.resolve(SECRET);
      tickets[1]!.resolve({ ticket: 'new' });
    });
    await ready();
    expect(status()).toBeNull();
    expect(services.loadHistory.mock.calls.map(([id]) => [id])).toEqual([['c2']]);
    expect(FakeSocket.all.map((s) => s.url)).toEqual([`ws://${location.host}/api/v1/ws?ticket=new&channel=c2`]);
  });

  it('closes the old channel’s socket when the view moves on', async () => {
    const { switchTo } = renderView(channel('c1'));
    await waitFor(() => expect(FakeSocket.all).toHaveLength(1));
    switchTo(channel('c2'));
    expect(FakeSocket.all[0]!.closed).toBe(true);
    await waitFor(() => expect(FakeSocket.all).toHaveLength(2));
  });

  it.each<[string, () => Promise<Uint8Array | null>, string]>([
    ['no secret for a member', async () => null, 'Waiting for the channel owner to share the group key…'],
    ['an error', async () => Promise.reject(new Error('boom')), 'Group key error: boom'],
    ['an error without a message', async () => Promise.reject('bad copy'), 'Group key error: bad copy'],
    [
      'a copy this device cannot open',
      async () => Promise.reject(new EpochCopyError(new Error('aes/gcm: invalid ghash tag'))),
      "Group key error: this device's copy of the group key cannot be opened",
    ],
  ])('key set-up ending with %s shows its line, and the history still loads', async (_, outcome, text) => {
    services.ensureEpochSecret.mockImplementation(outcome);
    services.loadHistory.mockResolvedValue([plainMessage('p', textB64('older'))]);
    renderView(channel('c1'));
    await waitFor(() => expect(bodies()).toEqual(['older']));
    expect(status()).toBe(text);
    expect(composer().disabled).toBe(true);
    expect(composer().placeholder).toBe('group key not ready…');
  });

  it('asks to create the secret only as the channel’s creator', async () => {
    renderView(channel('c1', { created_by: 'u-me', current_epoch: 4 }));
    await ready();
    expect(services.ensureEpochSecret).toHaveBeenCalledWith(IDENTITY, 'c1', 4, true);
  });

  it('has the creator’s view, once it holds the secret, share it with the devices the channel lists', async () => {
    const listed = [
      {
        device_id: 'd-new',
        user_id: 'u-bob',
        profile: 'STRONG' as const,
        kem_public_key_b64: '',
        sig_public_key_b64: '',
      },
    ];
    services.channelKeys.mockResolvedValue(listed);
    renderView(channel('c1', { created_by: 'u-me', current_epoch: 4 }));
    await ready();
    await waitFor(() =>
      expect(services.shareEpochSecretWithNewDevices).toHaveBeenCalledWith(IDENTITY, 'c1', 4, SECRET, listed),
    );

    // A member's view holding the secret shares nothing: only the creator shares the channel's key.
    cleanup();
    services.shareEpochSecretWithNewDevices.mockClear();
    renderView(channel('c1'));
    await ready();
    await waitFor(() => expect(services.channelKeys).toHaveBeenCalledTimes(2));
    await act(async () => {});
    expect(services.shareEpochSecretWithNewDevices).not.toHaveBeenCalled();
  });

  it('picks up the current epoch’s secret once a message of that epoch arrives', async () => {
    services.ensureEpochSecret.mockResolvedValue(null);
    services.fetchEpochSecret.mockImplementation(async (_, __, epoch) => (epoch === 1 ? SECRET : null));
    renderView(channel('c1'));
    await waitFor(() => expect(status()).toBe('Waiting for the channel owner to share the group key…'));
    await waitFor(() => expect(FakeSocket.all).toHaveLength(1));

    FakeSocket.all[0]!.receive({
      type: 'message',
      message: groupMessage(alice, { id: 'm1', text: 'welcome', secret: SECRET }),
    });
    await ready();
    expect(status()).toBeNull();
    expect(services.fetchEpochSecret).toHaveBeenCalledWith(IDENTITY, 'c1', 1);
    await waitFor(() => expect(bodies()).toEqual(['welcome']));
  });

  it('applies live frames: new messages, deletions and reaction changes; a frame that is not JSON is dropped', async () => {
    services.loadHistory.mockResolvedValue([plainMessage('m1', textB64('first'))]);
    renderView(channel('c1'));
    await waitFor(() => expect(bodies()).toEqual(['first']));
    await waitFor(() => expect(FakeSocket.all).toHaveLength(1));
    const socket = FakeSocket.all[0]!;

    socket.receive('{ not json');
    socket.receive({ type: 'message', message: plainMessage('m2', textB64('second')) });
    await waitFor(() => expect(bodies()).toEqual(['first', 'second']));

    socket.receive({ type: 'message_deleted', message_id: 'm1' });
    await waitFor(() => expect(bodies()).toEqual(['⟨deleted⟩', 'second']));
    expect(screen.getByText('server_ciphertext_deleted').className).toBe('pill warn');

    services.channelReactions.mockResolvedValue([{ message_id: 'm2', emoji: 'thumbsup' }]);
    socket.receive({ type: 'reaction' });
    await waitFor(() =>
      expect(screen.getAllByRole('button', { name: 'React' }).map((b) => b.textContent)).toEqual(['👍', '👍 1']),
    );
  });

  it('draws a history as it arrives, oldest on top, and shows nothing of a load that then fails', async () => {
    const history = deferred<Message[]>();
    let hand: HistoryOptions['onSlice'];
    services.loadHistory.mockImplementation((_, options) => ((hand = options?.onSlice), history.promise));
    renderView(channel('c1'));
    await waitFor(() => expect(hand).toBeDefined());
    act(() => hand!([plainMessage('m3', textB64('third')), plainMessage('m2', textB64('second'))]));
    await waitFor(() => expect(bodies()).toEqual(['second', 'third']));
    act(() => hand!([plainMessage('m1', textB64('first'))]));
    await waitFor(() => expect(bodies()).toEqual(['first', 'second', 'third']));
    await act(async () => history.reject(new Error('cut off')));
    await waitFor(() => expect(bodies()).toEqual([]));
  });

  it('keeps a message that arrived live before the history answered', async () => {
    const history = deferred<Message[]>();
    services.loadHistory.mockReturnValue(history.promise);
    renderView(channel('c1'));
    await waitFor(() => expect(FakeSocket.all).toHaveLength(1));
    FakeSocket.all[0]!.receive({ type: 'message', message: plainMessage('new', textB64('just sent')) });
    await act(async () => history.resolve([plainMessage('old', textB64('older'))]));
    await waitFor(() => expect(bodies()).toEqual(['older', 'just sent']));
  });
});

describe('live updates', () => {
  const notice = () => screen.queryByRole('status', { name: 'Live updates' })?.textContent ?? null;

  it('says while they stopped, offers Reconnect once the link gave up, and shows what was missed', async () => {
    services.loadHistory.mockResolvedValueOnce([plainMessage('m1', textB64('first'))]);
    renderView(channel('c1'));
    await waitFor(() => expect(bodies()).toEqual(['first']));
    await waitFor(() => expect(FakeSocket.all).toHaveLength(1));
    expect(notice()).toBeNull();

    // The link's waits pass at once.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    services.wsTicket.mockRejectedValue(new Error('offline'));
    act(() => FakeSocket.all[0]!.drop());
    expect(notice()).toBe('Live updates stopped. Reconnecting…');
    for (const wait of RECONNECT_WAITS_MS) await act(() => vi.advanceTimersByTimeAsync(wait));
    expect(notice()).toBe('Live updates stopped. Reconnect');
    expect(status()).toBeNull();
    vi.useRealTimers();

    services.wsTicket.mockResolvedValue({ ticket: 'again' });
    services.loadHistory.mockResolvedValueOnce([
      plainMessage('m2', textB64('missed')),
      plainMessage('m1', textB64('first')),
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Reconnect' }));
    await waitFor(() => expect(bodies()).toEqual(['first', 'missed']));
    expect(notice()).toBeNull();
  });
});

describe('composer', () => {
  const own = (id: string, counter: number, epoch = 1) =>
    record(id, { sender_id: 'u-me', counter, epoch, envelope: { sealed_b64: textB64(id) } });

  async function send(text: string) {
    fireEvent.change(composer(), { target: { value: text } });
    fireEvent.submit(composer().closest('form')!);
    await act(async () => {});
  }

  const posted = () =>
    services.postMessage.mock.calls.map(([channelId, envelope, profile, counter, expiry]) => {
      const key = groupMessageKey(SECRET, channelId, 1, 'd-me', counter);
      return [openGroupMessage(envelope as GroupEnvelope, key), profile, counter, expiry];
    });

  it('continues the counter from the history, gives it back after a failed post and sends the timer', async () => {
    services.loadHistory.mockResolvedValue([
      own('e', 4),
      own('x', 9, 0),
      own('d', 1),
      record('o', { counter: 8 }),
      own('c', 0),
    ]);
    renderView(channel('c1'));
    await ready();
    await waitFor(() => expect(bodies()).toHaveLength(5));

    await send('  hello there  ');
    expect(composer().value).toBe('');

    services.postMessage.mockRejectedValueOnce(new RequestFailedError('nope', 400));
    await send('second');
    expect(alertSpy).toHaveBeenCalledWith('Send failed: nope');
    expect(composer().value).toBe('second');

    fireEvent.change(screen.getByLabelText('Expiration'), { target: { value: '3600' } });
    await send('second');
    await send('   ');

    expect(posted()).toEqual([
      ['hello there', 'BASE', 5, undefined],
      ['second', 'BASE', 6, undefined],
      ['second', 'BASE', 6, 3600],
    ]);
    expect((screen.getByLabelText('Expiration') as HTMLSelectElement).value).toBe('3600');
  });

  it('alerts nothing for a send the server refused for the session: the user is taken back to sign in', async () => {
    renderView(channel('c1'));
    await ready();
    services.postMessage.mockRejectedValueOnce(new RequestFailedError('Session expired or invalid', 401));
    await send('hello');
    await waitFor(() => expect(services.postMessage).toHaveBeenCalledTimes(1));
    expect(composer().value).toBe('hello');
    expect(alertSpy).not.toHaveBeenCalled();
  });

  it('sends nothing more while a send is on its way, and keeps what was typed meanwhile', async () => {
    const first = deferred<undefined>();
    services.postMessage.mockReturnValueOnce(first.promise);
    renderView(channel('c1'));
    await ready();
    const sendButton = screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement;
    await send('one');
    expect(sendButton.disabled).toBe(true);
    // Pressed again, and then typed on: the text stays editable.
    fireEvent.submit(composer().closest('form')!);
    fireEvent.change(composer(), { target: { value: 'one and then two' } });
    await act(async () => {});
    expect(services.postMessage).toHaveBeenCalledTimes(1);

    await act(async () => first.resolve(undefined));
    expect(sendButton.disabled).toBe(false);
    expect(composer().value).toBe('and then two');
    await send('two');
    expect(posted().map(([text, , counter]) => [text, counter])).toEqual([
      ['one', 0],
      ['two', 1],
    ]);
    expect(composer().value).toBe('');
  });

  it('alerts and takes no counter when the current epoch’s secret is not held', async () => {
    services.ensureEpochSecret.mockResolvedValue(null);
    renderView(channel('c1'));
    await waitFor(() => expect(status()).toMatch(/Waiting/));
    await send('too early');
    expect(alertSpy).toHaveBeenCalledWith('Group key not ready yet.');
    expect(services.postMessage).not.toHaveBeenCalled();
  });

  it.each<[Partial<Channel>, string | undefined, string, string, string]>([
    [{}, undefined, '# room-c1', 'Epoch 1 · Min STRONG', 'Message #room-c1'],
    [{ kind: 'dm' }, 'Bo, Cy', 'Bo, Cy', 'Direct message · Epoch 1 · Min STRONG', 'Message Bo, Cy'],
    [{ kind: 'dm' }, undefined, 'Direct message', 'Direct message · Epoch 1 · Min STRONG', 'Message direct message'],
  ])('titles %j with label %j', async (fields, dmLabel, title, meta, placeholder) => {
    renderView(channel('c1', fields), { dmLabel });
    await ready();
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe(title);
    expect(document.querySelector('.channel-meta')!.textContent).toBe(meta);
    expect(composer().placeholder).toBe(placeholder);
  });
});

describe('timeline', () => {
  const history = () =>
    [0, 1, 2]
      .map((counter) => groupMessage(alice, { id: `a${counter}`, text: `alice ${counter}`, secret: SECRET, counter }))
      .reverse();

  it('filters by the display text and re-opens nothing on a keystroke in the search box or the composer', async () => {
    services.loadHistory.mockResolvedValue([...history(), record('gone', { envelope: { tombstone: true } })]);
    renderView(channel('c1'));
    await waitFor(() => expect(bodies()).toEqual(['⟨deleted⟩', 'alice 0', 'alice 1', 'alice 2']));
    const opened = runner.opened;
    expect(opened).toBe(3);

    const search = screen.getByLabelText('Search messages locally');
    fireEvent.change(search, { target: { value: ' ALICE 1 ' } });
    expect(bodies()).toEqual(['alice 1']);
    fireEvent.change(search, { target: { value: 'deleted' } });
    expect(bodies()).toEqual(['⟨deleted⟩']);
    fireEvent.change(search, { target: { value: '   ' } });
    expect(bodies()).toHaveLength(4);
    fireEvent.change(composer(), { target: { value: 'typing…' } });

    await act(async () => {});
    expect(runner.opened).toBe(opened);
  });

  it('keeps the composer, search and timer when the shell hands it another channel, and empties the messages', async () => {
    services.loadHistory.mockImplementation(async (id: string) => (id === 'c1' ? history() : []));
    const { switchTo } = renderView(channel('c1'));
    await waitFor(() => expect(bodies()).toHaveLength(3));
    fireEvent.change(composer(), { target: { value: 'draft' } });
    fireEvent.change(screen.getByLabelText('Search messages locally'), { target: { value: 'alice' } });
    fireEvent.change(screen.getByLabelText('Expiration'), { target: { value: '30' } });

    switchTo(channel('c2'));
    expect(bodies()).toEqual([]);
    await ready();
    expect(composer().value).toBe('draft');
    expect((screen.getByLabelText('Search messages locally') as HTMLInputElement).value).toBe('alice');
    expect((screen.getByLabelText('Expiration') as HTMLSelectElement).value).toBe('30');
  });

  it('gives back the draft of the channel it opens, and the draft moves with the text to the next channel', async () => {
    const drafts = new ComposerDrafts();
    drafts.keep('u-me', 'c1', 'typed before the session ended');
    const { switchTo, unmount } = renderView(channel('c1'), { drafts });
    await ready();
    expect(composer().value).toBe('typed before the session ended');
    switchTo(channel('c2'));
    await ready();
    fireEvent.change(composer(), { target: { value: 'typed in c2' } });
    unmount();
    expect([drafts.get('u-me', 'c1'), drafts.get('u-me', 'c2'), drafts.get('u-else', 'c2')]).toEqual([
      '',
      'typed in c2',
      '',
    ]);
  });

  it('lets each message’s text, the composer and the channel’s name take their own direction', async () => {
    services.loadHistory.mockResolvedValue([plainMessage('m1', textB64('الاجتماع الساعة 10:30 غدا.'))]);
    renderView(channel('c1', { name: 'عام' }));
    await waitFor(() => expect(bodies()).toEqual(['الاجتماع الساعة 10:30 غدا.']));
    const directions = [document.querySelector('.msg-body'), composer(), screen.getByRole('heading', { level: 2 })];
    expect(directions.map((element) => element?.getAttribute('dir'))).toEqual(['auto', 'auto', 'auto']);
  });

  it('marks own messages and shows the thumbs-up count, adding one on a click', async () => {
    // Newest first, as the server lists them.
    services.loadHistory.mockResolvedValue([
      record('mine', { sender_id: 'u-me', envelope: { sealed_b64: textB64('mine') } }),
      record('theirs', { envelope: { sealed_b64: textB64('theirs') } }),
    ]);
    services.channelReactions.mockResolvedValue([
      { message_id: 'mine', emoji: 'thumbsup' },
      { message_id: 'mine', emoji: 'heart' },
      { message_id: 'mine', emoji: 'thumbsup' },
    ]);
    renderView(channel('c1'));
    await waitFor(() =>
      expect(screen.getAllByRole('button', { name: 'React' }).map((b) => b.textContent)).toEqual(['👍', '👍 2']),
    );
    expect(Array.from(document.querySelectorAll('.msg'), (m) => m.className)).toEqual(['msg', 'msg mine']);

    services.channelReactions.mockResolvedValue([{ message_id: 'theirs', emoji: 'thumbsup' }]);
    fireEvent.click(screen.getAllByRole('button', { name: 'React' })[0]!);
    await waitFor(() => expect(screen.getAllByRole('button', { name: 'React' })[0]!.textContent).toBe('👍 1'));
    expect(services.addReaction).toHaveBeenCalledWith('theirs', 'thumbsup');
  });
});

describe('reactions and files that could not be loaded', () => {
  const trouble = () => new RequestFailedError('Server trouble', 500);
  const thumbs = [
    { message_id: 'm1', emoji: 'thumbsup' },
    { message_id: 'm1', emoji: 'thumbsup' },
  ];
  const file = { id: 'f1', envelope: {} as FileEnvelope, size_bytes: 5 };
  const reactButton = () => screen.getByRole('button', { name: 'React' }).textContent;
  const chips = () => screen.queryAllByTitle('decrypt & download').map((chip) => chip.textContent);

  interface Row {
    line: string;
    /** The server's list of the channel named. */
    answers: (answer: (channelId: string) => Promise<unknown>) => void;
    answer: unknown;
    /** What shows of the list: while it could not be had, and once it was. */
    shown: () => unknown;
    failedShows: unknown;
    loadedShows: unknown;
    /** Has the view ask again (a reaction added, a file uploaded), and what then shows if it fails. */
    reload: () => void;
    staleShows: unknown;
  }
  const rows: [string, Row][] = [
    [
      'the reactions',
      {
        line: 'Could not load the reactions: Server trouble',
        answers: (answer) => services.channelReactions.mockImplementation(answer as never),
        answer: thumbs,
        shown: reactButton,
        // Not a plain 👍, which would say nobody reacted.
        failedShows: '👍 ?',
        loadedShows: '👍 2',
        reload: () => fireEvent.click(screen.getByRole('button', { name: 'React' })),
        staleShows: '👍 ?',
      },
    ],
    [
      'the files',
      {
        line: 'Could not load the files: Server trouble',
        answers: (answer) => services.listFiles.mockImplementation(answer as never),
        answer: [file],
        shown: chips,
        failedShows: [],
        loadedShows: ['🔒 encrypted file · 5 B'],
        reload: () => {
          services.uploadFile.mockResolvedValue({} as never);
          fireEvent.change(document.querySelector('.attach input[type=file]')!, {
            target: { files: [new File(['hello'], 'a.txt')] },
          });
        },
        // The files it listed are still there; the line says the list may be short.
        staleShows: ['🔒 encrypted file · 5 B'],
      },
    ],
  ];
  const failureLine = (text: string) => screen.queryAllByRole('alert').find((a) => a.textContent?.startsWith(text));

  it.each(rows)('say that %s could not be had, offer Retry, and go once they load', async (_, row) => {
    services.loadHistory.mockResolvedValue([plainMessage('m1', textB64('first'))]);
    let failing = true;
    row.answers(async () => {
      if (failing) throw trouble();
      return row.answer;
    });
    renderView(channel('c1'), { features: { file_sharing: true } });
    await waitFor(() => expect(failureLine(row.line)).toBeDefined());
    await waitFor(() => expect(bodies()).toEqual(['first']));
    await ready();
    expect(row.shown()).toEqual(row.failedShows);

    failing = false;
    fireEvent.click(within(failureLine(row.line)!).getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(row.shown()).toEqual(row.loadedShows));
    expect(failureLine('Could not load')).toBeUndefined();

    // A list that fails after it loaded is not shown as current either.
    failing = true;
    row.reload();
    await waitFor(() => expect(failureLine(row.line)).toBeDefined());
    expect(row.shown()).toEqual(row.staleShows);
  });

  it.each(rows)('keep %s and their failure to their own channel', async (_, row) => {
    services.loadHistory.mockResolvedValue([plainMessage('m1', textB64('first'))]);
    const late = { c1: deferred<unknown>(), c2: deferred<unknown>() };
    let asked = 0;
    row.answers(async (id) => (++asked === 1 ? Promise.reject(trouble()) : late[id as 'c1' | 'c2'].promise));
    const { switchTo } = renderView(channel('c1'));
    await waitFor(() => expect(failureLine(row.line)).toBeDefined());
    // Asked again for c1, then the view is handed c2: c1's answer comes too late to be shown.
    fireEvent.click(within(failureLine(row.line)!).getByRole('button', { name: 'Retry' }));
    switchTo(channel('c2'));
    expect(failureLine(row.line)).toBeUndefined();
    await act(async () => late.c1.resolve(row.answer));
    expect(chips()).toEqual([]);
    await act(async () => late.c2.reject(trouble()));
    expect(failureLine(row.line)).toBeDefined();
  });
});

describe('files and members', () => {
  it('decrypts a listed file into a download, and says which failed when it cannot', async () => {
    const { envelope, ciphertext } = await encryptFile(SECRET, 'notes.txt', new TextEncoder().encode('file body'));
    services.listFiles.mockResolvedValue([
      { id: 'f1', envelope, size_bytes: 9 },
      { id: 'f2', envelope, size_bytes: 9 },
      { id: 'f3', envelope, size_bytes: 9 },
    ]);
    services.downloadFile.mockImplementation(async (id: string) => {
      if (id === 'f3') throw new Error('offline');
      return id === 'f1' ? ciphertext : new Uint8Array(40);
    });
    const saved: { name: string; blob: Blob }[] = [];
    vi.stubGlobal(
      'URL',
      Object.assign(URL, {
        createObjectURL: (blob: Blob) => (saved.push({ name: '', blob }), 'blob:x'),
        revokeObjectURL: () => {},
      }),
    );
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      saved[saved.length - 1]!.name = this.download;
    });

    renderView(channel('c1'));
    await ready();
    const chips = await screen.findAllByTitle('decrypt & download');
    expect(chips.map((c) => c.textContent)).toEqual(Array(3).fill('🔒 encrypted file · 9 B'));
    expect(document.querySelector('.attach')).toBeNull();

    fireEvent.click(chips[0]!);
    await waitFor(() => expect(saved.map((s) => s.name)).toEqual(['notes.txt']));
    expect(await saved[0]!.blob.text()).toBe('file body');
    fireEvent.click(chips[1]!);
    await waitFor(() => expect(alertSpy).toHaveBeenCalledWith('could not decrypt file'));
    // A download that never arrived is no decryption failure.
    fireEvent.click(chips[2]!);
    await waitFor(() => expect(alertSpy).toHaveBeenLastCalledWith('Download failed: offline'));
    expect(alertSpy).toHaveBeenCalledTimes(2);
    click.mockRestore();
  });

  it('encrypts and uploads a chosen file when file sharing is on', async () => {
    services.uploadFile.mockResolvedValue({} as never);
    renderView(channel('c1'), { features: { file_sharing: true } });
    await ready();
    const input = document.querySelector('.attach input[type=file]') as HTMLInputElement;
    services.listFiles.mockResolvedValue([{ id: 'f1', envelope: {} as FileEnvelope, size_bytes: 5 }]);
    fireEvent.change(input, { target: { files: [new File(['hello'], 'a.txt')] } });
    await screen.findByText('🔒 encrypted file · 5 B');
    const [channelId, envelope] = services.uploadFile.mock.calls[0]!;
    expect([channelId, envelope.size]).toEqual(['c1', 5]);
  });

  it.each<[string, () => void, () => void, string]>([
    [
      'an upload',
      () => services.uploadFile.mockRejectedValue(new Error('storage is full')),
      () =>
        fireEvent.change(document.querySelector('.attach input[type=file]')!, {
          target: { files: [new File(['hello'], 'a.txt')] },
        }),
      'Upload failed: storage is full',
    ],
    [
      'a reaction',
      () => services.addReaction.mockRejectedValue(new Error('reactions are down')),
      () => fireEvent.click(screen.getByRole('button', { name: 'React' })),
      'Reaction failed: reactions are down',
    ],
  ])('says so when %s fails, and keeps what is shown', async (_, failing, attempt, text) => {
    services.loadHistory.mockResolvedValue([plainMessage('m1', textB64('first'))]);
    services.listFiles.mockResolvedValue([{ id: 'f1', envelope: {} as FileEnvelope, size_bytes: 5 }]);
    services.channelReactions.mockResolvedValue([{ message_id: 'm1', emoji: 'thumbsup' }]);
    renderView(channel('c1'), { features: { file_sharing: true } });
    await ready();
    await screen.findByText('👍 1');
    await screen.findByText('🔒 encrypted file · 5 B');
    failing();
    attempt();
    await waitFor(() => expect(alertSpy).toHaveBeenCalledWith(text));
    expect(screen.getByRole('button', { name: 'React' }).textContent).toBe('👍 1');
    expect(screen.getAllByTitle('decrypt & download')).toHaveLength(1);
  });

  it('adds a member, shares the secret again and clears the line 2.5 s later', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    renderView(channel('c1', { created_by: 'u-me' }));
    await act(() => vi.advanceTimersByTimeAsync(50));
    const input = screen.getByLabelText('Add member by email') as HTMLInputElement;

    services.addChannelMember.mockRejectedValueOnce(new Error('No such user'));
    fireEvent.change(input, { target: { value: ' Bo@X.test ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(alertSpy).toHaveBeenCalledWith('Add member failed: No such user');
    expect(input.value).toBe(' Bo@X.test ');

    fireEvent.keyDown(input, { key: 'Enter' });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(services.addChannelMember).toHaveBeenLastCalledWith('c1', 'Bo@X.test');
    expect(services.distributeEpochSecret).toHaveBeenCalledWith(IDENTITY, 'c1', 1, SECRET);
    expect(input.value).toBe('');
    expect(status()).toBe('Added Bo@X.test and shared the group key.');
    await act(() => vi.advanceTimersByTimeAsync(2499));
    expect(status()).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(status()).toBeNull();
  });

  it('offers the add-member input to the creator only', async () => {
    renderView(channel('c1'));
    await ready();
    expect(within(document.querySelector('.channel-tools')!).queryByLabelText('Add member by email')).toBeNull();
  });
});

describe('services', () => {
  it('is not shown without them', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<ChannelView channel={channel('c1')} user={USER} identity={IDENTITY} />)).toThrow(
      'the channel view is shown without its services',
    );
  });
});
