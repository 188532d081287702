import { describe, expect, it } from 'vitest';
import { Mode, Visibility, initTerminal, terminalReducer } from './terminalReducer.js';
import { hostMetadata, prompt } from '../testing/fakes.js';

const msg = (message) => ({ type: 'message', message });
const start = (execID, cmd = 'ls') => msg({ type: 'cmdStart', execID, cmd, prompt: prompt('p'), dir: '/', hostname: 'h' });
const finish = (execID, nextExecID) => msg({ type: 'cmdFinish', execID, nextExecID, prompt: prompt(nextExecID), prev: {} });
const update = (execID, cleared) => msg({ type: 'cmdUpdate', execID, update: 'x', all: 'x', cleared });

const terminal = (host, initialHistory = []) =>
  initTerminal({ metadata: hostMetadata, firstPrompt: prompt('first'), initialHistory, host });

const run = (state, actions) => actions.reduce(terminalReducer, state);

describe('terminal modes', () => {
  it('starts ready with the first prompt and the metadata next execID', () => {
    const state = terminal(true);
    expect(state).toMatchObject({ mode: Mode.ready, nextExecID: 'exec-1', prompt: prompt('first'), history: [] });
  });

  it.each([
    ['a host joining its terminal during a run', true, [{ finished: true }, { finished: false, running: true }], Mode.running],
    ['a host joining after the last run ended', true, [{ finished: false, running: true }, { finished: true, running: false }], Mode.ready],
    ['a host joining after a builtin', true, [{ finished: true, running: false }], Mode.ready],
    ['a host joining a daemon that does not say what runs', true, [{ finished: false }], Mode.ready],
    ['a watcher joining during a run', false, [{ finished: false, running: true }], Mode.ready],
  ])('starts: %s', (_, host, items, mode) => {
    const history = items.map((item, i) => ({ execID: `e${i}`, cmd: 'x', output: '', prompt: [], ...item }));
    expect(terminal(host, history).mode).toBe(mode);
  });

  it.each([
    ['host submits', true, Mode.ready, [{ type: 'submit' }], Mode.awaitStart],
    ['a second submit while awaiting', true, Mode.awaitStart, [{ type: 'submit' }], Mode.awaitStart],
    ['cmdStart from awaitStart', true, Mode.awaitStart, [start('e1')], Mode.running],
    ['cmdStart while ready (watcher)', false, Mode.ready, [start('e1')], Mode.running],
    ['cmdFinish', true, Mode.running, [finish('e1', 'e2')], Mode.ready],
    ['cmdFinish after exit', true, Mode.exited, [finish('e1', 'e2')], Mode.ready],
    ['exitSession while running', true, Mode.running, [msg({ type: 'exitSession', execID: 'e1' })], Mode.exited],
    ['stopSharing on a watcher', false, Mode.running, [msg({ type: 'stopSharing' })], Mode.stoppedSharing],
    ['stopSharing on the host', true, Mode.ready, [msg({ type: 'stopSharing' })], Mode.ready],
    ['a stopped watcher follows cmdStart', false, Mode.stoppedSharing, [start('e1')], Mode.running],
    ['a refused run', true, Mode.awaitStart, [{ type: 'runRefused', error: 'invalid execID' }], Mode.ready],
    ['a late refusal after the start', true, Mode.running, [{ type: 'runRefused', error: 'x' }], Mode.running],
    ['an unknown message', true, Mode.running, [msg({ type: 'viewerList', viewers: [] })], Mode.running],
  ])('%s', (_, host, from, actions, to) => {
    const state = run({ ...terminal(host), mode: from }, actions);
    expect(state.mode).toBe(to);
  });
});

