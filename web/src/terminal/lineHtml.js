// One line of the terminal emulator's buffer as HTML: runs of cells with the
// same attributes become spans with inline colours, so a page of output is one
// string to insert rather than thousands of elements.

// The 16 colours of the dark page (also in App.css as .f0-.f15 and .g0-.g15),
// then the 6x6x6 cube and the grey ramp.
const BASE16 = [
  '#2e3436', '#e0443e', '#4ec24e', '#d8c23a', '#4a88e0', '#c056c0', '#3ec6c6', '#d3d7cf',
  '#6b7071', '#ff6b68', '#7ee07e', '#f3e06a', '#7eaef5', '#e08ae0', '#6ee6e6', '#ffffff',
];
const CUBE = [0, 95, 135, 175, 215, 255];
const hex = (n) => n.toString(16).padStart(2, '0');

export const PALETTE = [
  ...BASE16,
  ...Array.from({ length: 216 }, (_, i) => {
    const [r, g, b] = [Math.floor(i / 36), Math.floor(i / 6) % 6, i % 6].map((v) => CUBE[v]);
    return `#${hex(r)}${hex(g)}${hex(b)}`;
  }),
  ...Array.from({ length: 24 }, (_, i) => `#${hex(8 + i * 10).repeat(3)}`),
];

const rgb = (n) => `#${hex((n >> 16) & 255)}${hex((n >> 8) & 255)}${hex(n & 255)}`;

// A colour as a class (the 16 colours of the theme, the default ones
// swapped by inverse) or an inline value (256 colours, true colour).
function colour(isRGB, isPalette, value, bold) {
  if (isRGB) return { value: rgb(value) };
  if (!isPalette) return null;
  const n = bold && value < 8 ? value + 8 : value;
  return n < 16 ? { index: n } : { value: PALETTE[n] };
}

// The attributes of a styled run: ' class="…"' and ' style="…"'; '' for the
// default attributes. Classes keep the page's HTML small.
export function styleOf(cell) {
  if (cell.isAttributeDefault()) return '';
  // Bold lifts the first eight colours to their bright forms, as terminals do.
  let fg = colour(cell.isFgRGB(), cell.isFgPalette(), cell.getFgColor(), cell.isBold());
  let bg = colour(cell.isBgRGB(), cell.isBgPalette(), cell.getBgColor(), false);
  const classes = [];
  let style = '';
  if (cell.isInverse()) {
    [fg, bg] = [bg, fg];
    if (!fg) classes.push('fi');
    if (!bg) classes.push('gi');
  }
  if (fg) fg.value ? (style += `color:${fg.value};`) : classes.push(`f${fg.index}`);
  if (bg) bg.value ? (style += `background:${bg.value};`) : classes.push(`g${bg.index}`);
  if (cell.isBold()) classes.push('b');
  if (cell.isItalic()) classes.push('i');
  if (cell.isDim()) classes.push('d');
  if (cell.isUnderline()) classes.push('u');
  if (cell.isStrikethrough()) classes.push('s');
  if (cell.isOverline()) classes.push('o');
  if (cell.isInvisible()) classes.push('h');
  return (classes.length ? ` class="${classes.join(' ')}"` : '') + (style ? ` style="${style}"` : '');
}

// The style of each pair of attribute numbers seen: output repeats a few
// styles on every line. Cells with extended attributes (underline styles and
// colours) are worked out each time; the table is emptied if it grows large.
const HAS_EXTENDED = 0x10000000;
const STYLES_MAX = 4096;
const styles = new Map();
let stylesSize = 0;

function cachedStyle(cell) {
  const { fg, bg } = cell;
  if (fg === undefined || bg & HAS_EXTENDED) return styleOf(cell);
  let byBg = styles.get(fg);
  let style = byBg?.get(bg);
  if (style !== undefined) return style;
  if (stylesSize >= STYLES_MAX) {
    styles.clear();
    stylesSize = 0;
    byBg = undefined;
  }
  if (!byBg) styles.set(fg, (byBg = new Map()));
  style = styleOf(cell);
  byBg.set(bg, style);
  stylesSize += 1;
  return style;
}

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };
export const escapeHtml = (text) => (/[&<>"]/.test(text) ? text.replace(/[&<>"]/g, (c) => ENTITIES[c]) : text);

// Whether the cells that hold `length` characters of text (at most two cells
// each) all have the default attributes: most output is such lines.
function isPlain(line, cell, length) {
  const end = Math.min(line.length, 2 * length);
  for (let x = 0; x < end; x++) {
    if (!line.getCell(x, cell).isAttributeDefault()) return false;
  }
  return true;
}

// `line` as { text, html }: trailing blank cells dropped unless `full`; the cell
// at `cursor` (a column, or -1) drawn as the cursor. `cell` is a reusable cell.
// Text is taken from the line a run at a time, not a cell at a time.
export function lineHtml(line, cell, { cursor = -1, full = false } = {}) {
  const text = line.translateToString(!full);
  if (cursor < 0 && isPlain(line, cell, text.length)) return { text, html: escapeHtml(text) };
  let html = '';
  let runStart = 0;
  let runStyle = '';
  const flushTo = (x) => {
    if (x <= runStart) return;
    const run = escapeHtml(line.translateToString(false, runStart, x));
    html += runStyle ? `<span${runStyle}>${run}</span>` : run;
    runStart = x;
  };
  let lastFg = NaN;
  let lastBg = NaN;
  let consumed = 0;
  let end = 0;
  for (let x = 0; x < line.length && consumed < text.length; x++) {
    line.getCell(x, cell);
    const width = cell.getWidth();
    if (width === 0) continue;
    consumed += (cell.getChars() || ' ').length;
    end = x + width;
    if (x === cursor) {
      flushTo(x);
      html += `<span class="cursor">${escapeHtml(line.translateToString(false, x, end))}</span>`;
      runStart = end;
      continue;
    }
    // The emulator's cells carry their attributes in two numbers: the style is
    // worked out again only where they change.
    const { fg, bg } = cell;
    if (fg !== lastFg || bg !== lastBg || fg === undefined) {
      lastFg = fg;
      lastBg = bg;
      const style = cachedStyle(cell);
      if (style !== runStyle) {
        flushTo(x);
        runStyle = style;
      }
    }
  }
  flushTo(end);
  // The cursor past the end of the text: drawn without adding to the text.
  if (cursor >= end) {
    const gap = cursor - end;
    html += gap > 0 ? `<span class="cursor" style="margin-left:${gap}ch"></span>` : '<span class="cursor"></span>';
  }
  return { text, html };
}
