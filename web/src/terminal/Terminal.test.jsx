import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeAPI } from '../api/API.js';
import { APIContext } from '../api/APIContext.js';
import { FakeSocket, hostMetadata, makeFakeFetch, prompt } from '../testing/fakes.js';
import { PIECE_MIN } from './outputPieces.js';
import Terminal from './Terminal.jsx';

const renderCounts = new Map();
vi.mock('./Prompt.jsx', async (importOriginal) => {
  const actual = await importOriginal();
  // Counts how often each execution's prompt line is drawn.
  const Counting = (props) => {
    const key = props.segments?.[0]?.value;
    renderCounts.set(key, (renderCounts.get(key) || 0) + 1);
    return actual.default(props);
  };
  return { ...actual, default: Counting };
});

function setup({ host = true, initialHistory = [], firstInput = '', replies = {} } = {}) {
  const fetch = makeFakeFetch(replies);
  const api = makeAPI('localhost:6624', { fetch, WebSocket: FakeSocket });
  const socket = new FakeSocket('fake');
  api.connectWS(socket);
  const focusCommandLine = vi.fn();
  const scrollToBottom = vi.fn();
  render(
    <APIContext.Provider value={api}>
      <Terminal
        metadata={hostMetadata}
        host={host}
        firstPrompt={prompt('first')}
        firstInput={firstInput}
        initialHistory={initialHistory}
        focusCommandLine={focusCommandLine}
        scrollToBottom={scrollToBottom}
      />
    </APIContext.Provider>,
  );
  const send = (message) => act(() => socket.receive(message));
  return { fetch, api, send, focusCommandLine, scrollToBottom };
}

const input = () => screen.getByTestId('command-input');
const type = (text) => fireEvent.change(input(), { target: { value: text } });
const enter = () => fireEvent.keyDown(input(), { key: 'Enter' });
const started = (execID, cmd) => ({ type: 'cmdStart', execID, cmd, dir: '/', prompt: prompt(`p-${execID}`), hostname: 'h' });
const updated = (execID, all, cleared = false) => ({ type: 'cmdUpdate', execID, update: all, all, cleared });
const finished = (execID, nextExecID) => ({ type: 'cmdFinish', execID, nextExecID, prompt: prompt(`after-${execID}`), prev: {} });

