// What a key pressed while a program runs sends to it: a text, or null for
// nothing. Enter is a line feed and Backspace byte 8, as the pty expects them.
export function rawInputForKey({ key, ctrlKey }) {
  if (ctrlKey) return key === 'c' ? '\x03' : null;
  if (typeof key !== 'string') return null;
  if (Array.from(key).length === 1) return key;
  if (key === 'Enter') return '\n';
  if (key === 'Backspace') return '\b';
  return null;
}

// Keys that send nothing are logged, except those held with Control.
export const isUnrecognizedKey = ({ key, ctrlKey }) =>
  !ctrlKey && rawInputForKey({ key, ctrlKey }) === null;
