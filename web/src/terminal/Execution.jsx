import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useSyncExternalStore } from 'react';
import { useAPI } from '../api/APIContext.js';
import Palette from '../editor/Palette.jsx';
import Prompt from './Prompt.jsx';
import { lineCount, splitOutput } from './outputPieces.js';
import { isUnrecognizedKey, rawInputForKey } from './rawKeys.js';
import { Visibility } from './terminalReducer.js';

const hasOutput = (output) => output !== '' && output !== '\n';

// Drawn again only when its own text changes: an update redraws the tail of the output.
// Its number of lines sizes it while it is off screen and not laid out.
const OutputPiece = memo(function OutputPiece({ text }) {
  return (
    <span className="output-piece" style={{ '--lines': lineCount(text) }}>
      {text}
    </span>
  );
});

// The output's pieces, each split reusing the previous ones.
function useOutputPieces(text) {
  const last = useRef([]);
  return useMemo(() => (last.current = splitOutput(last.current, text)), [text]);
}

// One command line with its output. Live output comes from the terminal's
// output store, read for this execution alone, so an update redraws only this one.
function Execution({ termID, host, scrollToBottom, outputs, execID, cmd, prompt, output, finished, visibility }) {
  const api = useAPI();
  const subscribe = useCallback((listener) => outputs.subscribe(execID, listener), [outputs, execID]);
  const live = useSyncExternalStore(subscribe, () => outputs.get(execID));
  const shown = live ?? (output || '\n');
  const pieces = useOutputPieces(shown);

  // Attached as the execution appears, so keys typed the moment a program starts reach it.
  useLayoutEffect(() => {
    if (!host || finished) return undefined;
    const onKey = (event) => {
      const input = rawInputForKey(event);
      if (input !== null) api.sendRawInput(termID, execID, input);
      else if (isUnrecognizedKey(event)) console.log('unrecognized key', event.key);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [api, host, finished, termID, execID]);

  useEffect(() => {
    scrollToBottom();
  }, [shown, scrollToBottom]);

  return (
    <div className="execution" data-testid="execution" data-exec-id={execID}>
      {visibility === Visibility.Visible && (
        <div className="prompt" data-testid="execution-prompt">
          <Prompt segments={prompt} />
          <span className="command-text">{cmd}</span>
          {host && <Palette command={cmd} />}
        </div>
      )}
      {visibility !== Visibility.AllCleared && hasOutput(shown) && (
        <pre className="output" data-testid="execution-output">
          {pieces.map((piece) => (
            <OutputPiece key={piece.start} text={piece.text} />
          ))}
        </pre>
      )}
    </div>
  );
}

export default memo(Execution);
