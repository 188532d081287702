import { useCallback, useEffect, useReducer, useRef, useState } from 'react';
import { useAPI } from '../api/APIContext.js';
import InputEditor from '../editor/InputEditor.jsx';
import LineNote from '../editor/LineNote.jsx';
import { isParseFailure, parseCommand } from '../editor/parseCommand.js';
import Execution from './Execution.jsx';
import { makeOutputStore } from './outputs.js';
import PasteConfirm from './PasteConfirm.jsx';
import Prompt from './Prompt.jsx';
import { Mode, initTerminal, showsCommandLine, terminalReducer } from './terminalReducer.js';
import { useWindowSize } from './windowSize.js';

export default function Terminal({
  metadata,
  host,
  firstPrompt,
  firstInput,
  initialHistory,
  focusCommandLine,
  scrollToBottom,
}) {
  const api = useAPI();
  const [state, dispatch] = useReducer(
    terminalReducer,
    { metadata, firstPrompt, initialHistory, host },
    initTerminal,
  );
  const latest = useRef(state);
  latest.current = state;
  const termID = metadata.termID;
  const [outputs] = useState(() => makeOutputStore(api));
  const [pasted, setPasted] = useState(null);
  const terminalRef = useRef(null);

  useWindowSize(terminalRef, (cols, rows) => {
    outputs.resize(cols, rows);
    if (host) api.call('/resize', { termID, rows, cols }).catch(() => {});
  });

  useEffect(() => {
    for (const item of latest.current.history) if (!item.finished) outputs.follow(item.execID, item);
    const handle = api.subscribe((message) => {
      // Followed at once, before the next message (often its first output) is delivered.
      if (message.type === 'cmdStart') outputs.follow(message.execID);
      dispatch({ type: 'message', message });
      if (message.type === 'cmdFinish' || message.type === 'exitSession') outputs.unfollow(message.execID);
    });
    return () => {
      api.unsubscribe(handle);
      outputs.unfollowAll();
    };
  }, [api, outputs]);

  // The command line comes back: in view if the view follows the output.
  useEffect(() => {
    if (state.mode !== Mode.ready) return;
    scrollToBottom();
    if (!pasted) focusCommandLine();
  }, [state.mode, pasted, focusCommandLine, scrollToBottom]);

  const startCommand = useCallback(
    (cmd, parsedCmd) => {
      const { mode, nextExecID } = latest.current;
      if (mode !== Mode.ready) return;
      const submit = { type: 'submit', cmd };
      dispatch(submit);
      // A second Enter before the next render must see the new mode.
      latest.current = terminalReducer(latest.current, submit);
      scrollToBottom(true);
      api.call('/run', { termID, execID: nextExecID, cmd, parsedCmd }).then(
        (reply) => {
          if (reply && reply.error) dispatch({ type: 'runRefused', error: reply.error });
        },
        (err) => dispatch({ type: 'runRefused', error: String((err && err.message) || err) }),
      );
    },
    [api, termID, scrollToBottom],
  );

  // The lines of a confirmed paste run one after the other, each once the one before has finished.
  useEffect(() => {
    if (state.mode !== Mode.ready || state.queued.length === 0) return;
    const [line] = state.queued;
    dispatch({ type: 'dequeue' });
    const parsed = parseCommand(line);
    if (isParseFailure(parsed)) {
      dispatch({ type: 'queue', lines: [] });
      return;
    }
    startCommand(line, parsed);
  }, [state.mode, state.queued, startCommand]);

  const runPasted = useCallback(() => {
    dispatch({ type: 'queue', lines: pasted });
    setPasted(null);
  }, [pasted]);
  const cancelPasted = useCallback(() => setPasted(null), []);

  if (state.mode === Mode.stoppedSharing) {
    return (
      <div className="stopped-sharing" data-testid="stopped-sharing">
        this terminal is no longer being shared.
      </div>
    );
  }

  // The first command line of a watcher shows what the host was typing when it joined.
  const isFirstLine = state.nextExecID === metadata.nextExecID;
  const lineShown = showsCommandLine(state.mode) && state.queued.length === 0;
  return (
    <div className="terminal" data-testid="terminal" role="presentation" ref={terminalRef} onClick={focusCommandLine}>
      {state.history.map((item) => (
        <Execution
          key={item.execID}
          termID={termID}
          host={host}
          scrollToBottom={scrollToBottom}
          outputs={outputs}
          item={item}
        />
      ))}
      {lineShown && (
        <div className="command-line" data-testid="command-line">
          <Prompt segments={state.prompt} />
          <InputEditor
            key={state.nextExecID}
            metadata={metadata}
            nextExecID={state.nextExecID}
            firstInput={isFirstLine ? firstInput : ''}
            history={state.history}
            readOnly={!host || state.mode === Mode.awaitStart || pasted !== null}
            startCommand={startCommand}
            pasteLines={setPasted}
          />
        </div>
      )}
      {lineShown && pasted && <PasteConfirm lines={pasted} run={runPasted} cancel={cancelPasted} />}
      {lineShown && state.runError && <LineNote testid="run-error">{state.runError}</LineNote>}
      {state.mode === Mode.exited && (
        <div className="exited" data-testid="exited">
          exited.
        </div>
      )}
    </div>
  );
}
