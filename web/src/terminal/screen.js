// One execution's output as a terminal draws it. The program's raw bytes go
// through a headless terminal emulator; lines that scroll above its screen can
// no longer change, so they are turned into HTML ("frozen") and kept in pieces,
// and only the screen itself stays in the emulator. Frozen lines are logical
// lines (wrapped rows joined), so the page wraps them at whatever width it has.
// A program on the alternate screen is shown as its grid while it runs.
import { Terminal } from '@xterm/headless';
import { escapeHtml, lineHtml } from './lineHtml.js';
import { STATEFUL, drawLines, splitPlain } from './plainLines.js';

// A frozen piece is closed once it holds this many characters. The page lays
// out only the pieces near its viewport: small pieces keep that work small.
export const PIECE_MIN = 4 * 1024;
// Text is handed to the emulator in chunks of at most CHUNK characters, and
// frozen after each: a chunk makes at most CHUNK lines, fewer than the
// emulator keeps above its screen, so no line is dropped before it is frozen.
const CHUNK = 4 * 1024;
const SCROLLBACK = CHUNK + 1024;
export const FULL_SCREEN_NOTE = '[full screen closed]';

const FULL_SCREEN_MODES = [47, 1047, 1049];

// The number of UTF-8 bytes of `text`: the daemon counts raw offsets in bytes.
export function utf8Length(text) {
  // eslint-disable-next-line no-control-regex
  if (!/[^\x00-\x7f]/.test(text)) return text.length;
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c <= 0xdbff) {
      n += 4;
      i++;
    } else n += 3;
  }
  return n;
}

// `text` without its first `bytes` UTF-8 bytes.
export function dropBytes(text, bytes) {
  let n = 0;
  let i = 0;
  while (i < text.length && n < bytes) {
    const cp = text.codePointAt(i);
    n += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    i += cp > 0xffff ? 2 : 1;
  }
  return text.slice(i);
}

function lineCount(text) {
  let n = 0;
  for (let lf = text.indexOf('\n'); lf >= 0; lf = text.indexOf('\n', lf + 1)) n++;
  return n;
}

function chunksOf(text) {
  const chunks = [];
  for (let start = 0; start < text.length; ) {
    let end = Math.min(text.length, start + CHUNK);
    const last = text.charCodeAt(end - 1);
    if (end < text.length && last >= 0xd800 && last <= 0xdbff) end += 1;
    chunks.push(text.slice(start, end));
    start = end;
  }
  return chunks;
}