beforeEach(() => {
  renderCounts.clear();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('host terminal', () => {
  it('runs a command from the line through to the next line', async () => {
    const { fetch, send, focusCommandLine } = setup();
    expect(focusCommandLine).toHaveBeenCalled();
    expect(screen.getByTestId('command-line').textContent).toContain('first');

    type('echo hi');
    expect(fetch.bodiesTo('/1/updateInput')).toEqual([
      { termID: 'term-1', execID: 'exec-1', cmd: 'echo hi', parsedCmd: { env: {}, argv: ['echo', 'hi'] } },
    ]);
    enter();
    expect(fetch.bodiesTo('/1/run')).toEqual([
      { termID: 'term-1', execID: 'exec-1', cmd: 'echo hi', parsedCmd: { env: {}, argv: ['echo', 'hi'] } },
    ]);
    expect(input().readOnly).toBe(true);
    enter();
    expect(fetch.bodiesTo('/1/run')).toHaveLength(1);

    send(started('exec-1', 'echo hi'));
    expect(screen.queryByTestId('command-line')).toBeNull();
    send(updated('exec-1', 'hi\n'));
    expect(screen.getByTestId('execution-output').textContent).toBe('hi\n');
    send(finished('exec-1', 'exec-2'));

    expect(input().value).toBe('');
    expect(input().readOnly).toBe(false);
    expect(screen.getByTestId('command-line').textContent).toContain('after-exec-1');
    type('ls');
    await vi.waitFor(() => expect(fetch.bodiesTo('/1/updateInput').at(-1).execID).toBe('exec-2'));
  });

  it('gives the line back with the error when the daemon refuses the run', async () => {
    const { fetch } = setup({ replies: { '/1/run': { status: 400, body: { error: 'invalid execID' } } } });
    type('make');
    enter();
    expect(await screen.findByTestId('run-error')).toHaveProperty('textContent', 'invalid execID');
    expect(input().value).toBe('make');
    expect(input().readOnly).toBe(false);
    enter();
    expect(fetch.bodiesTo('/1/run')).toHaveLength(2);
  });

  it('does not submit a line with an unterminated quote', () => {
    const { fetch } = setup();
    type('echo "oops');
    enter();
    expect(screen.getByTestId('parse-error').textContent).toBe('unterminated quote');
    expect(fetch.bodiesTo('/1/run')).toEqual([]);
  });

  it('sends keys to the running program until it finishes', async () => {
    const { fetch, send } = setup();
    send(started('exec-1', 'cat'));
    for (const k of ['h', 'Enter', 'Backspace', 'ArrowUp']) fireEvent.keyDown(window, { key: k });
    fireEvent.keyDown(window, { key: 'c', ctrlKey: true });
    fireEvent.keyDown(window, { key: 'x', ctrlKey: true });
    await vi.waitFor(() => expect(fetch.bodiesTo('/1/rawInput')).toHaveLength(4));
    expect(fetch.bodiesTo('/1/rawInput')).toEqual(
      ['h', '\n', '\b', '\x03'].map((i) => ({ termID: 'term-1', execID: 'exec-1', input: i })),
    );
    expect(console.log).toHaveBeenCalledWith('unrecognized key', 'ArrowUp');
    send(finished('exec-1', 'exec-2'));
    fireEvent.keyDown(window, { key: 'z' });
    await new Promise((r) => setTimeout(r, 10));
    expect(fetch.bodiesTo('/1/rawInput')).toHaveLength(4);
  });

  it('after exit shows "exited." and no command line', () => {
    const { send } = setup();
    send(started('exec-1', 'exit'));
    send({ execID: 'exec-1', type: 'exitSession' });
    expect(screen.getByTestId('exited').textContent).toBe('exited.');
    expect(screen.queryByTestId('command-line')).toBeNull();
    expect(screen.getAllByTestId('execution')).toHaveLength(1);
    expect(screen.queryByTestId('execution-output')).toBeNull();
  });

  it('ignores stopSharing', () => {
    const { send } = setup();
    send({ type: 'stopSharing' });
    expect(screen.getByTestId('command-line')).toBeTruthy();
  });

  it('browses the commands run on this page', () => {
    const { send } = setup();
    type('one');
    enter();
    send(started('exec-1', 'one'));
    send(finished('exec-1', 'exec-2'));
    fireEvent.keyDown(input(), { key: 'ArrowUp' });
    expect(input().value).toBe('one');
    fireEvent.keyDown(input(), { key: 'ArrowDown' });
    expect(input().value).toBe('');
  });
});

describe('executions', () => {
  it('redraws only the execution whose output changed', () => {
    const history = ['a', 'b', 'c'].map((id) => ({
      execID: id,
      cmd: `cmd ${id}`,
      finished: id !== 'c',
      exitCode: 0,
      output: `${id}\n`,
      prompt: prompt(`p-${id}`),
    }));
    const { send } = setup({ host: false, initialHistory: history });
    const before = new Map(renderCounts);
    send(updated('c', 'c\nmore\n'));
    send(updated('c', 'c\nmore\nand more\n'));
    send(finished('c', 'd'));
    send(started('d', 'next'));
    expect(renderCounts.get('p-a')).toBe(before.get('p-a'));
    expect(renderCounts.get('p-b')).toBe(before.get('p-b'));
    expect(screen.getAllByTestId('execution-output').map((o) => o.textContent)).toEqual([
      'a\n',
      'b\n',
      'c\nmore\nand more\n',
    ]);
    expect(renderCounts.get('p-d')).toBeGreaterThan(0);
  });

  it('keeps output that arrives before the new execution is drawn', () => {
    const { api } = setup();
    act(() => {
      api.websocket.receive(started('exec-1', 'echo hi'));
      api.websocket.receive(updated('exec-1', 'hi\n'));
      api.websocket.receive(finished('exec-1', 'exec-2'));
    });
    expect(screen.getByTestId('execution-output').textContent).toBe('hi\n');
  });

  it('shows large output as one block of a few pieces cut at line breaks', () => {
    const { send } = setup();
    send(started('exec-1', 'seq 1 200000'));
    const all = Array.from({ length: 200000 }, (_, i) => `${i + 1}\n`).join('');
    send(updated('exec-1', all));
    const output = screen.getByTestId('execution-output');
    expect(output.tagName).toBe('PRE');
    const pieces = [...output.childNodes];
    expect(pieces.length).toBeGreaterThan(1);
    expect(pieces.length).toBeLessThanOrEqual(Math.ceil(all.length / PIECE_MIN));
    for (const piece of pieces) {
      expect(piece.tagName).toBe('SPAN');
      expect(piece.childNodes).toHaveLength(1);
      expect(piece.textContent.endsWith('\n')).toBe(true);
    }
    expect(output.textContent).toBe(all);
  });

  it('redraws only the tail of an output that grows', () => {
    const { send } = setup();
    send(started('exec-1', 'seq 1 200000'));
    const all = Array.from({ length: 200000 }, (_, i) => `${i + 1}\n`).join('');
    send(updated('exec-1', all.slice(0, 500000)));
    const output = screen.getByTestId('execution-output');
    const before = [...output.childNodes];
    expect(before.length).toBeGreaterThan(2);
    const observer = new MutationObserver(() => {});
    observer.observe(output, { childList: true, characterData: true, subtree: true });
    send(updated('exec-1', all));
    const touched = observer.takeRecords().map((r) => (r.target === output ? output : r.target.parentNode));
    observer.disconnect();
    const after = [...output.childNodes];
    expect(after.slice(0, before.length - 1)).toEqual(before.slice(0, -1));
    expect(touched.length).toBeGreaterThan(0);
    for (const node of touched) expect(node === output || !before.slice(0, -1).includes(node)).toBe(true);
    expect(output.textContent).toBe(all);

    send(updated('exec-1', 'cleared\n', true));
    expect(output.textContent).toBe('cleared\n');
  });

  it('scrolls to the bottom when shown and on each output change', () => {
    const { send, scrollToBottom } = setup();
    send(started('exec-1', 'ls'));
    const afterStart = scrollToBottom.mock.calls.length;
    expect(afterStart).toBeGreaterThan(0);
    send(updated('exec-1', 'x\n'));
    expect(scrollToBottom.mock.calls.length).toBe(afterStart + 1);
  });

  it('a clear hides earlier executions and the clearing prompt line, keeping its output', () => {
    const { send } = setup();
    send(started('a', 'ls'));
    send(updated('a', 'old\n'));
    send(finished('a', 'b'));
    send(started('b', 'clear'));
    send(updated('b', 'after clear\n', true));
    send(finished('b', 'c'));
    const [a, b] = screen.getAllByTestId('execution');
    expect(a.textContent).toBe('');
    expect(b.querySelector('[data-testid="execution-prompt"]')).toBeNull();
    expect(b.textContent).toBe('after clear\n');
  });

  it('shows only the prompt line for an output of a single line break', () => {
    setup({ host: false, initialHistory: [{ execID: 'a', cmd: 'true', finished: true, exitCode: 0, output: '\n', prompt: [] }] });
    expect(screen.getByTestId('execution-prompt').textContent).toContain('true');
    expect(screen.queryByTestId('execution-output')).toBeNull();
  });
});

describe('watcher terminal', () => {
  it('mirrors the host line read-only and posts nothing', () => {
    const { fetch, send } = setup({ host: false, firstInput: 'git st' });
    expect(input().value).toBe('git st');
    expect(input().readOnly).toBe(true);
    send({
      type: 'inputUpdate',
      termID: 'term-1',
      execID: 'exec-1',
      cmd: 'git sta',
      parsedCmd: { env: {}, argv: ['git', 'sta'] },
      historyCompletions: [{ command: 'git status', lastUsed: '' }],
      labelCompletions: [{ command: 'git stash', label: 'park' }],
      pathCompletions: [],
    });
    expect(input().value).toBe('git sta');
    const rows = screen.getAllByTestId('completion-row');
    expect(rows.map((r) => r.textContent)).toEqual(['parkgit stash', 'git status']);
    expect(rows[0].getAttribute('aria-selected')).toBe('true');
    for (const k of ['Enter', 'Tab', 'ArrowUp', 'ArrowDown']) fireEvent.keyDown(input(), { key: k });
    expect(input().value).toBe('git sta');
    expect(fetch).not.toHaveBeenCalled();
    expect(screen.queryByTestId('palette')).toBeNull();
  });

  it('joins a running command, follows it, then starts the next line empty', () => {
    const running = { execID: 'exec-0', cmd: 'sleep 5', finished: false, exitCode: 0, output: 'so far\n', prompt: [] };
    const { send } = setup({ host: false, initialHistory: [running], firstInput: 'typed' });
    expect(screen.getByTestId('execution-output').textContent).toBe('so far\n');
    send(updated('exec-0', 'so far\nmore\n'));
    expect(screen.getByTestId('execution-output').textContent).toBe('so far\nmore\n');
    send(finished('exec-0', 'exec-2'));
    expect(input().value).toBe('');
  });

  it('is replaced by a notice when sharing stops', () => {
    const { send } = setup({ host: false });
    send({ type: 'stopSharing' });
    expect(screen.getByTestId('stopped-sharing').textContent).toBe('this terminal is no longer being shared.');
    expect(screen.queryByTestId('terminal')).toBeNull();
  });
});
