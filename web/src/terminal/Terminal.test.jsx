import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeAPI } from '../api/API.js';
import { APIContext } from '../api/APIContext.js';
import { FakeSocket, hostMetadata, makeFakeFetch, prompt } from '../testing/fakes.js';
import { PIECE_MIN } from './screen.js';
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
// An update carries the program's new bytes (as a pty writes them, with CR LF) from its raw offset.
const updated = (execID, text, rawStart, cleared = false) => ({
  type: 'cmdUpdate',
  execID,
  update: text.replaceAll('\n', '\r\n'),
  all: text,
  cleared,
  rawStart,
});
const outputText = () => screen.getByTestId('execution-output').textContent;
const shows = (text, timeout = 1000) => vi.waitFor(() => expect(outputText()).toBe(text), { timeout });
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
    await shows('hi\n');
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
    for (const k of ['h', 'Enter', 'Backspace', 'ArrowUp']) fireEvent.keyDown(document.body, { key: k });
    fireEvent.keyDown(document.body, { key: 'c', ctrlKey: true });
    fireEvent.keyDown(document.body, { key: 'x', ctrlKey: true });
    // Text typed into the program's own input, composed or not, and a paste.
    const programInput = screen.getByTestId('program-input');
    fireEvent.input(programInput, { target: { value: 'é日🙂' } });
    // A composition sends its text once, when it ends.
    fireEvent.compositionStart(programInput);
    fireEvent.input(programInput, { target: { value: 'か' }, isComposing: true });
    fireEvent.compositionEnd(programInput, { target: { value: '漢' } });
    fireEvent.paste(programInput, { clipboardData: { getData: () => 'one\ntwo' } });
    // Keys typed into another field stay there.
    const other = document.createElement('input');
    document.body.appendChild(other);
    fireEvent.keyDown(other, { key: 'q' });
    other.remove();
    const sent = ['h', '\r', '\b', '\x1b[A', '\x03', '\x18', 'é日🙂', '漢', 'one\rtwo'];
    await vi.waitFor(() => expect(fetch.bodiesTo('/1/rawInput')).toHaveLength(sent.length));
    expect(fetch.bodiesTo('/1/rawInput')).toEqual(sent.map((i) => ({ termID: 'term-1', execID: 'exec-1', input: i })));
    send(finished('exec-1', 'exec-2'));
    fireEvent.keyDown(document.body, { key: 'z' });
    await new Promise((r) => setTimeout(r, 10));
    expect(fetch.bodiesTo('/1/rawInput')).toHaveLength(sent.length);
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
  it('redraws only the execution whose output changed', async () => {
    const history = ['a', 'b', 'c'].map((id) => ({
      execID: id,
      cmd: `cmd ${id}`,
      finished: id !== 'c',
      exitCode: 0,
      output: `${id}\n`,
      raw: `${id}\r\n`,
      rawEnd: 3,
      prompt: prompt(`p-${id}`),
    }));
    const { send } = setup({ host: false, initialHistory: history });
    await vi.waitFor(() => expect(screen.getAllByTestId('execution-output')).toHaveLength(3));
    const before = new Map(renderCounts);
    send(updated('c', 'more\n', 3));
    send(updated('c', 'and more\n', 9));
    send(finished('c', 'd'));
    send(started('d', 'next'));
    await vi.waitFor(() =>
      expect(screen.getAllByTestId('execution-output').map((o) => o.textContent)).toEqual(['a\n', 'b\n', 'c\nmore\nand more\n']),
    );
    expect(renderCounts.get('p-a')).toBe(before.get('p-a'));
    expect(renderCounts.get('p-b')).toBe(before.get('p-b'));
    expect(renderCounts.get('p-d')).toBeGreaterThan(0);
  });

  it('keeps output that arrives before the new execution is drawn', async () => {
    const { api } = setup();
    act(() => {
      api.websocket.receive(started('exec-1', 'echo hi'));
      api.websocket.receive(updated('exec-1', 'hi\n', 0));
      api.websocket.receive(finished('exec-1', 'exec-2'));
    });
    await shows('hi\n');
  });

  it('shows colours, and a progress line drawn over itself as one line', async () => {
    const { send } = setup();
    send(started('exec-1', 'build'));
    send({ type: 'cmdUpdate', execID: 'exec-1', update: '\x1b[31mred\x1b[0m\r\n10%\r50%\r100%\r\n', all: '', cleared: false, rawStart: 0 });
    await shows('red\n100%\n');
    expect(screen.getByTestId('execution-output').innerHTML).toContain('<span class="f1">red</span>');
  });

  it('shows large output as one block of a few pieces cut at line breaks', { timeout: 60000 }, async () => {
    const { send } = setup();
    send(started('exec-1', 'seq 1 200000'));
    const all = Array.from({ length: 50000 }, (_, i) => `${i + 1}\n`).join('');
    send(updated('exec-1', all, 0));
    send(finished('exec-1', 'exec-2'));
    await shows(all, 30000);
    const pieces = [...screen.getByTestId('execution-output').childNodes];
    expect(pieces.length).toBeGreaterThan(1);
    expect(pieces.length).toBeLessThanOrEqual(Math.ceil(all.length / PIECE_MIN));
    for (const piece of pieces) {
      expect(piece.tagName).toBe('SPAN');
      expect(piece.textContent.endsWith('\n')).toBe(true);
    }
  });

  it('redraws only the tail of an output that grows', { timeout: 60000 }, async () => {
    const { send } = setup();
    send(started('exec-1', 'seq 1 200000'));
    const all = Array.from({ length: 50000 }, (_, i) => `${i + 1}\n`).join('');
    send(updated('exec-1', all.slice(0, 150000), 0));
    await vi.waitFor(() => expect(outputText().length).toBeGreaterThan(140000), { timeout: 30000 });
    const output = screen.getByTestId('execution-output');
    const before = [...output.childNodes];
    expect(before.length).toBeGreaterThan(2);
    const observer = new MutationObserver(() => {});
    observer.observe(output, { childList: true, characterData: true, subtree: true });
    send(updated('exec-1', all.slice(150000), updated('', all.slice(0, 150000)).update.length));
    await shows(all, 30000);
    const touched = observer.takeRecords().map((r) => (r.target === output ? output : r.target.parentNode));
    observer.disconnect();
    const after = [...output.childNodes];
    expect(after.slice(0, before.length - 2)).toEqual(before.slice(0, -2));
    for (const node of touched) expect(node === output || !before.slice(0, -2).includes(node)).toBe(true);
    send({ ...updated('exec-1', '', updated('', all).update.length, true), update: '\x1b[H\x1b[2Jcleared\r\n' });
    await shows('cleared\n');
  });

  it('scrolls to the bottom when shown and on each output change', async () => {
    const { send, scrollToBottom } = setup();
    send(started('exec-1', 'ls'));
    const afterStart = scrollToBottom.mock.calls.length;
    expect(afterStart).toBeGreaterThan(0);
    send(updated('exec-1', 'x\n', 0));
    await vi.waitFor(() => expect(scrollToBottom.mock.calls.length).toBe(afterStart + 1));
  });

  it('a clear hides earlier executions and the clearing prompt line, keeping its output', async () => {
    const { send } = setup();
    send(started('a', 'ls'));
    send(updated('a', 'old\n', 0));
    send(finished('a', 'b'));
    send(started('b', 'clear'));
    send(updated('b', 'after clear\n', 0, true));
    send(finished('b', 'c'));
    const [a, b] = screen.getAllByTestId('execution');
    await vi.waitFor(() => expect(b.textContent).toBe('after clear\n'));
    expect(a.textContent).toBe('');
    expect(b.querySelector('[data-testid="execution-prompt"]')).toBeNull();
  });

  it('shows only the prompt line for an output of a single line break', () => {
    setup({ host: false, initialHistory: [{ execID: 'a', cmd: 'true', finished: true, exitCode: 0, output: '\n', prompt: [] }] });
    expect(screen.getByTestId('execution-prompt').textContent).toContain('true');
    expect(screen.queryByTestId('execution-output')).toBeNull();
  });

  it('shows the exit status of a program that failed', () => {
    const { send } = setup();
    send(started('exec-1', 'false'));
    send({ ...finished('exec-1', 'exec-2'), exitCode: 256 });
    send(started('exec-2', 'true'));
    send(finished('exec-2', 'exec-3'));
    expect(screen.getAllByTestId('exit-status').map((e) => e.textContent)).toEqual(['exit status 1']);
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

  it('joins a running command, follows it, then starts the next line empty', async () => {
    const running = { execID: 'exec-0', cmd: 'sleep 5', finished: false, exitCode: 0, output: 'so far\n', raw: 'so far\r\n', rawEnd: 8, prompt: [] };
    const { send } = setup({ host: false, initialHistory: [running], firstInput: 'typed' });
    await shows('so far\n');
    // The first update overlaps what the view reply held.
    send(updated('exec-0', 'far\nmore\n', 3));
    await shows('so far\nmore\n');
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