describe('executions', () => {
  it('appends on cmdStart and takes prompt and next execID from cmdFinish', () => {
    const state = run(terminal(true), [{ type: 'submit' }, start('exec-1', 'make'), finish('exec-1', 'exec-2')]);
    expect(state.history).toEqual([
      { execID: 'exec-1', cmd: 'make', prompt: prompt('p'), output: '', finished: true, visibility: Visibility.Visible },
    ]);
    expect(state.nextExecID).toBe('exec-2');
    expect(state.prompt).toEqual(prompt('exec-2'));
  });

  it('marks history from /1/view visible and keeps its fields', () => {
    const item = { execID: 'old', cmd: 'ls', finished: true, exitCode: 256, output: 'a\n', prompt: [] };
    expect(terminal(false, [item]).history).toEqual([{ ...item, visibility: Visibility.Visible }]);
  });

  it('keeps the host\'s exit line, for which no cmdStart comes', () => {
    const state = run(terminal(true), [{ type: 'submit', cmd: 'exit' }, msg({ type: 'exitSession', execID: 'exec-1' })]);
    expect(state.mode).toBe(Mode.exited);
    expect(state.history).toEqual([
      { execID: 'exec-1', cmd: 'exit', prompt: prompt('first'), output: '', finished: true, visibility: Visibility.Visible },
    ]);
    // A watcher did not submit, and an exit while a program runs adds nothing.
    expect(run(terminal(false), [msg({ type: 'exitSession', execID: 'exec-1' })]).history).toEqual([]);
    const running = run(terminal(true), [{ type: 'submit', cmd: 'sleep 9' }, start('exec-1', 'sleep 9')]);
    expect(run(running, [msg({ type: 'exitSession', execID: 'exec-2' })]).history).toHaveLength(1);
  });

  it('does not list an execution twice when a watcher already has it', () => {
    const item = { execID: 'e1', cmd: 'sleep 1', finished: false, exitCode: 0, output: '', prompt: [] };
    const state = run(terminal(false, [item]), [start('e1', 'sleep 1')]);
    expect(state.history.map((i) => i.execID)).toEqual(['e1']);
    expect(state.mode).toBe(Mode.running);
  });

  it('a clear hides every other execution and the prompt line of the clearing one', () => {
    const state = run(terminal(true), [
      start('a'),
      finish('a', 'b'),
      start('b'),
      finish('b', 'c'),
      start('c'),
      update('b', true),
      start('d'),
    ]);
    expect(state.history.map((i) => [i.execID, i.visibility])).toEqual([
      ['a', Visibility.AllCleared],
      ['b', Visibility.PromptCleared],
      ['c', Visibility.AllCleared],
      ['d', Visibility.Visible],
    ]);
  });

  it('leaves the state untouched for an output update that clears nothing', () => {
    const before = run(terminal(true), [start('a')]);
    expect(terminalReducer(before, update('a', false))).toBe(before);
  });

  it('keeps the items a cmdFinish does not name, so their views need no redraw', () => {
    const before = run(terminal(true), [start('a'), start('b')]);
    const after = terminalReducer(before, finish('b', 'c'));
    expect(after.history[0]).toBe(before.history[0]);
    expect(after.history[1].finished).toBe(true);
  });

  it('keeps the refusal error until the next submit', () => {
    const refused = run(terminal(true), [{ type: 'submit' }, { type: 'runRefused', error: 'invalid execID' }]);
    expect(refused.runError).toBe('invalid execID');
    expect(terminalReducer(refused, { type: 'submit' }).runError).toBeNull();
  });
});

describe('pasted lines', () => {
  const ready = () => initTerminal({ metadata: { nextExecID: 'exec-1' }, firstPrompt: [], host: true });
  it('queues the lines that are not blank and takes them one at a time', () => {
    let state = terminalReducer(ready(), { type: 'queue', lines: ['ls', '', '  ', 'pwd', 'date'] });
    expect(state.queued).toEqual(['ls', 'pwd', 'date']);
    state = terminalReducer(state, { type: 'dequeue' });
    expect(state.queued).toEqual(['pwd', 'date']);
  });
  it('drops the rest when the daemon refuses a line', () => {
    let state = terminalReducer(ready(), { type: 'queue', lines: ['a', 'b'] });
    state = terminalReducer(state, { type: 'submit', cmd: 'a' });
    state = terminalReducer(state, { type: 'runRefused', error: 'no' });
    expect(state.queued).toEqual([]);
    expect(state.mode).toBe(Mode.ready);
  });
  it('keeps the exit status of a finished execution', () => {
    let state = terminalReducer(ready(), { type: 'message', message: { type: 'cmdStart', execID: 'exec-1', cmd: 'false', prompt: [] } });
    state = terminalReducer(state, { type: 'message', message: { type: 'cmdFinish', execID: 'exec-1', nextExecID: 'exec-2', prompt: [], exitCode: 256 } });
    expect(state.history[0]).toMatchObject({ finished: true, exitCode: 256 });
  });
});
