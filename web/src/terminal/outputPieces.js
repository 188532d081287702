// An execution's output drawn as a run of pieces, so that an update which
// extends the output redraws and lays out only its tail instead of the whole text.
//
// A piece ends after the first line break at or past PIECE_MIN characters, so
// pieces hold whole lines. Every piece but the last is complete: its end depends
// only on its own text, so it stays the same object for as long as the output
// still holds that text at that offset.

export const PIECE_MIN = 32 * 1024;

// A slice keeps the whole string it came from alive (in V8); a piece may
// outlive the output it was cut from, so it gets a string of its own.
const ownCopy = (slice) => (' ' + slice).slice(1);

// The pieces of `text`, reusing those of `prev` (the pieces of an earlier
// output) that it still holds at the same offsets. Returns `prev` itself when
// nothing changed.
export function splitOutput(prev, text, min = PIECE_MIN) {
  const pieces = [];
  let start = 0;
  // The last earlier piece may have been incomplete, so it is split again.
  while (pieces.length < prev.length - 1) {
    const piece = prev[pieces.length];
    if (!text.startsWith(piece.text, start)) break;
    pieces.push(piece);
    start += piece.text.length;
  }
  const reuse = (end) => {
    const old = prev[pieces.length];
    const same = old && old.start === start && old.text.length === end - start && text.startsWith(old.text, start);
    return same ? old : null;
  };
  for (let lf = text.indexOf('\n', start + min - 1); lf >= 0; lf = text.indexOf('\n', start + min - 1)) {
    pieces.push(reuse(lf + 1) ?? { start, text: ownCopy(text.slice(start, lf + 1)) });
    start = lf + 1;
  }
  if (start < text.length) pieces.push(reuse(text.length) ?? { start, text: ownCopy(text.slice(start)) });
  const same = pieces.length === prev.length && pieces.every((piece, i) => piece === prev[i]);
  return same ? prev : pieces;
}

// Lines the text takes on screen: an unfinished last line counts.
export function lineCount(text) {
  let count = text.endsWith('\n') ? 0 : 1;
  for (let lf = text.indexOf('\n'); lf >= 0; lf = text.indexOf('\n', lf + 1)) count++;
  return count;
}
