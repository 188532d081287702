import { memo, useEffect, useState } from 'react';
import { useAPI } from '../api/APIContext.js';
import Palette from '../editor/Palette.jsx';
import Prompt from './Prompt.jsx';
import { isUnrecognizedKey, rawInputForKey } from './rawKeys.js';
import { Visibility } from './terminalReducer.js';

const hasOutput = (output) => output !== '' && output !== '\n';

// One command line with its output. Output arrives straight from the API's
// execution subscription and is kept here, so an update redraws only this one.
function Execution({ termID, host, scrollToBottom, execID, cmd, prompt, output, finished, visibility }) {
  const api = useAPI();
  const [shown, setShown] = useState(output || '\n');

  useEffect(() => {
    if (finished) return undefined;
    const handle = api.subscribeExecution(execID, (msg) => setShown(msg.all));
    return () => api.unsubscribeExecution(handle);
  }, [api, execID, finished]);

  useEffect(() => {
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
          {shown}
        </pre>
      )}
    </div>
  );
}

export default memo(Execution);
