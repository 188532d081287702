import { describe, expect, it } from 'vitest';
import { PIECE_MIN, lineCount, splitOutput } from './outputPieces.js';

const lines = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => `line ${from + i}\n`).join('');
// Small pieces keep the texts short: at least 20 characters.
const split = (prev, text) => splitOutput(prev, text, 20);
const texts = (pieces) => pieces.map((p) => p.text);

describe('splitOutput', () => {
  it('cuts after the first line break past the minimum, and ends with the unfinished tail', () => {
    const text = `${lines(1, 6)}partial`;
    const pieces = split([], text);
    expect(texts(pieces)).toEqual(['line 1\nline 2\nline 3\n', 'line 4\nline 5\nline 6\n', 'partial']);
    expect(pieces.map((p) => p.start)).toEqual([0, 21, 42]);
    expect(texts(pieces).join('')).toBe(text);
  });

  it('keeps the complete pieces when the output grows, splitting only the tail again', () => {
    const before = split([], lines(1, 10));
    const grown = lines(1, 40);
    const after = split(before, grown);
    before.slice(0, -1).forEach((piece, i) => expect(after[i]).toBe(piece));
    expect(after).toEqual(split([], grown));
    expect(texts(after).join('')).toBe(grown);
  });

  it('returns the same pieces for the same text', () => {
    const text = lines(1, 30);
    const pieces = split([], text);
    expect(split(pieces, `${text}`)).toBe(pieces);
  });

  it('splits again from the first piece whose text changed, and after a clear from the start', () => {
    const text = lines(1, 30);
    const pieces = split([], text);
    // Same length, same tail: only the second piece's text differs.
    const rewritten = text.replace('line 5\n', 'LINE 5\n');
    const after = split(pieces, rewritten);
    expect(after[0]).toBe(pieces[0]);
    expect(after[1]).not.toBe(pieces[1]);
    expect(after).toEqual(split([], rewritten));
    expect(texts(after).join('')).toBe(rewritten);

    const cleared = split(after, 'after clear\n');
    expect(cleared).toEqual([{ start: 0, text: 'after clear\n' }]);
    expect(split(cleared, '')).toEqual([]);
  });

  it('keeps a line longer than the minimum whole, however the text arrived', () => {
    const text = `short\n${'x'.repeat(100)}\nend\n${'y'.repeat(50)}`;
    const pieces = split([], text);
    expect(texts(pieces)).toEqual([`short\n${'x'.repeat(100)}\n`, `end\n${'y'.repeat(50)}`]);
    let grown = [];
    for (let n = 1; n <= text.length; n += 7) grown = split(grown, text.slice(0, n));
    expect(split(grown, text)).toEqual(pieces);
  });

  it('makes pieces of the default size for large output', () => {
    const text = lines(1, 200000);
    const pieces = splitOutput([], text);
    expect(texts(pieces).join('')).toBe(text);
    for (const piece of pieces.slice(0, -1)) {
      expect(piece.text.length).toBeGreaterThanOrEqual(PIECE_MIN);
      // It ends on the line that reaches the minimum.
      expect(piece.text.length).toBeLessThan(PIECE_MIN + 'line 200000\n'.length);
      expect(piece.text.endsWith('\n')).toBe(true);
    }
  });
});

describe('lineCount', () => {
  it('counts the lines a piece takes, an unfinished last one included', () => {
    expect(lineCount('a\r\n\nb\n')).toBe(3);
    expect(lineCount('a\nb')).toBe(2);
    expect(lineCount('partial')).toBe(1);
  });
});
