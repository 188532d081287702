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
