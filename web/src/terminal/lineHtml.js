// One line of the terminal emulator's buffer as HTML: runs of cells with the
// same attributes become spans with inline colours, so a page of output is one
// string to insert rather than thousands of elements.

// The 16 colours of the dark page, then the 6x6x6 cube and the grey ramp.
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
export const DEFAULT_FG = '#ffffff';
export const DEFAULT_BG = '#222222';

const rgb = (n) => `#${hex((n >> 16) & 255)}${hex((n >> 8) & 255)}${hex(n & 255)}`;

function fgOf(cell) {
  if (cell.isFgRGB()) return rgb(cell.getFgColor());
  if (cell.isFgPalette()) {
    const n = cell.getFgColor();
    // Bold lifts the first eight colours to their bright forms, as terminals do.
    return PALETTE[cell.isBold() && n < 8 ? n + 8 : n];
  }
  return null;
}

function bgOf(cell) {
  if (cell.isBgRGB()) return rgb(cell.getBgColor());
  if (cell.isBgPalette()) return PALETTE[cell.getBgColor()];
  return null;
}

// The inline style of a cell; '' for the default attributes.
export function styleOf(cell) {
  if (cell.isAttributeDefault()) return '';
  let fg = fgOf(cell);
  let bg = bgOf(cell);
  if (cell.isInverse()) [fg, bg] = [bg ?? DEFAULT_BG, fg ?? DEFAULT_FG];
  let style = '';
  if (fg) style += `color:${fg};`;
  if (bg) style += `background:${bg};`;
  if (cell.isBold()) style += 'font-weight:bold;';
  if (cell.isItalic()) style += 'font-style:italic;';
  if (cell.isDim()) style += 'opacity:0.6;';
  const lines = [cell.isUnderline() && 'underline', cell.isStrikethrough() && 'line-through', cell.isOverline() && 'overline'];
  if (lines.some(Boolean)) style += `text-decoration:${lines.filter(Boolean).join(' ')};`;
  if (cell.isInvisible()) style += 'visibility:hidden;';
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
export function lineHtml(line, cell, { cursor = -1, full = false } = {}) {
  const trimmed = full ? line.translateToString(false) : line.translateToString(true);
  if (cursor < 0 && isPlain(line, cell, trimmed.length)) return { text: trimmed, html: escapeHtml(trimmed) };
  let text = '';
  let html = '';
  let runStyle = '';
  let run = '';
  const flush = () => {
    if (run === '') return;
    html += runStyle ? `<span style="${runStyle}">${escapeHtml(run)}</span>` : escapeHtml(run);
    run = '';
  };
  let x = 0;
  for (; x < line.length && text.length < trimmed.length; x++) {
    line.getCell(x, cell);
    if (cell.getWidth() === 0) continue;
    const chars = cell.getChars() || ' ';
    text += chars;
    if (x === cursor) {
      flush();
      html += `<span class="cursor">${escapeHtml(chars)}</span>`;
      continue;
    }
    const style = styleOf(cell);
    if (style !== runStyle) {
      flush();
      runStyle = style;
    }
    run += chars;
  }
  flush();
  // The cursor past the end of the text: drawn without adding to the text.
  if (cursor >= x) {
    const gap = cursor - x;
    html += gap > 0 ? `<span class="cursor" style="margin-left:${gap}ch"></span>` : '<span class="cursor"></span>';
  }
  return { text, html };
}
