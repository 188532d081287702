import { useLayoutEffect, useRef } from 'react';

// Asks once before a multi-line paste runs its lines one after the other.
export default function PasteConfirm({ lines, run, cancel }) {
  const runButton = useRef(null);
  useLayoutEffect(() => runButton.current?.focus(), []);
  const onKeyDown = (event) => {
    if (event.key === 'Escape') cancel();
  };
  return (
    <div className="paste-confirm" data-testid="paste-confirm">
      <div className="paste-question">
        run these {lines.length} lines one after the other?
      </div>
      <pre className="paste-lines" data-testid="paste-lines">
        {lines.join('\n')}
      </pre>
      <button type="button" data-testid="paste-run" ref={runButton} onClick={run} onKeyDown={onKeyDown}>
        run
      </button>
      <button type="button" data-testid="paste-cancel" onClick={cancel} onKeyDown={onKeyDown}>
        cancel
      </button>
    </div>
  );
}
