import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { InitError, makeAPI } from './API.js';
import { FakeSocket, hostMetadata, makeFakeFetch } from '../testing/fakes.js';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

function setup({ replies = {}, protocol = 'http:', hostport = 'localhost:6624' } = {}) {
  const fetch = makeFakeFetch(replies);
  const api = makeAPI(hostport, { fetch, WebSocket: FakeSocket, protocol: () => protocol, sleep: async () => {} });
  return { api, fetch };
}

beforeEach(() => {
  FakeSocket.instances = [];
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => vi.restoreAllMocks());

describe('call', () => {
  it('posts JSON to /1 + path and sends an empty body without a value', async () => {
    const { api, fetch } = setup({ replies: { '/1/x': { body: { ok: 1 } } } });
    expect(await api.call('/x', { a: 1 })).toEqual({ ok: 1 });
    await api.call('/x');
    await api.call('/x', null);
    const [withValue, without, withNull] = fetch.requests;
    expect(withValue.path).toBe('/1/x');
    expect(withValue.options).toEqual({
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{"a":1}',
    });
    expect(without.options.body).toBe('');
    expect(withNull.options.body).toBe('');
  });

  it('refuses a path without a leading slash and sends nothing', async () => {
    const { api, fetch } = setup();
    expect(await api.call('init')).toEqual({ error: 'invalid path' });
    expect(fetch).not.toHaveBeenCalled();
  });

  it('returns an error reply whatever its status and logs it', async () => {
    const { api } = setup({ replies: { '/1/run': { status: 400, body: { error: 'invalid execID' } } } });
    expect(await api.call('/run', {})).toEqual({ error: 'invalid execID' });
    expect(console.error).toHaveBeenCalledWith('/1/run returned 400: invalid execID');
  });

  it('parses a success body even with an error status', async () => {
    const { api } = setup({ replies: { '/1/x': { status: 500, body: { success: true } } } });
    expect(await api.call('/x')).toEqual({ success: true });
    expect(console.error).not.toHaveBeenCalled();
  });

  it.each([
    ['', 'empty response body'],
    ['<html>oops</html>', 'json parse error'],
  ])('turns the unparsable body %j into the error %j', async (body, error) => {
    const { api } = setup({ replies: { '/1/x': { status: 502, body } } });
    expect(await api.call('/x')).toEqual({ error });
    expect(console.error.mock.calls[0][0]).toBe('json parse error for /1/x (502):');
  });

  it('fails when no reply comes, and reports the lost daemon once', async () => {
    const fetch = vi.fn(async () => {
      throw new TypeError('Failed to fetch');
    });
    const api = makeAPI('localhost:6624', { fetch, WebSocket: FakeSocket });
    const lost = vi.fn();
    api.subscribeDisconnect(lost);
    await expect(api.call('/x')).rejects.toThrow('Failed to fetch');
    await expect(api.call('/x')).rejects.toThrow();
    expect(lost).toHaveBeenCalledTimes(1);
    expect(api.isDisconnected()).toBe(true);
  });
});

describe('account calls and poll', () => {
  it.each([
    [{ success: true, user: { id: 'u' } }, { id: 'u' }],
    [{ success: false, error: 'bad password' }, { error: 'bad password' }],
    [{ success: false }, { error: 'unknown error' }],
  ])('login of the reply %j gives %j', async (reply, expected) => {
    const { api, fetch } = setup({ replies: { '/1/login': { body: reply } } });
    expect(await api.login('me', 'pw')).toEqual(expected);
    expect(fetch.bodiesTo('/1/login')).toEqual([{ identifier: 'me', passwd: 'pw' }]);
  });

  it.each([
    [{ authenticated: true, user: { id: 'u' } }, { id: 'u' }],
    [{ authenticated: false }, null],
  ])('currentUser of %j gives %j', async (reply, expected) => {
    const { api, fetch } = setup({ replies: { '/1/currentUser': { body: reply } } });
    expect(await api.currentUser()).toEqual(expected);
    expect(fetch.requests[0].options.body).toBe('');
  });

  it('signup passes the reply on unchanged', async () => {
    const { api, fetch } = setup({ replies: { '/1/signup': { body: { error: 'taken' } } } });
    expect(await api.signup('me', 'me@x', 'pw')).toEqual({ error: 'taken' });
    expect(fetch.bodiesTo('/1/signup')).toEqual([{ username: 'me', email: 'me@x', passwd: 'pw' }]);
  });

  it('poll repeats the call a second apart until success', async () => {
    const fetch = makeFakeFetch({
      '/1/ready': [{ body: { error: 'not yet' } }, { body: { success: false } }, { body: { success: true, n: 3 } }],
    });
    const sleep = vi.fn(async () => {});
    const api = makeAPI('localhost', { fetch, sleep });
    expect(await api.poll('/ready', { k: 1 })).toEqual({ success: true, n: 3 });
    expect(fetch).toHaveBeenCalledTimes(3);
    expect(sleep.mock.calls).toEqual([[1000], [1000]]);
    expect(fetch.bodiesTo('/1/ready')).toEqual([{ k: 1 }, { k: 1 }, { k: 1 }]);
  });
});

describe('page start', () => {
  it('init opens the ws socket only after /1/init has answered', async () => {
    let answer;
    const { api } = setup({
      hostport: '127.0.0.1:6624',
      protocol: 'https:',
      replies: { '/1/init': () => new Promise((resolve) => (answer = resolve)) },
    });
    const started = api.init();
    await vi.waitFor(() => expect(answer).toBeDefined());
    expect(FakeSocket.instances).toHaveLength(0);
    answer({ body: { firstPrompt: [], metadata: hostMetadata } });
    expect(await started).toEqual({ firstPrompt: [], metadata: hostMetadata });
    expect(FakeSocket.instances.map((s) => s.url)).toEqual(['ws://127.0.0.1:6624/1/connect?termID=term-1&lean=1']);
    expect(console.error).not.toHaveBeenCalled();
  });

  it.each(['localhost', 'localhost:6624', '0.0.0.0:6624', '127.0.0.1'])('init from %s gives no warning', async (hostport) => {
    const { api } = setup({ hostport, replies: { '/1/init': { body: { metadata: hostMetadata } } } });
    await api.init();
    expect(console.error).not.toHaveBeenCalled();
  });

  it('init from another host warns, and a refusal opens no socket', async () => {
    const { api } = setup({
      hostport: '[::1]:6624',
      replies: { '/1/init': { status: 403, body: { error: 'attempt to init from remote address' } } },
    });
    await expect(api.init()).rejects.toBeInstanceOf(InitError);
    expect(console.error).toHaveBeenCalledWith("hey this won't work except from localhost; cf comment");
    expect(FakeSocket.instances).toHaveLength(0);
  });

  it.each([
    ['https:', 'wss://box.lan:6624/1/connect?termID=t/1&lean=1'],
    ['http:', 'ws://box.lan:6624/1/connect?termID=t/1&lean=1'],
  ])('initView on %s opens %s before asking /1/view', async (protocol, url) => {
    const view = { terminalMetadata: hostMetadata, executionHistory: [], currentPrompt: [] };
    let socketsAtView;
    const { api, fetch } = setup({
      hostport: 'box.lan:6624',
      protocol,
      replies: {
        '/1/view': () => {
          socketsAtView = FakeSocket.instances.length;
          return { body: view };
        },
      },
    });
    expect(await api.initView('t/1')).toEqual(view);
    expect(socketsAtView).toBe(1);
    expect(FakeSocket.instances[0].url).toBe(url);
    expect(fetch.bodiesTo('/1/view')).toEqual([{ termID: 't/1' }]);
  });
});

describe('message delivery', () => {
  function connected() {
    const { api, fetch } = setup();
    const socket = new FakeSocket('fake');
    api.connectWS(socket);
    const order = [];
    const record = (who) => (msg) => order.push([who, msg.type]);
    return { api, fetch, socket, order, record };
  }

  it('calls the execution subscriber, then input subscribers, then general ones in order', () => {
    const { api, socket, order, record } = connected();
    api.subscribe(record('general-1'));
    api.subscribeInput(record('input-1'));
    api.subscribeExecution('e1', record('exec-e1'));
    api.subscribeExecution('e2', record('exec-e2'));
    api.subscribe(record('general-2'));
    api.subscribeInput(record('input-2'));

    socket.receive({ type: 'cmdUpdate', execID: 'e1', all: 'hi\n', cleared: false });
    socket.receive({ type: 'cmdUpdate', execID: 'e1', all: '', cleared: false });
    socket.receive({ type: 'cmdStart', execID: 'e3', cmd: 'ls' });
    socket.receive({ type: 'inputUpdate', execID: 'e3', cmd: '' });
    socket.receive({ type: 'exitSession', execID: 'e3' });
    socket.receive({ type: 'stopSharing' });
    socket.receive('not json');

    expect(order).toEqual([
      ['exec-e1', 'cmdUpdate'],
      ['general-1', 'cmdUpdate'],
      ['general-2', 'cmdUpdate'],
      ['general-1', 'cmdUpdate'],
      ['general-2', 'cmdUpdate'],
      ['input-1', 'cmdStart'],
      ['input-2', 'cmdStart'],
      ['general-1', 'cmdStart'],
      ['general-2', 'cmdStart'],
      ['input-1', 'inputUpdate'],
      ['input-2', 'inputUpdate'],
      ['general-1', 'inputUpdate'],
      ['general-2', 'inputUpdate'],
      ['general-1', 'exitSession'],
      ['general-2', 'exitSession'],
      ['general-1', 'stopSharing'],
      ['general-2', 'stopSharing'],
    ]);
  });

  it('keeps one execution subscriber per execID and removes each kind by its handle', () => {
    const { api, socket, order, record } = connected();
    const first = api.subscribeExecution('e1', record('first'));
    const second = api.subscribeExecution('e1', record('second'));
    expect(first).toBe('e1');
    expect(second).toBe('e1');
    const general = api.subscribe(record('general'));
    const keptGeneral = api.subscribe(record('kept-general'));
    const input = api.subscribeInput(record('input'));
    api.subscribeInput(record('kept-input'));
    expect(general).toMatch(UUID_V4);
    expect(input).toMatch(UUID_V4);
    expect(new Set([general, keptGeneral, input]).size).toBe(3);

    socket.receive({ type: 'cmdUpdate', execID: 'e1', all: 'x' });
    api.unsubscribeExecution('e1');
    api.unsubscribe(general);
    api.unsubscribeInput(input);
    socket.receive({ type: 'cmdUpdate', execID: 'e1', all: 'y' });
    socket.receive({ type: 'cmdStart', execID: 'e2', cmd: 'ls' });

    expect(order).toEqual([
      ['second', 'cmdUpdate'],
      ['general', 'cmdUpdate'],
      ['kept-general', 'cmdUpdate'],
      ['kept-general', 'cmdUpdate'],
      ['kept-input', 'cmdStart'],
      ['kept-general', 'cmdStart'],
    ]);
  });

  it('reports a closed websocket as a lost daemon', () => {
    const { api, socket } = connected();
    const lost = vi.fn();
    api.subscribeDisconnect(lost);
    socket.close();
    expect(lost).toHaveBeenCalledTimes(1);
  });
});

describe('input operations', () => {
  it('updateInput posts the line without waiting', () => {
    const { api, fetch } = setup();
    const parsedCmd = { env: {}, argv: ['ls'] };
    expect(api.updateInput('t', 'e', 'ls', parsedCmd)).toBeUndefined();
    expect(fetch.bodiesTo('/1/updateInput')).toEqual([{ termID: 't', execID: 'e', cmd: 'ls', parsedCmd }]);
  });

  it('keeps one input update in flight and sends only the newest line after it', async () => {
    const pending = [];
    const fetch = makeFakeFetch({
      '/1/updateInput': () => new Promise((resolve) => pending.push(() => resolve({ body: { success: true } }))),
    });
    const api = makeAPI('localhost', { fetch });
    const parsed = (cmd) => ({ env: {}, argv: cmd.split(' ') });
    for (const cmd of ['e', 'ec', 'ech', 'echo']) api.updateInput('t', 'x', cmd, parsed(cmd));
    await vi.waitFor(() => expect(pending).toHaveLength(1));
    pending[0]();
    await vi.waitFor(() => expect(pending).toHaveLength(2));
    pending[1]();
    expect(fetch.bodiesTo('/1/updateInput').map((b) => b.cmd)).toEqual(['e', 'echo']);
    api.updateInput('t', 'x', 'echo hi', parsed('echo hi'));
    await vi.waitFor(() => expect(pending).toHaveLength(3));
    expect(fetch.bodiesTo('/1/updateInput').map((b) => b.cmd)).toEqual(['e', 'echo', 'echo hi']);
  });

  it('sends raw keys one request at a time, in the order typed', async () => {
    const pending = [];
    const fetch = makeFakeFetch({
      '/1/rawInput': () => new Promise((resolve) => pending.push(() => resolve({ body: { success: true } }))),
    });
    const api = makeAPI('localhost', { fetch });
    api.sendRawInput('t', 'e', 'a');
    api.sendRawInput('t', 'e', 'b');
    api.sendRawInput('t', 'e', '\n');
    await vi.waitFor(() => expect(pending).toHaveLength(1));
    expect(fetch.bodiesTo('/1/rawInput')).toEqual([{ termID: 't', execID: 'e', input: 'a' }]);
    pending[0]();
    await vi.waitFor(() => expect(pending).toHaveLength(2));
    pending[1]();
    await vi.waitFor(() => expect(pending).toHaveLength(3));
    pending[2]();
    expect(fetch.bodiesTo('/1/rawInput').map((b) => b.input)).toEqual(['a', 'b', '\n']);
  });

  it('goes on with the next key after a failed request', async () => {
    let calls = 0;
    const fetch = vi.fn(async (path, options) => {
      calls += 1;
      if (calls === 1) throw new TypeError('network');
      return { status: 200, text: async () => options.body };
    });
    const api = makeAPI('localhost', { fetch });
    api.sendRawInput('t', 'e', 'a');
    api.sendRawInput('t', 'e', 'b');
    await vi.waitFor(() => expect(fetch).toHaveBeenCalledTimes(2));
    expect(JSON.parse(fetch.mock.calls[1][1].body).input).toBe('b');
  });
});
