import { describe, expect, it } from 'vitest';
import {
  changeText,
  editorKey,
  hoverCompletion,
  initEditor,
  lineEdit,
  popupPlacement,
  selectedCompletion,
  shownCompletions,
  takeInputUpdate,
} from './editorState.js';
import { PARSE_FAILURE } from './parseCommand.js';

const history = [{ cmd: 'first' }, { cmd: 'second' }, { cmd: 'newest' }];
const host = { readOnly: false, history };
const watcher = { readOnly: true, history };
const key = (name, ctrlKey = false) => ({ key: name, ctrlKey });

const inputUpdate = (fields = {}) => ({
  type: 'inputUpdate',
  termID: 't',
  execID: 'e',
  cmd: 'gi',
  parsedCmd: { env: {}, argv: ['gi'] },
  historyCompletions: [],
  labelCompletions: [],
  pathCompletions: [],
  ...fields,
});

const withCompletions = (state = initEditor('gi')) =>
  takeInputUpdate(
    state,
    inputUpdate({
      labelCompletions: [{ command: 'git push', label: 'ship' }],
      historyCompletions: [
        { command: 'git status', lastUsed: '2024-01-01T00:00:00Z' },
        { command: 'git push', lastUsed: '2024-01-01T00:00:00Z' },
        { command: 'git log', lastUsed: '2024-01-01T00:00:00Z' },
      ],
      pathCompletions: [{ command: 'gi gizmo/', token: 'gizmo/' }],
    }),
    false,
  );

// Runs keys from a state, collecting the effects of all of them.
function press(state, keys, ctx = host) {
  const effects = [];
  let prevented = [];
  for (const k of keys) {
    const out = editorKey(state, typeof k === 'string' ? key(k) : k, ctx);
    state = out.state;
    effects.push(...out.effects);
    prevented.push(out.preventDefault);
  }
  return { state, effects, prevented };
}

describe('changes and submission', () => {
  it('a change sets the line and its parse, stops browsing and posts', () => {
    const browsing = press(initEditor(), ['ArrowUp']).state;
    const out = changeText(browsing, 'FOO=1 ls');
    expect(out.state).toMatchObject({ raw: 'FOO=1 ls', parsed: { env: { FOO: '1' }, argv: ['ls'] }, historyPos: 0 });
    expect(out.effects).toEqual([{ type: 'post' }]);
  });

  it('Enter submits on the host, never inserts a line break, and does nothing read-only', () => {
    const state = changeText(initEditor(), 'ls').state;
    expect(press(state, ['Enter'])).toMatchObject({ effects: [{ type: 'submit' }], prevented: [true] });
    expect(press(state, ['Enter'], watcher)).toMatchObject({ effects: [], prevented: [true] });
  });

  it('Enter on an unterminated quote shows the note instead of submitting', () => {
    const state = changeText(initEditor(), "echo 'oops").state;
    expect(state.parsed).toBe(PARSE_FAILURE);
    const out = press(state, ['Enter']);
    expect(out.effects).toEqual([]);
    expect(out.state.parseNote).toBe(true);
    expect(changeText(out.state, "echo 'oops'").state.parseNote).toBe(false);
  });
});

