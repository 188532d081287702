import { useCallback, useEffect, useReducer, useRef } from 'react';
import { useAPI } from '../api/APIContext.js';
import InputEditor from '../editor/InputEditor.jsx';
import Execution from './Execution.jsx';
import Prompt from './Prompt.jsx';
import { Mode, initTerminal, showsCommandLine, terminalReducer } from './terminalReducer.js';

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

  useEffect(() => {
    const handle = api.subscribe((message) => dispatch({ type: 'message', message }));
    return () => api.unsubscribe(handle);
  }, [api]);

  useEffect(() => {
    if (state.mode === Mode.ready) focusCommandLine();
  }, [state.mode, focusCommandLine]);

  const startCommand = useCallback(
    (cmd, parsedCmd) => {
      const { mode, nextExecID } = latest.current;
      if (mode !== Mode.ready) return;
      dispatch({ type: 'submit' });
      api.call('/run', { termID, execID: nextExecID, cmd, parsedCmd }).then(
        (reply) => {
          if (reply && reply.error) dispatch({ type: 'runRefused', error: reply.error });
        },
        (err) => dispatch({ type: 'runRefused', error: String((err && err.message) || err) }),
      );
    },
    [api, termID],
  );

  if (state.mode === Mode.stoppedSharing) {
    return (
      <div className="stopped-sharing" data-testid="stopped-sharing">
        this terminal is no longer being shared.
      </div>
    );
  }

  // The first command line of a watcher shows what the host was typing when it joined.
  const isFirstLine = state.nextExecID === metadata.nextExecID;

  return (
    <div className="terminal" data-testid="terminal" onClick={focusCommandLine}>
      {state.history.map((item) => (
        <Execution
          key={item.execID}
          termID={termID}
          host={host}
          scrollToBottom={scrollToBottom}
          execID={item.execID}
          cmd={item.cmd}
          prompt={item.prompt}
          output={item.output}
          finished={item.finished}
          visibility={item.visibility}
        />
      ))}
      {showsCommandLine(state.mode) && (
        <div className="command-line" data-testid="command-line">
          <Prompt segments={state.prompt} />
          <InputEditor
            key={state.nextExecID}
            metadata={metadata}
            nextExecID={state.nextExecID}
            firstInput={isFirstLine ? firstInput : ''}
            history={state.history}
            readOnly={!host || state.mode === Mode.awaitStart}
            startCommand={startCommand}
          />
        </div>
      )}
      {showsCommandLine(state.mode) && state.runError && (
        <div className="line-note" data-testid="run-error">
          {state.runError}
        </div>
      )}
      {state.mode === Mode.exited && (
        <div className="exited" data-testid="exited">
          exited.
        </div>
      )}
    </div>
  );
}
