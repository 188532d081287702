import { useCallback, useEffect, useReducer, useRef, useState } from 'react';
import { useAPI } from '../api/APIContext.js';
import InputEditor from '../editor/InputEditor.jsx';
import LineNote from '../editor/LineNote.jsx';
import Execution from './Execution.jsx';
import { makeOutputStore } from './outputs.js';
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

  const [outputs] = useState(() => makeOutputStore(api));

  useEffect(() => {
    for (const item of latest.current.history) if (!item.finished) outputs.follow(item.execID);
    const handle = api.subscribe((message) => {
      // Followed at once, before the next message (often its first output) is delivered.
      if (message.type === 'cmdStart') outputs.follow(message.execID);
      dispatch({ type: 'message', message });
      if (message.type === 'cmdFinish') outputs.unfollow(message.execID);
    });
    return () => {
      api.unsubscribe(handle);
      outputs.unfollowAll();
    };
  }, [api, outputs]);

  useEffect(() => {
    if (state.mode === Mode.ready) focusCommandLine();
  }, [state.mode, focusCommandLine]);

  const startCommand = useCallback(
    (cmd, parsedCmd) => {
      const { mode, nextExecID } = latest.current;
      if (mode !== Mode.ready) return;
      const submit = { type: 'submit', cmd };
      dispatch(submit);
      // A second Enter before the next render must see the new mode.
      latest.current = terminalReducer(latest.current, submit);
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
    <div className="terminal" data-testid="terminal" role="presentation" onClick={focusCommandLine}>
      {state.history.map((item) => (
        <Execution
          key={item.execID}
          termID={termID}
          host={host}
          scrollToBottom={scrollToBottom}
          outputs={outputs}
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
        <LineNote testid="run-error">{state.runError}</LineNote>
      )}
      {state.mode === Mode.exited && (
        <div className="exited" data-testid="exited">
          exited.
        </div>
      )}
    </div>
  );
}
