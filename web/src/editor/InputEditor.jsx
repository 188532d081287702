import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useAPI } from '../api/APIContext.js';
import CompletionsPopup from './CompletionsPopup.jsx';
import LineNote from './LineNote.jsx';
import {
  changeText,
  editorKey,
  hoverCompletion,
  initEditor,
  shownCompletions,
  takeInputUpdate,
} from './editorState.js';
import { parseForUpdate } from './parseCommand.js';

const LINE_HEIGHT = 15;
const OFF_SCREEN = { top: -100, left: 9999 };

// The command line: a text area that grows with its text, the completion list
// from the daemon's inputUpdate broadcasts, history browsing and submission.
export default function InputEditor({ metadata, nextExecID, firstInput, history, readOnly, startCommand, pasteLines }) {
  const api = useAPI();
  const [state, setState] = useState(() => initEditor(firstInput || ''));
  // Steps read and write the ref, so that events arriving before the next
  // render build on each other; the state only drives rendering.
  const current = useRef(state);
  const textArea = useRef(null);
  const sizeTester = useRef(null);
  const [anchor, setAnchor] = useState(OFF_SCREEN);
  // Only an editor that started read-only (a watcher's) mirrors the line.
  const mirrorsLine = useRef(readOnly).current;

  const props = useRef(null);
  props.current = { readOnly, history, startCommand, metadata, nextExecID, pasteLines };
  // Where the caret goes after the next render.
  const caret = useRef(null);

  const apply = useCallback(
    (step) => {
      const outcome = step(current.current);
      current.current = outcome.state;
      setState(outcome.state);
      const { raw, parsed } = outcome.state;
      for (const effect of outcome.effects || []) {
        const p = props.current;
        if (effect.type === 'post') {
          const shown = parseForUpdate(raw);
          if (shown) api.updateInput(p.metadata.termID, p.nextExecID, raw, shown);
        } else if (effect.type === 'submit') p.startCommand(raw, parsed);
        else if (effect.type === 'cursor') caret.current = effect.at;
      }
      return outcome;
    },
    [api],
  );

  // An update for another execID belongs to a line already submitted: taking its list would
  // show stale completions under the new, empty line.
  useEffect(() => {
    const handle = api.subscribe((msg) => {
      if (msg.type !== 'inputUpdate' || (msg.execID && msg.execID !== props.current.nextExecID)) return;
      apply((s) => ({ state: takeInputUpdate(s, msg, mirrorsLine) }));
    });
    return () => api.unsubscribe(handle);
  }, [api, apply, mirrorsLine]);

  useLayoutEffect(() => {
    const area = textArea.current;
    const rect = area.getBoundingClientRect();
    setAnchor({ top: rect.top, left: rect.left });
    // A line given back after a reload goes on where it ended.
    area.setSelectionRange(area.value.length, area.value.length);
  }, []);

  // The hidden tester holds the same text at the same width; its height is
  // the height the text area needs.
  useLayoutEffect(() => {
    const area = textArea.current;
    const tester = sizeTester.current;
    tester.style.maxWidth = `${area.clientWidth}px`;
    area.style.height = `${Math.max(LINE_HEIGHT, tester.offsetHeight)}px`;
  }, [state.raw]);

  const onKeyDown = useCallback(
    (event) => {
      const { readOnly: ro, history: h } = props.current;
      const area = textArea.current;
      const selection = { start: area.selectionStart, end: area.selectionEnd };
      const outcome = apply((s) => editorKey(s, event, { readOnly: ro, history: h, selection }));
      if (outcome.preventDefault) event.preventDefault();
      if (caret.current !== null && area.value === current.current.raw) placeCaret();
    },
    [apply],
  );

  const placeCaret = () => {
    const at = caret.current;
    caret.current = null;
    if (at !== null && textArea.current) textArea.current.setSelectionRange(at, at);
  };
  useLayoutEffect(placeCaret);

  // A paste of several lines is offered to run line by line instead of landing in the line.
  const onPaste = useCallback((event) => {
    const text = event.clipboardData?.getData('text/plain') ?? '';
    const lines = text.replace(/\r\n?/g, '\n').replace(/\n+$/, '').split('\n');
    if (!text.includes('\n') || props.current.readOnly || !props.current.pasteLines) return;
    event.preventDefault();
    if (lines.length > 1) props.current.pasteLines(lines);
    else apply((s) => changeText(s, s.raw + lines[0]));
  }, [apply]);

  const onChange = useCallback((event) => apply((s) => changeText(s, event.target.value)), [apply]);

  const onHover = useCallback((index) => apply((s) => ({ state: hoverCompletion(s, index) })), [apply]);

  const { kind, rows } = shownCompletions(state);

  return (
    <div className="input-editor">
      <textarea
        id="command-input"
        data-testid="command-input"
        ref={textArea}
        className="command-input"
        rows={1}
        value={state.raw}
        readOnly={readOnly}
        autoComplete="off"
        autoCorrect="off"
        autoCapitalize="off"
        spellCheck={false}
        onChange={onChange}
        onKeyDown={onKeyDown}
        onPaste={onPaste}
      />
      <div id="size-tester" className="size-tester" ref={sizeTester} aria-hidden="true">
        {state.raw}
        <br />
      </div>
      {state.parseNote && <LineNote testid="parse-error">unterminated quote</LineNote>}
      <CompletionsPopup anchor={anchor} kind={kind} rows={rows} selected={state.selected} onHover={onHover} />
    </div>
  );
}
