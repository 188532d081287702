// Most output is lines of printable ASCII, perhaps coloured, ending in CR LF.
// While a program has sent no code but colours, the emulator's charsets,
// modes and scroll region are their defaults and its cursor never moves up,
// so such lines, once followed by a screenful more, can only scroll away
// unchanged: they are drawn here, without the emulator parsing them, the way
// the emulator's lines are drawn (lineHtml.js).
import { escapeHtml, styleOf } from './lineHtml.js';

// Codes that change the emulator's state beyond the current line and its
// colours: escape sequences other than colours, the charset shifts and the C1 controls.
// eslint-disable-next-line no-control-regex
export const STATEFUL = /\x1b(?!\[[0-9;:]*m)|[\x0e\x0f\x80-\x9f]/;

// eslint-disable-next-line no-control-regex
const RUN = /(?:(?:[ -~]|\x1b\[[0-9;:]*m)*\r\n)+/g;
// eslint-disable-next-line no-control-regex
const COLOUR = /\x1b\[([0-9;:]*)m/g;

// Colours and attributes as one number: palette colours (or -1, the default)
// of the text and the background, and the attributes below. 0 is the default.
const [BOLD, DIM, ITALIC, UNDERLINE, INVERSE, STRIKE] = [1, 2, 4, 8, 16, 32];
const attrs = (fg, bg, flags) => fg + 1 + (bg + 1) * 512 + flags * 262144;
const fgOf = (key) => (key % 512) - 1;
const bgOf = (key) => (Math.floor(key / 512) % 512) - 1;
const flagsOf = (key) => Math.floor(key / 262144);
const SET = { 1: BOLD, 2: DIM, 3: ITALIC, 4: UNDERLINE, 7: INVERSE, 9: STRIKE };
const CLEAR = { 22: BOLD | DIM, 23: ITALIC, 24: UNDERLINE, 27: INVERSE, 29: STRIKE };

// The attributes after the colour code with `params`, as the emulator takes
// it; null for codes not handled here (the attributes are then unknown) and
// from unknown attributes, until a code resets them.
export function applyColour(key, params) {
  if (params.includes(':')) return null;
  const list = params === '' ? [0] : params.split(';').map((p) => (p === '' ? 0 : Number(p)));
  if (list.length > 16) return null;
  let [fg, bg, flags] = key === null ? [null, null, null] : [fgOf(key), bgOf(key), flagsOf(key)];
  for (let i = 0; i < list.length; i++) {
    const n = list[i];
    if (n === 0) [fg, bg, flags] = [-1, -1, 0];
    else if (flags === null) continue;
    else if (n >= 30 && n <= 37) fg = n - 30;
    else if (n >= 40 && n <= 47) bg = n - 40;
    else if (n >= 90 && n <= 97) fg = n - 90 + 8;
    else if (n >= 100 && n <= 107) bg = n - 100 + 8;
    else if (n === 39) fg = -1;
    else if (n === 49) bg = -1;
    else if (SET[n]) flags |= SET[n];
    else if (CLEAR[n]) flags &= ~CLEAR[n];
    else if ((n === 38 || n === 48) && list[i + 1] === 5 && list[i + 2] <= 255) {
      if (n === 38) fg = list[i + 2];
      else bg = list[i + 2];
      i += 2;
    } else [fg, bg, flags] = [null, null, null];
  }
  return flags === null ? null : attrs(fg, bg, flags);
}

// The attributes after `text` (whose colour codes the emulator takes in).
export function trackColours(key, text) {
  let now = key;
  if (!text.includes('\x1b')) return now;
  for (const [, params] of text.matchAll(COLOUR)) now = applyColour(now, params);
  return now;
}

// A cell as the emulator reports one, for styleOf.
function cellOf(key) {
  const [fg, bg, flags] = [fgOf(key), bgOf(key), flagsOf(key)];
  return {
    isAttributeDefault: () => key === 0,
    isFgRGB: () => false,
    isBgRGB: () => false,
    isFgPalette: () => fg >= 0,
    isBgPalette: () => bg >= 0,
    getFgColor: () => fg,
    getBgColor: () => bg,
    isBold: () => flags & BOLD,
    isDim: () => flags & DIM,
    isItalic: () => flags & ITALIC,
    isUnderline: () => flags & UNDERLINE,
    isInverse: () => flags & INVERSE,
    isStrikethrough: () => flags & STRIKE,
    isOverline: () => 0,
    isInvisible: () => 0,
  };
}

const styles = new Map();
function styleFor(key) {
  let style = styles.get(key);
  if (style === undefined) {
    if (styles.size > 4096) styles.clear();
    style = styleOf(cellOf(key));
    styles.set(key, style);
  }
  return style;
}

// One line (without its CR LF) from attributes `key`, as the emulator's rows
// of `cols` cells draw it: { html, text, key }, or null for a code not handled here.
export function lineOf(line, key, cols) {
  let html = '';
  let text = '';
  let run = '';
  let runStyle = '';
  let now = key;
  const flush = () => {
    if (run !== '') html += runStyle ? `<span${runStyle}>${escapeHtml(run)}</span>` : escapeHtml(run);
    run = '';
  };
  const print = (s) => {
    if (s === '') return;
    const style = styleFor(now);
    if (style !== runStyle) {
      flush();
      runStyle = style;
    }
    for (let i = 0; i < s.length; ) {
      // A row of the emulator ends its runs.
      if (text.length > 0 && text.length % cols === 0) flush();
      const part = s.slice(i, i + cols - (text.length % cols));
      run += part;
      text += part;
      i += part.length;
    }
  };
  let at = 0;
  if (line.includes('\x1b')) {
    for (const match of line.matchAll(COLOUR)) {
      print(line.slice(at, match.index));
      now = applyColour(now, match[1]);
      if (now === null) return null;
      at = match.index + match[0].length;
    }
  }
  print(line.slice(at));
  flush();
  return { html, text, key: now };
}

// Whether position `at` of `text` starts a line with the cursor at its left
// edge: after CR LF (`before` holds the stream's last characters ahead of `text`).
function atLineStart(text, at, before) {
  const prev = at >= 2 ? text.slice(at - 2, at) : (before + text.slice(0, at)).slice(-2);
  return prev === '\r\n';
}

// `text` cut into parts for the emulator ({ text }) and lines to draw here
// ({ text, drawn: true }, see drawLines). Only lines before
// the first stateful code, starting after CR LF, qualify; those drawn here
// begin and end with the default attributes (`key` holds the attributes
// before `text`, null if unknown), and the last `keep` lines of a run still go
// to the emulator, so that its screen ends as if it had seen them all.
// Gives { parts, key } with the attributes after `text`.
export function splitPlain(text, { before = '\r\n', keep = 24, key = 0 } = {}) {
  const stateful = text.search(STATEFUL);
  const end = stateful < 0 ? text.length : stateful;
  const parts = [];
  let now = key;
  let done = 0;
  const emulate = (to) => {
    if (to <= done) return;
    const part = text.slice(done, to);
    now = trackColours(now, part);
    const previous = parts[parts.length - 1];
    if (previous && !previous.drawn) previous.text += part;
    else parts.push({ text: part });
    done = to;
  };
  RUN.lastIndex = 0;
  for (let match = RUN.exec(text); match && match.index < end; match = RUN.exec(text)) {
    const runEnd = match.index + match[0].length;
    let from = match.index;
    if (!atLineStart(text, from, before)) from = text.indexOf('\n', from) + 1;
    emulate(from);
    const drawn = drawRun(text, from, runEnd, keep, now);
    RUN.lastIndex = drawn.next;
    if (drawn.to <= drawn.from) continue;
    emulate(drawn.from);
    parts.push({ text: text.slice(drawn.from, drawn.to), drawn: true });
    done = drawn.to;
    now = 0;
  }
  emulate(text.length);
  return { parts, key: now };
}

// The attributes after one line, or null if it has a code not handled here.
function lineKey(line, key) {
  let now = key;
  if (!line.includes('\x1b')) return now;
  for (const [, params] of line.matchAll(COLOUR)) {
    now = applyColour(now, params);
    if (now === null) return null;
  }
  return now;
}

// The lines of text[from, to) drawn here: from the first line start with the
// default attributes, through lines drawn here, to the last such line end
// with them, before the last `keep` lines. `next`: where to look again.
function drawRun(text, from, to, keep, key) {
  const starts = [];
  for (let at = from; at < to; at = text.indexOf('\n', at) + 1) starts.push(at);
  const startOf = (i) => starts[i] ?? to;
  const last = starts.length - keep;
  let now = key;
  let i = 0;
  for (; i < last && now !== 0; i++) now = trackColours(now, text.slice(startOf(i), startOf(i + 1)));
  if (i >= last) return { from, to: from, next: to };
  const first = i;
  let end = first;
  for (; i < last; i++) {
    now = lineKey(text.slice(startOf(i), startOf(i + 1)), now);
    if (now === null) break;
    if (now === 0) end = i + 1;
  }
  // A first line not drawn here goes to the emulator; the search goes on after it.
  if (end === first) return { from, to: from, next: startOf(first + 1) };
  return { from: startOf(first), to: startOf(end), next: startOf(end) };
}

// Lines that splitPlain gave to be drawn here, on rows of `cols` cells, as
// { html, text } with LF line ends.
export function drawLines(raw, cols) {
  if (!raw.includes('\x1b')) {
    const text = raw.replaceAll('\r\n', '\n');
    return { html: escapeHtml(text), text };
  }
  let html = '';
  let text = '';
  let key = 0;
  for (let at = 0; at < raw.length; ) {
    const end = raw.indexOf('\r\n', at);
    const line = lineOf(raw.slice(at, end), key, cols);
    key = line.key;
    html += `${line.html}\n`;
    text += `${line.text}\n`;
    at = end + 2;
  }
  return { html, text };
}
