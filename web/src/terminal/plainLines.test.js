import { describe, expect, it } from 'vitest';
import { applyColour, lineOf, splitPlain } from './plainLines.js';

const lines = (n, from = 1) => Array.from({ length: n }, (_, i) => `${from + i}\r\n`).join('');
// Each part as [plain?, text].
const split = (text, options) => splitPlain(text, options).parts.map((p) => [Boolean(p.drawn), p.text]);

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
      `${lines(4)}\x1b[2J${lines(6)}`,
      { keep: 1 },
      [[true, lines(3)], [false, `4\r\n\x1b[2J${lines(6)}`]],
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
    [
      'coloured lines are drawn up to the last line that ends with the default colours',
      `\x1b[31mred\x1b[0m\r\n\x1b[32mgreen\r\nstill green\x1b[m\r\n${lines(2)}`,
      { keep: 1 },
      [[true, `\x1b[31mred\x1b[0m\r\n\x1b[32mgreen\r\nstill green\x1b[m\r\n1\r\n`], [false, '2\r\n']],
    ],
    [
      'lines after a colour code not drawn here go to the emulator until a reset',
      `\x1b[38;2;1;2;3mrgb\r\nmore\r\n\x1b[0m${lines(3)}`,
      { keep: 1 },
      [[false, `\x1b[38;2;1;2;3mrgb\r\nmore\r\n\x1b[0m1\r\n`], [true, '2\r\n'], [false, '3\r\n']],
    ],
  ])('%s', (_, text, options, expected) => {
    expect(split(text, options)).toEqual(expected);
  });
});

describe('colours', () => {
  const RED = applyColour(0, '31');
  it.each([
    ['a reset', 0, '0', 0],
    ['an empty code resets', RED, '', 0],
    ['an empty parameter resets before what follows', RED, ';32', applyColour(0, '32')],
    ['22 ends bold and dim', applyColour(0, '1;2;31'), '22', RED],
    ['a 256-colour code', 0, '38;5;9', applyColour(0, '91')],
    ['true colour is left to the emulator', 0, '38;2;1;2;3', null],
    ['a colon form is left to the emulator', 0, '4:3', null],
    ['blink is left to the emulator', 0, '5', null],
    ['unknown colours stay unknown', null, '31', null],
    ['until a reset', null, '0;31', RED],
  ])('%s', (_, key, params, expected) => {
    expect(applyColour(key, params)).toBe(expected);
  });

  it('ends runs where the emulator\'s rows end', () => {
    expect(lineOf('\x1b[31mabcdef\x1b[0mgh', 0, 4)).toEqual({
      html: '<span class="f1">abcd</span><span class="f1">ef</span>gh',
      text: 'abcdefgh',
      key: 0,
    });
  });
});
