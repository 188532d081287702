import { memo, useCallback, useEffect, useLayoutEffect, useRef, useSyncExternalStore } from 'react';
import { useAPI } from '../api/APIContext.js';
import Palette from '../editor/Palette.jsx';
import { describeExit } from './exitStatus.js';
import OutputPiece from './OutputPiece.jsx';
import Prompt from './Prompt.jsx';
import { keyBytes, pasteBytes } from './rawKeys.js';
import { Visibility } from './terminalReducer.js';

const LINE_HEIGHT = 15;

// The pieces at the end of a block start with their colours: the view that
// follows the output shows them at once.
const STYLED_AT_END = 4;

// Pieces are drawn in groups, so that an update compares a few groups, not
// every piece of a long output: a full group keeps the same pieces.
const GROUP = 64;
const groupsOf = (pieces) => {
  const groups = [];
  for (let i = 0; i < pieces.length; i += GROUP) groups.push(pieces.slice(i, i + GROUP));
  return groups;
};

const PieceGroup = memo(
  function PieceGroup({ pieces, styledFrom }) {
    return pieces.map((piece, i) => (
      <OutputPiece key={piece.key} html={piece.html} text={piece.text} lines={piece.lines} styledAtFirst={i >= styledFrom} />
    ));
  },
  (before, after) => before.pieces.length === after.pieces.length && before.pieces.every((p, i) => p === after.pieces[i]),
);

// Fields other than the program's hidden input hold their own keys (the label palette).
const isOtherField = (target) =>
  target instanceof Element && target.id !== 'program-input' && target.matches('input, textarea, [contenteditable]');

const hasSelection = () => (window.getSelection?.()?.toString() ?? '') !== '';

// Sends keys, typed text, composed text and pastes to the running program.
function useProgramInput(api, termID, execID, screen, active) {
  const send = useCallback((bytes) => api.sendRawInput(termID, execID, bytes), [api, termID, execID]);
  // Attached as the execution appears, so keys typed the moment a program starts reach it.
  useLayoutEffect(() => {
    if (!active) return undefined;
    const onKey = (event) => {
      if (event.defaultPrevented || isOtherField(event.target)) return;
      const modes = screen.modes();
      const bytes = keyBytes(event, { applicationCursor: modes?.applicationCursorKeysMode, hasSelection: hasSelection() });
      // A character typed with the focus outside the program's input arrives as no text input.
      const text = bytes === null && event.target?.id !== 'program-input' && !event.ctrlKey && !event.metaKey &&
        !event.isComposing && Array.from(event.key || '').length === 1 ? event.key : null;
      if (bytes === null && text === null) return;
      event.preventDefault();
      send(bytes ?? text);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [active, screen, send]);

  const takeText = useCallback(
    (event) => {
      const area = event.target;
      if (event.nativeEvent?.isComposing || area.value === '') return;
      send(area.value);
      area.value = '';
    },
    [send],
  );
  const onPaste = useCallback(
    (event) => {
      event.preventDefault();
      const text = event.clipboardData?.getData('text/plain') ?? '';
      if (text !== '') send(pasteBytes(text, { bracketed: screen.modes()?.bracketedPasteMode }));
    },
    [screen, send],
  );
  return { onInput: takeText, onCompositionEnd: takeText, onPaste };
}

function ProgramInput({ handlers }) {
  const area = useRef(null);
  useLayoutEffect(() => {
    const active = document.activeElement;
    if (!active || active === document.body || active.id === 'command-input') area.current?.focus({ preventScroll: true });
  }, []);
  return (
    <textarea
      id="program-input"
      data-testid="program-input"
      className="program-input"
      ref={area}
      rows={1}
      autoComplete="off"
      autoCorrect="off"
      autoCapitalize="off"
      spellCheck={false}
      aria-label="input to the running program"
      {...handlers}
    />
  );
}

// One command line with its output, drawn from the execution's screen; an
// update redraws only this execution.
function Execution({ termID, host, scrollToBottom, outputs, item }) {
  const { execID, cmd, prompt, finished, visibility, exitCode } = item;
  const api = useAPI();
  const screen = outputs.screen(execID, item);
  const view = useSyncExternalStore(screen.subscribe, screen.view);
  const active = host && !finished;
  const handlers = useProgramInput(api, termID, execID, screen, active);

  useEffect(() => {
    scrollToBottom();
  }, [view, scrollToBottom]);

  const { pieces, live, grid } = view;
  const hasOutput = pieces.length > 0 || live !== null;
  const failure = finished ? describeExit(exitCode) : null;
  return (
    <div className="execution" data-testid="execution" data-exec-id={execID}>
      {visibility === Visibility.Visible && (
        <div className="prompt" data-testid="execution-prompt">
          <Prompt segments={prompt} />
          <span className="command-text">{cmd}</span>
          {host && <Palette command={cmd} />}
        </div>
      )}
      {visibility !== Visibility.AllCleared && hasOutput && (
        <pre className="output" data-testid="execution-output">
          {groupsOf(pieces).map((group, g) => (
            <PieceGroup key={g} pieces={group} styledFrom={pieces.length - STYLED_AT_END - g * GROUP} />
          ))}
          {live && <span className="output-piece live" dangerouslySetInnerHTML={{ __html: live.html }} />}
        </pre>
      )}
      {visibility !== Visibility.AllCleared && grid && (
        <pre
          className="full-screen"
          data-testid="full-screen"
          style={{ height: `${grid.rows * LINE_HEIGHT}px` }}
          dangerouslySetInnerHTML={{ __html: grid.html }}
        />
      )}
      {active && <ProgramInput handlers={handlers} />}
      {failure && visibility !== Visibility.AllCleared && (
        <div className="exit-status" data-testid="exit-status">
          {failure}
        </div>
      )}
    </div>
  );
}

export default memo(Execution);
