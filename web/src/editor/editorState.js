// The command editor's state and its keys, as pure functions. Each step gives
// the new state and the effects the component carries out:
//   { type: 'post' }   post the line as an input update
//   { type: 'submit' } start the command with the line
import { path } from 'ramda';
import { parseCommand, isParseFailure } from './parseCommand.js';

export function initEditor(firstInput = '') {
  return {
    raw: firstInput,
    parsed: parseCommand(firstInput),
    commandCompletions: [],
    pathCompletions: [],
    selected: null,
    historyPos: 0,
    // Set when Enter met an unterminated quote; cleared by the next change.
    parseNote: false,
  };
}

const result = (state, effects = [], preventDefault = false) => ({ state, effects, preventDefault });

// Sets the line: the text, its parse, and an input update to post.
export function setCmd(state, text) {
  return result({ ...state, raw: text, parsed: parseCommand(text), parseNote: false }, [{ type: 'post' }]);
}

export function changeText(state, text) {
  return setCmd({ ...state, historyPos: 0 }, text);
}

// The list shown under the line and its kind.
export function shownCompletions(state) {
  if (state.historyPos < 0) return { kind: null, rows: [] };
  if (state.commandCompletions.length > 0) return { kind: 'command', rows: state.commandCompletions };
  if (state.pathCompletions.length > 0) return { kind: 'path', rows: state.pathCompletions };
  return { kind: null, rows: [] };
}

export function selectedCompletion(state) {
  const { rows } = shownCompletions(state);
  if (state.selected === null) return null;
  return rows[state.selected] || null;
}

// One step through the page's executions: -1 older, +1 newer.
export function historyStep(state, direction, history) {
  const pos = Math.max(-history.length, Math.min(0, state.historyPos + direction));
  const text = pos < 0 ? (path([history.length + pos, 'cmd'], history) ?? '') : '';
  return setCmd({ ...state, historyPos: pos }, text);
}

function moveSelection(state, direction, readOnly, history) {
  const { rows } = shownCompletions(state);
  if (state.historyPos < 0 || rows.length === 0) {
    if (readOnly) return result(state, [], true);
    const stepped = historyStep(state, direction === 'down' ? 1 : -1, history);
    return { ...stepped, preventDefault: true };
  }
  const current = state.selected === null ? 0 : state.selected;
  const selected =
    direction === 'down' ? Math.min(current + 1, rows.length - 1) : Math.max(current - 1, 0);
  return result({ ...state, selected }, [], true);
}

// Control keys of a shell's line editor: the new line and cursor, or null
// for a key that is not one of them. `start`/`end` are the selection.
export function lineEdit(raw, key, start, end = start) {
  switch (key) {
    case 'a':
      return { raw, cursor: 0 };
    case 'e':
      return { raw, cursor: raw.length };
    case 'k':
      return { raw: raw.slice(0, start), cursor: start };
    case 'u':
      return { raw: raw.slice(end), cursor: 0 };
    case 'w': {
      let from = start;
      while (from > 0 && raw[from - 1] === ' ') from--;
      while (from > 0 && raw[from - 1] !== ' ') from--;
      return { raw: raw.slice(0, from) + raw.slice(end), cursor: from };
    }
    case 'c':
      // Control-C abandons the line, unless text is selected to copy.
      return start === end ? { raw: '', cursor: 0 } : null;
    default:
      return null;
  }
}

// A key pressed in the text area. ctx: { readOnly, history, selection }.
export function editorKey(state, { key, ctrlKey, altKey, metaKey }, { readOnly, history, selection }) {
  if (ctrlKey && !altKey && !metaKey && !readOnly && typeof key === 'string') {
    const { start = state.raw.length, end = start } = selection || {};
    const edit = lineEdit(state.raw, key.toLowerCase(), start, end);
    if (edit) {
      const changed = edit.raw === state.raw ? result(state) : changeText(state, edit.raw);
      return { ...changed, effects: [...changed.effects, { type: 'cursor', at: edit.cursor }], preventDefault: true };
    }
  }
  if (key === 'Enter') {
    if (readOnly) return result(state, [], true);
    if (isParseFailure(state.parsed)) return result({ ...state, parseNote: true }, [], true);
    return result(state, [{ type: 'submit' }], true);
  }
  if (key === 'Tab') {
    const completion = readOnly ? null : selectedCompletion(state);
    if (!completion) return result(state, [], true);
    return { ...setCmd(state, completion.command), preventDefault: true };
  }
  if (key === 'Escape') {
    return result({ ...state, commandCompletions: [], pathCompletions: [], selected: 0 });
  }
  if (key === 'ArrowDown' || (ctrlKey && key === 'n')) return moveSelection(state, 'down', readOnly, history);
  if (key === 'ArrowUp' || (ctrlKey && key === 'p')) return moveSelection(state, 'up', readOnly, history);
  return result(state);
}

// Completions from an inputUpdate: labelled commands first, then history
// entries that no label already covers. A read-only editor also mirrors the line.
export function takeInputUpdate(state, msg, mirrorsLine) {
  const labels = msg.labelCompletions || [];
  const labelled = new Set(labels.map((entry) => entry.command));
  const history = (msg.historyCompletions || []).filter((entry) => !labelled.has(entry.command));
  const next = {
    ...state,
    commandCompletions: [...labels, ...history],
    pathCompletions: msg.pathCompletions || [],
    selected: 0,
  };
  if (!mirrorsLine) return next;
  const raw = typeof msg.cmd === 'string' ? msg.cmd : '';
  return { ...next, raw, parsed: msg.parsedCmd || parseCommand(raw) };
}

export const hoverCompletion = (state, index) => ({ ...state, selected: index });

// Where the completion list goes: below the line, or above it when it would
// leave the window; nowhere in a window too low for it.
export const POPUP_BELOW = 19;
export const POPUP_ABOVE = 5;
export const POPUP_HEIGHT = 134;

export function popupPlacement(anchor, innerHeight, innerWidth) {
  if (innerHeight < POPUP_BELOW + POPUP_HEIGHT) return null;
  const top =
    anchor.top + POPUP_BELOW + POPUP_HEIGHT > innerHeight
      ? anchor.top - POPUP_HEIGHT - POPUP_ABOVE
      : anchor.top + POPUP_BELOW;
  return { top, left: anchor.left, width: `calc(${innerWidth - anchor.left}px - 1.5em)` };
}
