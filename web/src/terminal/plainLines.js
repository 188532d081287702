// Most output is lines of printable ASCII ending in CR LF. While a program has
// sent no escape or shift code, the emulator's colours, charsets, modes and
// scroll region are their defaults and its cursor never moves up, so such
// lines, once followed by a screenful more, can only scroll away unchanged:
// they can be frozen as they are, without the emulator parsing them.

// Codes that change the emulator's state beyond the current line: escape,
// the charset shifts and the C1 controls.
// eslint-disable-next-line no-control-regex
export const STATEFUL = /[\x0e\x0f\x1b\x80-\x9f]/;

const PLAIN_RUN = /(?:[ -~]*\r\n)+/g;

// Whether position `at` of `text` starts a line with the cursor at its left
// edge: after CR LF (`before` holds the stream's last characters ahead of `text`).
function atLineStart(text, at, before) {
  const prev = at >= 2 ? text.slice(at - 2, at) : (before + text.slice(0, at)).slice(-2);
  return prev === '\r\n';
}

// Index just past the `n`th line break counted back from the end of text[from, to), or -1.
function startOfLastLines(text, from, to, n) {
  let at = to;
  for (let i = 0; i <= n; i++) {
    at = text.lastIndexOf('\n', at - 1);
    if (at < from) return -1;
  }
  return at + 1;
}

// `text` cut into parts for the emulator ({ text }) and plain lines to freeze
// as they are ({ text, plain: true }). Only lines before the first stateful
// code and starting after CR LF qualify, and the last `keep` lines of a run
// still go to the emulator, so that its screen ends as if it had seen them all.
export function splitPlain(text, { before = '\r\n', keep = 24 } = {}) {
  const stateful = text.search(STATEFUL);
  const end = stateful < 0 ? text.length : stateful;
  const parts = [];
  let done = 0;
  PLAIN_RUN.lastIndex = 0;
  for (let match = PLAIN_RUN.exec(text); match && match.index < end; match = PLAIN_RUN.exec(text)) {
    const runEnd = match.index + match[0].length;
    let from = match.index;
    if (!atLineStart(text, from, before)) from = text.indexOf('\n', from) + 1;
    const to = startOfLastLines(text, from, runEnd, keep);
    if (to <= from) continue;
    if (from > done) parts.push({ text: text.slice(done, from) });
    parts.push({ text: text.slice(from, to), plain: true });
    done = to;
  }
  if (done < text.length) parts.push({ text: text.slice(done) });
  return parts;
}
