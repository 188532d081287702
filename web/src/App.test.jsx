import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { makeAPI } from './api/API.js';
import { APIContext } from './api/APIContext.js';
import App from './App.jsx';
import { FakeSocket, hostMetadata, makeFakeFetch, prompt } from './testing/fakes.js';

function renderApp(pathname, fetch) {
  const api = makeAPI('localhost:6624', { fetch, WebSocket: FakeSocket, protocol: () => 'http:' });
  render(
    <APIContext.Provider value={api}>
      <App pathname={pathname} />
    </APIContext.Provider>,
  );
  return api;
}

beforeEach(() => {
  FakeSocket.instances = [];
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

it('a host page shows the first prompt and a focused, empty command line', async () => {
  const fetch = makeFakeFetch({ '/1/init': { body: { firstPrompt: prompt('~'), metadata: hostMetadata } } });
  renderApp('/va/', fetch);
  expect(screen.getByTestId('initializing').textContent).toBe('initializing...');
  const input = await screen.findByTestId('command-input');
  expect(input.value).toBe('');
  expect(document.activeElement).toBe(input);
  expect(screen.getByTestId('command-line').textContent).toContain('~');
  expect(screen.getByTestId('toolbar')).toBeTruthy();
  expect(document.getElementById('app')).toBeTruthy();
});

it('stays at "initializing..." when /1/init is refused', async () => {
  const fetch = makeFakeFetch({ '/1/init': { status: 403, body: { error: 'attempt to init from remote address' } } });
  renderApp('/va/', fetch);
  await vi.waitFor(() => expect(fetch).toHaveBeenCalled());
  await act(async () => {});
  expect(screen.getByTestId('initializing')).toBeTruthy();
  expect(FakeSocket.instances).toHaveLength(0);
});

it('a watcher page has no toolbar', async () => {
  const fetch = makeFakeFetch({
    '/1/view': { body: { terminalMetadata: hostMetadata, executionHistory: [], currentPrompt: [] } },
  });
  renderApp('/view/term-1', fetch);
  expect((await screen.findByTestId('command-input')).readOnly).toBe(true);
  expect(screen.queryByTestId('toolbar')).toBeNull();
});

it('tells the user when the daemon cannot be reached', async () => {
  const fetch = vi.fn(async () => {
    throw new TypeError('Failed to fetch');
  });
  renderApp('/va/', fetch);
  expect((await screen.findByTestId('disconnected')).textContent).toBe('disconnected from murveld');
  expect(screen.getByTestId('initializing')).toBeTruthy();
});

it('tells the user when the websocket closes', async () => {
  const fetch = makeFakeFetch({ '/1/init': { body: { firstPrompt: [], metadata: hostMetadata } } });
  renderApp('/va/', fetch);
  await screen.findByTestId('command-input');
  expect(screen.queryByTestId('disconnected')).toBeNull();
  act(() => FakeSocket.instances[0].close());
  expect(screen.getByTestId('disconnected')).toBeTruthy();
  expect(screen.getByTestId('command-input')).toBeTruthy();
});

it('after the websocket drops, retries until the daemon answers and rejoins the terminal with its output', async () => {
  const down = { calls: 0 };
  const view = {
    terminalMetadata: { ...hostMetadata, nextExecID: 'exec-2' },
    executionHistory: [{ execID: 'exec-1', cmd: 'ls', finished: true, exitCode: 0, output: 'a\n', raw: 'a\r\n', rawEnd: 3, prompt: [] }],
    currentPrompt: prompt('back'),
    currentInput: '',
  };
  const fetch = makeFakeFetch({
    '/1/init': { body: { firstPrompt: [], metadata: hostMetadata } },
    // The first ping finds the daemon still away.
    '/ping': () => (down.calls++ === 0 ? { status: 503, body: '' } : { body: 'pong' }),
    '/1/view': { body: view },
  });
  const api = renderApp('/va/', fetch);
  await screen.findByTestId('command-input');
  act(() => FakeSocket.instances[0].close());
  expect(screen.getByTestId('disconnected').textContent).toContain('keys typed now are not sent');
  expect(api.sendRawInput('term-1', 'exec-1', 'x')).toBe(false);
  await vi.waitFor(() => expect(screen.queryByTestId('disconnected')).toBeNull(), { timeout: 5000 });
  expect(down.calls).toBe(2);
  expect(FakeSocket.instances).toHaveLength(2);
  expect(FakeSocket.instances[1].url).toBe('ws://localhost:6624/1/connect?termID=term-1&lean=1');
  await vi.waitFor(() => expect(screen.getByTestId('execution-output').textContent).toBe('a\n'));
  expect(screen.getByTestId('command-line').textContent).toContain('back');
});

it('offers a new terminal when the daemon no longer has this one', async () => {
  const fetch = makeFakeFetch({
    '/1/init': { body: { firstPrompt: [], metadata: hostMetadata } },
    '/ping': { body: 'pong' },
    '/1/view': { status: 400, body: { error: 'invalid termID provided' } },
  });
  renderApp('/va/', fetch);
  await screen.findByTestId('command-input');
  act(() => FakeSocket.instances[0].close());
  await vi.waitFor(() => expect(screen.getByTestId('disconnected').textContent).toContain('open a new terminal'), { timeout: 5000 });
  expect(screen.getByRole('link').getAttribute('href')).toBe('/va/');
});

it('a watcher whose share ended keeps its notice when the socket closes, without reconnecting', async () => {
  const fetch = makeFakeFetch({
    '/1/view': { body: { terminalMetadata: hostMetadata, executionHistory: [], currentPrompt: [] } },
    '/ping': { body: 'pong' },
  });
  renderApp('/view/term-1', fetch);
  await screen.findByTestId('command-input');
  act(() => FakeSocket.instances[0].receive({ type: 'stopSharing' }));
  act(() => FakeSocket.instances[0].close());
  expect(screen.getByTestId('stopped-sharing').textContent).toContain('this terminal is no longer being shared.');
  expect(screen.queryByTestId('disconnected')).toBeNull();
  await new Promise((resolve) => setTimeout(resolve, 700));
  expect(fetch.mock.calls.filter(([url]) => String(url).includes('/ping'))).toHaveLength(0);
});
