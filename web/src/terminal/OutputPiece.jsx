import { memo, useEffect, useMemo, useRef, useState } from 'react';
import { escapeHtml } from './lineHtml.js';

const STATE_CHANGE = 'contentvisibilityautostatechange';
// Browsers that say when they start or stop drawing an element.
export const followsDrawing = () => typeof globalThis.ContentVisibilityAutoStateChangeEvent === 'function';

// A frozen piece of output: drawn again only when its own HTML changes. Its
// number of lines sizes it while it is off screen and not laid out. Away from
// the viewport it holds its plain text, one node instead of an element per
// coloured run, so that long coloured output keeps the page's nodes few; the
// browser tells when it starts or stops drawing the piece.
function OutputPiece({ html, text, lines, styledAtFirst }) {
  const marked = html.includes('<');
  const [styled, setStyled] = useState(() => styledAtFirst || !followsDrawing());
  const node = useRef(null);
  useEffect(() => {
    if (!marked || !followsDrawing()) return undefined;
    const piece = node.current;
    const follow = (event) => setStyled(!event.skipped);
    piece.addEventListener(STATE_CHANGE, follow);
    return () => piece.removeEventListener(STATE_CHANGE, follow);
  }, [marked]);
  const plain = useMemo(() => (marked && !styled ? escapeHtml(text) : null), [marked, styled, text]);
  return (
    <span
      ref={node}
      className="output-piece"
      style={{ '--lines': lines }}
      dangerouslySetInnerHTML={{ __html: plain ?? html }}
    />
  );
}

// Where a piece starts counts only when it first appears.
export default memo(
  OutputPiece,
  (before, after) => before.html === after.html && before.text === after.text && before.lines === after.lines,
);
