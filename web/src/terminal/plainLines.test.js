import { describe, expect, it } from 'vitest';
import { splitPlain } from './plainLines.js';

const lines = (n, from = 1) => Array.from({ length: n }, (_, i) => `${from + i}\r\n`).join('');
// Each part as [plain?, text].
const split = (text, options) => splitPlain(text, options).map((p) => [p.plain === true, p.text]);

describe('plain lines', () => {
  it.each([
    ['a screenful or less goes to the emulator', lines(3), { keep: 3 }, [[false, lines(3)]]],
    ['all but the last screenful is plain', lines(5), { keep: 3 }, [[true, lines(2)], [false, lines(3, 3)]]],
    [
      'a line begun before waits for the emulator',
      `5\r\n${lines(5)}`,
      { before: 'x', keep: 2 },
      [[false, '5\r\n'], [true, lines(3)], [false, lines(2, 4)]],
    ],
    ['a CR LF cut between two updates starts a line', `\n${lines(4)}`, { before: 'a\r', keep: 2 }, [[false, '\n'], [true, lines(2)], [false, lines(2, 3)]]],
    [
      'after an escape nothing is plain',
      `${lines(4)}\x1b[31m${lines(6)}`,
      { keep: 1 },
      [[true, lines(3)], [false, `4\r\n\x1b[31m${lines(6)}`]],
    ],
    [
      'a tab, a bare line feed, a carriage return or a non-ASCII character ends a run',
      `${lines(3)}a\tb\r\n${lines(3)}c\nd\r\n${lines(3)}e\rf\r\n${lines(3)}é\r\n${lines(3)}`,
      { keep: 2 },
      [
        [true, '1\r\n'],
        [false, `2\r\n3\r\na\tb\r\n`],
        [true, '1\r\n'],
        [false, `2\r\n3\r\nc\nd\r\n`],
        [true, '1\r\n'],
        [false, `2\r\n3\r\ne\rf\r\n`],
        [true, '1\r\n'],
        [false, `2\r\n3\r\né\r\n`],
        [true, '1\r\n'],
        [false, `2\r\n3\r\n`],
      ],
    ],
    ['an unfinished last line goes to the emulator', `${lines(4)}tail`, { keep: 1 }, [[true, lines(3)], [false, '4\r\ntail']]],
    ['empty lines are plain lines', '\r\n'.repeat(4), { keep: 1 }, [[true, '\r\n'.repeat(3)], [false, '\r\n']]],
    ['C1 controls count as escapes', `\x9b2J${lines(3)}`, { keep: 0 }, [[false, `\x9b2J${lines(3)}`]]],
  ])('%s', (_, text, options, expected) => {
    expect(split(text, options)).toEqual(expected);
  });
});
