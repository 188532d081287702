import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeAPI } from '../api/API.js';
import { APIContext } from '../api/APIContext.js';
import { FakeSocket, hostMetadata, makeFakeFetch } from '../testing/fakes.js';
import InputEditor from './InputEditor.jsx';
import Palette from './Palette.jsx';

function withAPI(element) {
  const fetch = makeFakeFetch();
  const api = makeAPI('localhost:6624', { fetch, WebSocket: FakeSocket });
  const socket = new FakeSocket('fake');
  api.connectWS(socket);
  render(<APIContext.Provider value={api}>{element}</APIContext.Provider>);
  return { fetch, send: (m) => act(() => socket.receive(m)) };
}

const completions = {
  type: 'inputUpdate',
  termID: 'term-1',
  execID: 'exec-1',
  cmd: 'gi',
  parsedCmd: { env: {}, argv: ['gi'] },
  historyCompletions: [{ command: 'git status' }, { command: 'git log' }],
  labelCompletions: [],
  pathCompletions: [],
};

let innerHeight;
beforeEach(() => {
  innerHeight = window.innerHeight;
});

afterEach(() => {
  cleanup();
  window.innerHeight = innerHeight;
});

describe('InputEditor', () => {
  const editor = (startCommand = vi.fn()) =>
    withAPI(
      <InputEditor
        metadata={hostMetadata}
        nextExecID="exec-1"
        firstInput=""
        history={[]}
        readOnly={false}
        startCommand={startCommand}
      />,
    );
  const input = () => screen.getByTestId('command-input');

  it('is a plain text area for typing commands', () => {
    editor();
    expect(input().id).toBe('command-input');
    expect(input().getAttribute('autocomplete')).toBe('off');
    expect(input().getAttribute('spellcheck')).toBe('false');
    fireEvent.change(input(), { target: { value: 'line one\nline two' } });
    expect(document.getElementById('size-tester').textContent).toBe('line one\nline two');
  });

  it('a line given back after a reload keeps its text with the caret at its end', () => {
    withAPI(
      <InputEditor metadata={hostMetadata} nextExecID="exec-1" firstInput="echo half" history={[]} readOnly={false} startCommand={vi.fn()} />,
    );
    expect(input().value).toBe('echo half');
    expect([input().selectionStart, input().selectionEnd]).toEqual([9, 9]);
  });

  it('takes the list from the broadcast; the mouse selects and Tab applies', async () => {
    const { fetch, send } = editor();
    fireEvent.change(input(), { target: { value: 'gi' } });
    expect(screen.queryByTestId('completions')).toBeNull();
    send(completions);
    const rows = screen.getAllByTestId('completion-row');
    fireEvent.mouseEnter(rows[1]);
    expect(screen.getAllByTestId('completion-row')[1].getAttribute('aria-selected')).toBe('true');
    fireEvent.keyDown(input(), { key: 'Tab' });
    expect(input().value).toBe('git log');
    await vi.waitFor(() => expect(fetch.bodiesTo('/1/updateInput').map((b) => b.cmd)).toEqual(['gi', 'git log']));
  });

  it('leaves out updates of a line already submitted (another execID)', () => {
    const { send } = editor();
    send({ ...completions, execID: 'exec-0' });
    expect(screen.queryByTestId('completions')).toBeNull();
    send(completions);
    expect(screen.getAllByTestId('completion-row')).toHaveLength(2);
  });

  it('shows no list in a window under 153 px, yet Tab still applies the selection', () => {
    window.innerHeight = 152;
    const { send } = editor();
    send(completions);
    expect(screen.queryByTestId('completions')).toBeNull();
    fireEvent.keyDown(input(), { key: 'Tab' });
    expect(input().value).toBe('git status');
  });

  it('submits the line and its parse on Enter', () => {
    const startCommand = vi.fn();
    editor(startCommand);
    fireEvent.change(input(), { target: { value: 'A=1 make all' } });
    fireEvent.keyDown(input(), { key: 'Enter', shiftKey: true });
    expect(startCommand).toHaveBeenCalledWith('A=1 make all', { env: { A: '1' }, argv: ['make', 'all'] });
  });
});

describe('Palette', () => {
  it('saves a label for its command, also an empty one, without reaching the page', async () => {
    const pageClick = vi.fn();
    const { fetch } = withAPI(
      <div onClick={pageClick}>
        <Palette command="make deploy" />
      </div>,
    );
    fireEvent.click(screen.getByTestId('palette-add'));
    expect(screen.getByTestId('palette').textContent).toContain('label:');
    const field = screen.getByTestId('palette-input');
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: 'ship' } });
    expect(field.style.width).toBe('7em');
    fireEvent.click(screen.getByTestId('palette-save'));
    expect(screen.getByTestId('palette-add').textContent).toBe('add label');

    fireEvent.click(screen.getByTestId('palette-add'));
    expect(screen.getByTestId('palette-input').value).toBe('');
    fireEvent.click(screen.getByTestId('palette-save'));

    expect(fetch.bodiesTo('/1/saveLabel')).toEqual([
      { command: 'make deploy', label: 'ship' },
      { command: 'make deploy', label: '' },
    ]);
    expect(pageClick).not.toHaveBeenCalled();
  });
});
