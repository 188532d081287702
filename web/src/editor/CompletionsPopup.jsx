import { useEffect, useState } from 'react';
import { popupPlacement } from './editorState.js';

function useWindowSize() {
  const [size, setSize] = useState(() => ({ height: window.innerHeight, width: window.innerWidth }));
  useEffect(() => {
    const onResize = () => setSize({ height: window.innerHeight, width: window.innerWidth });
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return size;
}

function Row({ kind, entry, selected, onEnter }) {
  return (
    <div
      className={selected ? 'completion-row selected' : 'completion-row'}
      data-testid="completion-row"
      aria-selected={selected}
      onMouseEnter={onEnter}
    >
      {kind === 'command' ? (
        <>
          {entry.label && <div className="completion-label">{entry.label}</div>}
          <div className="completion-command">{entry.command}</div>
        </>
      ) : (
        <div className="completion-command">{entry.token}</div>
      )}
    </div>
  );
}

export default function CompletionsPopup({ anchor, kind, rows, selected, onHover }) {
  const { height, width } = useWindowSize();
  const place = popupPlacement(anchor, height, width);
  if (!place || rows.length === 0) return null;
  return (
    <div
      className="completions"
      data-testid="completions"
      style={{ top: place.top, left: place.left, width: place.width }}
    >
      {rows.map((entry, i) => (
        <Row key={i} kind={kind} entry={entry} selected={i === selected} onEnter={() => onHover(i)} />
      ))}
    </div>
  );
}
