// What a key pressed while a program runs sends to it, as an xterm-like
// terminal sends it (TERM=xterm). Backspace is byte 8, the pty's erase
// character. Keys that are the browser's own (copy with a selection, paste,
// the Meta/Command shortcuts) send nothing, so the browser keeps them.
const CSI = '\x1b[';

// Cursor keys: their final byte; application mode (DECCKM) sends ESC O instead of CSI.
const CURSOR_KEYS = { ArrowUp: 'A', ArrowDown: 'B', ArrowRight: 'C', ArrowLeft: 'D', Home: 'H', End: 'F' };
// Keys sent as CSI number ~.
const TILDE_KEYS = {
  Insert: 2, Delete: 3, PageUp: 5, PageDown: 6,
  F5: 15, F6: 17, F7: 18, F8: 19, F9: 20, F10: 21, F11: 23, F12: 24,
};
// F1 to F4: SS3 and a letter.
const PF_KEYS = { F1: 'P', F2: 'Q', F3: 'R', F4: 'S' };
const PLAIN_KEYS = { Enter: '\r', Tab: '\t', Escape: '\x1b', Backspace: '\b' };
// Control with a key that is not a letter.
const CONTROL_SYMBOLS = { ' ': '\x00', '@': '\x00', '[': '\x1b', '\\': '\x1c', ']': '\x1d', '^': '\x1e', _: '\x1f', '?': '\x7f', '/': '\x1f' };

// The xterm modifier parameter: 1 + Shift 1 + Alt 2 + Control 4; 1 means none.
const modifierParam = ({ shiftKey, altKey, ctrlKey }) => 1 + (shiftKey ? 1 : 0) + (altKey ? 2 : 0) + (ctrlKey ? 4 : 0);

const isChar = (key) => typeof key === 'string' && Array.from(key).length === 1;

function controlByte(key) {
  if (/^[a-zA-Z]$/.test(key)) return String.fromCharCode(key.toUpperCase().charCodeAt(0) & 0x1f);
  return CONTROL_SYMBOLS[key] ?? null;
}

function namedKey(event, mods, applicationCursor) {
  const { key } = event;
  if (key in CURSOR_KEYS) {
    if (mods > 1) return `${CSI}1;${mods}${CURSOR_KEYS[key]}`;
    return (applicationCursor ? '\x1bO' : CSI) + CURSOR_KEYS[key];
  }
  if (key in TILDE_KEYS) return `${CSI}${TILDE_KEYS[key]}${mods > 1 ? `;${mods}` : ''}~`;
  if (key in PF_KEYS) return mods > 1 ? `${CSI}1;${mods}${PF_KEYS[key]}` : `\x1bO${PF_KEYS[key]}`;
  if (key === 'Tab' && event.shiftKey) return `${CSI}Z`;
  if (key in PLAIN_KEYS) return (event.altKey ? '\x1b' : '') + PLAIN_KEYS[key];
  return undefined;
}

// The browser's own: copy with a selection, paste, and Meta (Command) shortcuts.
function isBrowserShortcut({ key, ctrlKey, shiftKey, metaKey }, hasSelection) {
  if (metaKey) return true;
  if (!ctrlKey) return false;
  const k = typeof key === 'string' ? key.toLowerCase() : '';
  if (shiftKey && (k === 'c' || k === 'v')) return true;
  return k === 'v' || (k === 'c' && hasSelection);
}

// The bytes for a keydown event, or null to leave the key to the browser
// (a character without Control or Alt then arrives as text input).
export function keyBytes(event, { applicationCursor = false, hasSelection = false } = {}) {
  if (event.isComposing || isBrowserShortcut(event, hasSelection)) return null;
  const named = namedKey(event, modifierParam(event), applicationCursor);
  if (named !== undefined) return named;
  const { key, ctrlKey, altKey } = event;
  if (!isChar(key)) return null;
  const prefix = altKey ? '\x1b' : '';
  if (ctrlKey) {
    const byte = controlByte(key);
    return byte === null ? null : prefix + byte;
  }
  return altKey ? prefix + key : null;
}

// Pasted text as a terminal sends it: line breaks as carriage returns, and
// bracketed when the program asked for it (so it can tell a paste from keys).
export function pasteBytes(text, { bracketed = false } = {}) {
  const body = text.replace(/\r?\n/g, '\r');
  return bracketed ? `${CSI}200~${body.replaceAll('\x1b[201~', '')}${CSI}201~` : body;
}
