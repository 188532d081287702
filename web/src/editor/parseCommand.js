// Tokenizer for the command line: leading NAME=value words become environment
// assignments, everything from the program name on becomes argv. Only the
// space character separates words.

// The failure result stands in place of the parsed command when a quote is
// left open; the daemon refuses it.
export const PARSE_FAILURE = Object.freeze([]);

export function makeEmptyParsedCommand() {
  return { env: {}, argv: [] };
}

export function isParseFailure(parsed) {
  return Array.isArray(parsed);
}

const ESCAPABLE = new Set([' ', "'", '"', '\\']);

export function parseCommand(text) {
  const parsed = makeEmptyParsedCommand();
  let assignments = true;
  // Quoted parts joined to unquoted text form one word, as in a shell; the
  // flag keeps an empty quoted word ('' or "") from being lost.
  let word = '';
  let quoted = false;

  const take = () => {
    if (assignments && word.includes('=')) {
      const eq = word.indexOf('=');
      parsed.env[word.slice(0, eq)] = word.slice(eq + 1);
    } else {
      assignments = false;
      parsed.argv.push(word);
    }
    word = '';
    quoted = false;
  };

  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c === ' ') {
      if (word !== '' || quoted) take();
      i += 1;
    } else if (c === "'") {
      const close = text.indexOf("'", i + 1);
      if (close < 0) return PARSE_FAILURE;
      word += text.slice(i + 1, close);
      quoted = true;
      i = close + 1;
    } else if (c === '"') {
      const end = readDoubleQuoted(text, i + 1);
      if (end === null) return PARSE_FAILURE;
      word += end.text;
      quoted = true;
      i = end.next;
    } else if (c === '\\' && i + 1 < text.length && ESCAPABLE.has(text[i + 1])) {
      word += text[i + 1];
      i += 2;
    } else {
      word += c;
      i += 1;
    }
  }
  if (word !== '' || quoted) take();
  return parsed;
}

// Reads from just after an opening double quote; null when it never closes.
function readDoubleQuoted(text, start) {
  let out = '';
  let i = start;
  while (i < text.length) {
    const c = text[i];
    if (c === '\\' && text[i + 1] === '"') {
      out += '"';
      i += 2;
    } else if (c === '"') {
      return { text: out, next: i + 1 };
    } else {
      out += c;
      i += 1;
    }
  }
  return null;
}

// The parse to show watchers and ask completions for while a quote is still
// open: the line as if the quote were closed (the daemon refuses a failed parse).
export function parseForUpdate(text) {
  const parsed = parseCommand(text);
  if (!isParseFailure(parsed)) return parsed;
  for (const close of ['"', "'"]) {
    const closed = parseCommand(text + close);
    if (!isParseFailure(closed)) return closed;
  }
  return null;
}