describe('completions', () => {
  it('lists labelled commands first and drops history entries a label covers', () => {
    const state = withCompletions();
    expect(shownCompletions(state)).toEqual({
      kind: 'command',
      rows: [
        { command: 'git push', label: 'ship' },
        { command: 'git status', lastUsed: '2024-01-01T00:00:00Z' },
        { command: 'git log', lastUsed: '2024-01-01T00:00:00Z' },
      ],
    });
    expect(state.selected).toBe(0);
  });

  it('shows path completions only when there are no command completions', () => {
    const state = takeInputUpdate(
      initEditor('ls s'),
      inputUpdate({ historyCompletions: null, labelCompletions: null, pathCompletions: [{ command: 'ls src/', token: 'src/' }] }),
      false,
    );
    expect(shownCompletions(state).kind).toBe('path');
    const out = press(state, ['Tab']);
    expect(out.state.raw).toBe('ls src/');
    expect(out.effects).toEqual([{ type: 'post' }]);
  });

  it('counts missing lists as empty', () => {
    const state = takeInputUpdate(initEditor(), { type: 'inputUpdate', cmd: '' }, false);
    expect(shownCompletions(state)).toEqual({ kind: null, rows: [] });
  });

  it('moves the selection within the rows and Tab applies it', () => {
    const state = withCompletions();
    expect(selectedCompletion(press(state, ['ArrowUp']).state).command).toBe('git push');
    expect(selectedCompletion(press(state, ['ArrowDown', key('n', true)]).state).command).toBe('git log');
    expect(selectedCompletion(press(state, ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown']).state).command).toBe('git log');
    expect(selectedCompletion(press(state, ['ArrowDown', 'ArrowDown', key('p', true)]).state).command).toBe('git status');
    const applied = press(state, ['ArrowDown', 'Tab']);
    expect(applied.state.raw).toBe('git status');
    expect(applied.state.parsed).toEqual({ env: {}, argv: ['git', 'status'] });
    expect(applied.effects).toEqual([{ type: 'post' }]);
    expect(applied.prevented).toEqual([true, true]);
  });

  it('the mouse over a row selects it', () => {
    expect(selectedCompletion(hoverCompletion(withCompletions(), 2)).command).toBe('git log');
  });

  it.each([
    ['before any inputUpdate', initEditor('gi')],
    ['after Escape', press(withCompletions(), ['Escape']).state],
  ])('Tab %s changes nothing', (_, state) => {
    const out = press(state, ['Tab']);
    expect(out.state).toBe(state);
    expect(out.effects).toEqual([]);
  });

  it('Escape empties the lists without changing or posting the line', () => {
    const out = press(withCompletions(), ['Escape']);
    expect(out.state.raw).toBe('gi');
    expect(out.effects).toEqual([]);
    expect(shownCompletions(out.state).rows).toEqual([]);
  });

  it('a read-only editor mirrors the line but Tab applies nothing', () => {
    const msg = inputUpdate({ cmd: 'git st', parsedCmd: { env: {}, argv: ['git', 'st'] }, historyCompletions: [{ command: 'git status' }] });
    const mirrored = takeInputUpdate(initEditor(), msg, true);
    expect(mirrored).toMatchObject({ raw: 'git st', parsed: { env: {}, argv: ['git', 'st'] }, selected: 0 });
    expect(press(mirrored, ['Tab'], watcher).state.raw).toBe('git st');
    // The host keeps its own text, even while read-only after submitting.
    expect(takeInputUpdate(initEditor('mine'), msg, false).raw).toBe('mine');
  });
});

describe('history steps', () => {
  const lines = (keys, state = initEditor(), ctx = host) => {
    const out = [];
    for (const k of keys) {
      state = editorKey(state, typeof k === 'string' ? key(k) : k, ctx).state;
      out.push(state.raw);
    }
    return out;
  };

  it('Up walks older to the oldest and Down back to an empty line', () => {
    expect(lines(['ArrowUp', 'ArrowUp', 'ArrowUp', 'ArrowUp', 'ArrowDown', key('n', true), 'ArrowDown', 'ArrowDown'])).toEqual([
      'newest',
      'second',
      'first',
      'first',
      'second',
      'newest',
      '',
      '',
    ]);
  });

  it('posts each step, also at the oldest entry', () => {
    const { effects } = press(initEditor(), ['ArrowUp', 'ArrowUp', 'ArrowUp', 'ArrowUp']);
    expect(effects).toEqual(Array(4).fill({ type: 'post' }));
  });

  it('hides completions while browsing and keeps browsing with the arrows', () => {
    const browsing = press(initEditor(), ['ArrowUp']).state;
    const updated = takeInputUpdate(browsing, inputUpdate({ historyCompletions: [{ command: 'x' }] }), false);
    expect(shownCompletions(updated).rows).toEqual([]);
    expect(press(updated, ['ArrowUp']).state.raw).toBe('second');
    expect(shownCompletions(changeText(updated, 'g').state).rows).toEqual([{ command: 'x' }]);
  });

  it('Down on a typed line without completions empties it', () => {
    expect(lines(['ArrowDown'], changeText(initEditor(), 'typed').state)).toEqual(['']);
  });

  it('gives the empty line with no executions yet', () => {
    expect(lines(['ArrowUp', 'ArrowDown'], initEditor(), { readOnly: false, history: [] })).toEqual(['', '']);
  });

  it('takes no step on a read-only editor', () => {
    const out = press(initEditor('mirrored'), ['ArrowUp', 'ArrowDown'], watcher);
    expect(out.state.raw).toBe('mirrored');
    expect(out.state.historyPos).toBe(0);
    expect(out.effects).toEqual([]);
  });
});

describe('popupPlacement', () => {
  it.each([
    ['below the line', { top: 100, left: 40 }, 800, 1000, { top: 119, left: 40, width: 'calc(960px - 1.5em)' }],
    ['above when it would leave the window', { top: 700, left: 0 }, 800, 1000, { top: 561, left: 0, width: 'calc(1000px - 1.5em)' }],
    ['at the exact fit, still below', { top: 647, left: 0 }, 800, 500, { top: 666, left: 0, width: 'calc(500px - 1.5em)' }],
    ['nowhere in a window under 153 px', { top: 0, left: 0 }, 152, 500, null],
    ['at 153 px', { top: 0, left: 0 }, 153, 500, { top: 19, left: 0, width: 'calc(500px - 1.5em)' }],
  ])('%s', (_, anchor, height, width, expected) => {
    expect(popupPlacement(anchor, height, width)).toEqual(expected);
  });
});

describe('line editing keys', () => {
  it.each([
    ['a', 'git status', 4, 4, 'git status', 0],
    ['e', 'git status', 4, 4, 'git status', 10],
    ['k', 'git status', 4, 4, 'git ', 4],
    ['u', 'git status', 4, 4, 'status', 0],
    ['w', 'git status', 10, 10, 'git ', 4],
    ['w', 'git status  ', 12, 12, 'git ', 4],
    ['w', 'git status', 3, 3, ' status', 0],
    ['c', 'git status', 4, 4, '', 0],
  ])('Control-%s on %j at %i-%i gives %j with the caret at %i', (key, raw, start, end, text, cursor) => {
    expect(lineEdit(raw, key, start, end)).toEqual({ raw: text, cursor });
  });

  it('leaves Control-C with a selection to copy, and other keys alone', () => {
    expect(lineEdit('git status', 'c', 0, 3)).toBeNull();
    expect(lineEdit('git status', 'x', 0, 0)).toBeNull();
  });

  it('posts the changed line and moves the caret; a read-only line stays', () => {
    const state = initEditor('git status');
    const outcome = editorKey(state, { key: 'u', ctrlKey: true }, { readOnly: false, history: [], selection: { start: 4, end: 4 } });
    expect(outcome.state.raw).toBe('status');
    expect(outcome.effects).toEqual([{ type: 'post' }, { type: 'cursor', at: 0 }]);
    expect(outcome.preventDefault).toBe(true);
    const still = editorKey(state, { key: 'u', ctrlKey: true }, { readOnly: true, history: [], selection: { start: 4, end: 4 } });
    expect(still.state.raw).toBe('git status');
  });
});