// `plain: false` sends every line through the emulator (tests compare the two ways).
export function makeScreen({ cols = 80, rows = 24, plain = true } = {}) {
  let term = new Terminal({ cols, rows, scrollback: SCROLLBACK, allowProposedApi: true });
  const cell = term.buffer.normal.getNullCell();
  let closed = [];
  let open = { key: 0, html: '', text: '', lines: 0 };
  // No code but colours given to the emulator yet, the attributes it has
  // (plainLines.js; null if unknown), and the last characters given.
  let stateless = plain;
  let colours = 0;
  let streamEnd = '\r\n';
  // The first line not yet frozen: a marker on the line before it follows the
  // emulator's trimming; erasing the screen disposes markers on it, so the line
  // before is the last frozen one, above the screen, whenever it can be.
  let boundary = null;
  let boundaryAt = 0;
  let leftFullScreenAt = null;
  let cursorShown = true;
  let end = 0;
  let atLineStart = true; // the last output given ended a line
  let pending = 0;
  let finished = false;
  let view = null;
  const listeners = new Set();
  const idle = [];

  const normal = () => term.buffer.normal;
  const onNormal = () => term.buffer.active.type === 'normal';
  function boundaryLine() {
    if (boundary && !boundary.isDisposed) boundaryAt = boundary.line + 1;
    return boundaryAt;
  }

  function setBoundary(line) {
    boundary?.dispose();
    boundary = null;
    boundaryAt = line;
    const buf = normal();
    if (line > 0) boundary = term.registerMarker(line - 1 - (buf.baseY + buf.cursorY)) ?? null;
  }

  // Adds to the open piece `lines` line breaks' worth of output.
  function append(html, text, lines = lineCount(text)) {
    open = { key: open.key, html: open.html + html, text: open.text + text, lines: open.lines + lines };
    if (open.text.length >= PIECE_MIN) {
      closed.push(open);
      open = { key: open.key + 1, html: '', text: '', lines: 0 };
    }
  }

  // Whole lines drawn outside the emulator, cut where the open piece fills.
  function appendLines(html, text) {
    for (let t = 0, h = 0; t < text.length; ) {
      const want = Math.max(1, PIECE_MIN - open.text.length);
      const tEnd = text.indexOf('\n', Math.min(text.length, t + want) - 1) + 1 || text.length;
      let lines = 0;
      let hEnd = h;
      for (let lf = text.indexOf('\n', t); lf >= 0 && lf < tEnd; lf = text.indexOf('\n', lf + 1)) {
        lines += 1;
        hEnd = html.indexOf('\n', hEnd) + 1;
      }
      append(html.slice(h, hEnd), text.slice(t, tEnd), lines);
      [t, h] = [tEnd, hEnd];
    }
  }

  // Freezes the logical lines from the boundary up to (not including) `to`.
  function freezeUpTo(to) {
    const buf = normal();
    let html = '';
    let text = '';
    let lines = 0;
    for (let y = boundaryLine(); y < to; y++) {
      const line = buf.getLine(y);
      if (!line) break;
      const continued = buf.getLine(y + 1)?.isWrapped === true && y + 1 < to;
      const row = lineHtml(line, cell, { full: continued });
      html += row.html;
      text += row.text;
      if (continued) continue;
      html += '\n';
      text += '\n';
      lines += 1;
      if (open.text.length + text.length >= PIECE_MIN) {
        append(html, text, lines);
        html = text = '';
        lines = 0;
      }
    }
    if (text !== '') append(html, text, lines);
    setBoundary(to);
  }

  // Freezes what scrolled above the screen, ending on a whole logical line.
  function freezeScrolled() {
    if (!onNormal()) return;
    const buf = normal();
    let to = buf.baseY;
    while (to > boundaryLine() && buf.getLine(to)?.isWrapped) to--;
    if (to > boundaryLine()) freezeUpTo(to);
  }

  // The last line of the normal screen worth showing: the cursor's or the last with text.
  function lastLine() {
    const buf = normal();
    const cursorLine = buf.baseY + buf.cursorY;
    for (let y = buf.length - 1; y > cursorLine; y--) {
      if (buf.getLine(y).translateToString(true) !== '') return y;
    }
    return cursorLine;
  }

  function noteFullScreenClosed(at = normal().baseY + normal().cursorY) {
    freezeUpTo(Math.max(at, boundaryLine()));
    append(`<span class="screen-note">${escapeHtml(FULL_SCREEN_NOTE)}</span>\n`, `${FULL_SCREEN_NOTE}\n`);
  }

  term.parser.registerCsiHandler({ prefix: '?', final: 'l' }, (params) => {
    if (params.includes(25)) cursorShown = false;
    if (!onNormal() && FULL_SCREEN_MODES.some((m) => params.includes(m))) {
      leftFullScreenAt = normal().baseY + normal().cursorY;
    }
    return false;
  });
  term.parser.registerCsiHandler({ prefix: '?', final: 'h' }, (params) => {
    if (params.includes(25)) cursorShown = true;
    return false;
  });
  // Erasing the whole display drops what the execution showed before, as the daemon's buffer does.
  term.parser.registerCsiHandler({ final: 'J' }, (params) => {
    if (onNormal() && (params[0] === 2 || params[0] === 3)) {
      closed = [];
      open = { key: open.key + 1, html: '', text: '', lines: 0 };
      setBoundary(normal().baseY);
    }
    return false;
  });

  function changed() {
    view = null;
    for (const listener of [...listeners]) listener();
  }

  function parsed() {
    if (leftFullScreenAt !== null && onNormal()) {
      noteFullScreenClosed(leftFullScreenAt);
      leftFullScreenAt = null;
    }
    freezeScrolled();
    pending -= 1;
    if (pending > 0) return;
    if (finished) closeEmulator();
    changed();
    for (const resolve of idle.splice(0)) resolve();
  }

  function closeEmulator() {
    if (!term) return;
    if (!onNormal()) noteFullScreenClosed();
    else {
      // The last line keeps no line break of its own unless the program wrote one.
      freezeScrolled();
      const last = liveView(false);
      if (last.text !== '') append(last.html, last.text);
    }
    boundary?.dispose();
    term.dispose();
    term = null;
  }

  function emulate(text) {
    for (const chunk of chunksOf(text)) {
      pending += 1;
      term.write(chunk, parsed);
    }
  }

  // Lines drawn outside the emulator start where its cursor is, at the left
  // of an empty line: what is above it is final, and they go after it, in their turn.
  // They are drawn then, on rows as wide as the emulator's are by then.
  function freezeDrawn(raw) {
    pending += 1;
    term.write('', () => {
      const buf = normal();
      freezeUpTo(buf.baseY + buf.cursorY);
      const { html, text } = drawLines(raw, term.cols);
      appendLines(html, text);
      parsed();
    });
  }

  function write(text) {
    if (!term || text === '') return;
    let parts = [{ text }];
    if (stateless) {
      const split = splitPlain(text, { before: streamEnd, keep: 2 * term.rows, key: colours });
      ({ parts } = split);
      colours = split.key;
      if (STATEFUL.test(text)) stateless = false;
    }
    streamEnd = (streamEnd + text).slice(-2);
    for (const part of parts) {
      if (part.drawn) freezeDrawn(part.text);
      else emulate(part.text);
    }
  }

  function liveView(withCursor = true) {
    const buf = normal();
    const cursorLine = buf.baseY + buf.cursorY;
    const last = lastLine();
    let html = '';
    let text = '';
    for (let y = boundaryLine(); y <= last; y++) {
      const line = buf.getLine(y);
      const continued = buf.getLine(y + 1)?.isWrapped === true && y + 1 <= last;
      const cursor = y === cursorLine && cursorShown && withCursor ? buf.cursorX : -1;
      const row = lineHtml(line, cell, { full: continued, cursor });
      html += row.html;
      text += row.text;
      if (!continued && y < last) {
        html += '\n';
        text += '\n';
      }
    }
    return { html, text };
  }

  function gridView() {
    const buf = term.buffer.active;
    let html = '';
    for (let y = 0; y < term.rows; y++) {
      const cursor = y === buf.cursorY && cursorShown ? buf.cursorX : -1;
      html += `${lineHtml(buf.getLine(buf.baseY + y), cell, { cursor }).html}\n`;
    }
    return { html, rows: term.rows, cols: term.cols };
  }

  function makeView() {
    const pieces = open.text === '' ? closed.slice() : [...closed, open];
    if (!term) return { pieces, live: null, grid: null };
    if (!onNormal()) return { pieces, live: null, grid: gridView() };
    const live = liveView();
    return { pieces, live: live.text === '' ? null : live, grid: null };
  }

  return {
    // Raw output from `rawStart` (a byte offset; absent: straight after what came before).
    feed(update, rawStart) {
      if (typeof update !== 'string') return;
      let text = update;
      if (typeof rawStart === 'number' && rawStart < end) text = dropBytes(update, end - rawStart);
      // A page far behind a flood is sent only the newest output: say what is missing.
      if (typeof rawStart === 'number' && rawStart > end) {
        write(`${atLineStart ? '' : '\r\n'}[murvel: ${rawStart - end} bytes of output skipped]\r\n`);
      }
      end = Math.max(end, (typeof rawStart === 'number' ? rawStart : end) + utf8Length(update));
      if (text !== '') atLineStart = text.endsWith('\n');
      write(text);
    },
    // Sets the raw offset reached by output given through write().
    replay(raw, rawEnd) {
      if (raw !== '') atLineStart = raw.endsWith('\n');
      write(raw);
      end = typeof rawEnd === 'number' ? rawEnd : utf8Length(raw);
    },
    // No more output: once what was given is drawn, the emulator goes.
    finish() {
      finished = true;
      if (pending === 0) {
        closeEmulator();
        changed();
      }
    },
    resize(newCols, newRows) {
      if (!term || (newCols === term.cols && newRows === term.rows)) return;
      term.resize(newCols, newRows);
      changed();
    },
    // The modes that decide what keys send.
    modes: () => (term ? term.modes : null),
    view() {
      if (view === null) view = makeView();
      return view;
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    // Resolves once everything given so far is drawn.
    settled: () => (pending === 0 ? Promise.resolve() : new Promise((resolve) => idle.push(resolve))),
    get end() {
      return end;
    },
  };
}
