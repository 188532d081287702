import { useEffect, useRef } from 'react';

// A short note under the command line, scrolled into view when it appears.
export default function LineNote({ testid, children }) {
  const note = useRef(null);
  useEffect(() => {
    note.current.scrollIntoView?.({ block: 'nearest' });
  }, []);
  return (
    <div className="line-note" data-testid={testid} ref={note}>
      {children}
    </div>
  );
}
