import { useEffect, useRef } from 'react';

export const LINE_HEIGHT = 15;

// The size in character cells of a box `width` x `height` pixels for cells of
// `cellWidth` x LINE_HEIGHT, at least 2 x 1.
export function cellsFor(width, height, cellWidth) {
  if (!(cellWidth > 0)) return null;
  return { cols: Math.max(2, Math.floor(width / cellWidth)), rows: Math.max(1, Math.floor(height / LINE_HEIGHT)) };
}

// The width of one character in the terminal's font, measured in `box`.
function cellWidthIn(box) {
  const probe = document.createElement('span');
  probe.className = 'cell-probe';
  probe.textContent = 'W'.repeat(100);
  box.appendChild(probe);
  const width = probe.getBoundingClientRect().width / 100;
  probe.remove();
  return width;
}

// Calls `changed(cols, rows)` with the terminal's size at first and whenever
// the window's size changes it: the width of the terminal's box and the
// height of the window.
export function useWindowSize(boxRef, changed) {
  const callback = useRef(changed);
  callback.current = changed;
  useEffect(() => {
    let last = '';
    let frame = 0;
    const measure = () => {
      frame = 0;
      const box = boxRef.current;
      if (!box) return;
      const size = cellsFor(box.clientWidth, window.innerHeight, cellWidthIn(box));
      if (!size || `${size.cols}x${size.rows}` === last) return;
      last = `${size.cols}x${size.rows}`;
      callback.current(size.cols, size.rows);
    };
    const onResize = () => {
      if (!frame) frame = requestAnimationFrame(measure);
    };
    measure();
    window.addEventListener('resize', onResize);
    return () => {
      window.removeEventListener('resize', onResize);
      if (frame) cancelAnimationFrame(frame);
    };
  }, [boxRef]);
}
