import { beforeEach, describe, expect, it, vi } from 'vitest';
import { startPage } from './startPage.js';
import { hostMetadata, prompt } from './testing/fakes.js';

const fakeAPI = (overrides = {}) => ({
  init: vi.fn(async () => ({ firstPrompt: prompt('first'), metadata: hostMetadata })),
  initView: vi.fn(async () => ({
    terminalMetadata: hostMetadata,
    executionHistory: [{ execID: 'e', cmd: 'ls' }],
    currentPrompt: prompt('current'),
    currentInput: 'git st',
  })),
  ...overrides,
});

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

describe('startPage', () => {
  it('starts a host at exactly /va/', async () => {
    const api = fakeAPI();
    expect(await startPage(api, '/va/')).toEqual({
      host: true,
      metadata: hostMetadata,
      firstPrompt: prompt('first'),
      firstInput: '',
      initialHistory: [],
    });
    expect(api.initView).not.toHaveBeenCalled();
    expect(console.log).toHaveBeenCalledWith('[host] setting metadata:', hostMetadata);
  });

  it('starts a watcher for a /view/ path', async () => {
    const api = fakeAPI();
    expect(await startPage(api, '/view/abc/')).toEqual({
      host: false,
      metadata: hostMetadata,
      firstPrompt: prompt('current'),
      firstInput: 'git st',
      initialHistory: [{ execID: 'e', cmd: 'ls' }],
    });
    expect(api.initView).toHaveBeenCalledWith('abc');
    expect(api.init).not.toHaveBeenCalled();
  });

  it('takes an empty first input when the reply has none', async () => {
    const api = fakeAPI({ initView: async () => ({ terminalMetadata: hostMetadata, executionHistory: [], currentPrompt: [] }) });
    expect((await startPage(api, '/view/abc')).firstInput).toBe('');
  });

  it.each(['/va', '/va/index.html', '/view/', '/view/a/b/c', '/'])('has no terminal at %s', async (path) => {
    const api = fakeAPI();
    expect(await startPage(api, path)).toBeNull();
    expect(api.init).not.toHaveBeenCalled();
    expect(api.initView).not.toHaveBeenCalled();
  });

  it('has no terminal for an id the daemon does not know', async () => {
    const api = fakeAPI({ initView: async () => ({ error: 'invalid termID provided' }) });
    expect(await startPage(api, '/view/nope')).toBeNull();
  });
});

describe('startPage for the host of a tab that had a terminal', () => {
  const view = {
    terminalMetadata: hostMetadata,
    executionHistory: [
      { execID: 'c', cmd: 'cd /tmp', finished: false, running: false },
      { execID: 'e', cmd: 'sleep 30', finished: false, running: true },
    ],
    currentPrompt: prompt('current'),
    currentInput: 'half typed',
  };
  const tab = (termID) => ({ reusable: vi.fn(() => termID), hold: vi.fn(), forget: vi.fn() });

  it('joins that terminal again with its executions, prompt and line', async () => {
    const api = fakeAPI({ rejoin: vi.fn(async () => view) });
    const kept = tab('term-1');
    expect(await startPage(api, '/va/', kept)).toEqual({
      host: true,
      metadata: hostMetadata,
      firstPrompt: prompt('current'),
      firstInput: 'half typed',
      // A builtin is over though the daemon never marks it finished; the running program is not.
      initialHistory: [{ ...view.executionHistory[0], finished: true }, view.executionHistory[1]],
    });
    expect(api.rejoin).toHaveBeenCalledWith('term-1');
    expect(api.init).not.toHaveBeenCalled();
    expect(kept.hold).toHaveBeenCalledWith('term-1');
  });

  it.each([
    ['the daemon no longer knows it', async () => null],
    ['the daemon cannot be reached', async () => { throw new TypeError('Failed to fetch'); }],
  ])('starts a new terminal when %s', async (_, rejoin) => {
    const api = fakeAPI({ rejoin: vi.fn(rejoin) });
    const kept = tab('gone');
    const page = await startPage(api, '/va/', kept);
    expect(page.firstPrompt).toEqual(prompt('first'));
    expect(api.init).toHaveBeenCalled();
    expect(kept.forget).toHaveBeenCalled();
    expect(kept.hold).toHaveBeenCalledWith(hostMetadata.termID);
  });

  it('starts a new terminal in a tab that has none', async () => {
    const api = fakeAPI({ rejoin: vi.fn() });
    await startPage(api, '/va/', tab(null));
    expect(api.rejoin).not.toHaveBeenCalled();
    expect(api.init).toHaveBeenCalled();
  });
});
