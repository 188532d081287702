import { describe, expect, it } from 'vitest';
import { PARSE_FAILURE, isParseFailure, makeEmptyParsedCommand, parseCommand, parseForUpdate } from './parseCommand.js';

const cmd = (argv, env = {}) => ({ env, argv });

describe('parseCommand', () => {
  it.each([
    ['FOO=1 BAR=2 make -j4', cmd(['make', '-j4'], { FOO: '1', BAR: '2' })],
    ['ls --color=auto /tmp', cmd(['ls', '--color=auto', '/tmp'])],
    ["echo ''", cmd(['echo', ''])],
    ['echo ""', cmd(['echo', ''])],
    ['a\\ b', cmd(['a b'])],
    ['', cmd([])],
    ['   ', cmd([])],
    ['ls    -l   /', cmd(['ls', '-l', '/'])],
    // only the space separates words
    ['a\tb\nc', cmd(['a\tb\nc'])],
    // single quotes: verbatim, backslashes and double quotes ordinary
    ["echo 'a \\ \"b'", cmd(['echo', 'a \\ "b'])],
    // double quotes: only \" is an escape; a lone backslash stays
    ['echo "say \\"hi\\" \\n"', cmd(['echo', 'say "hi" \\n'])],
    // escapes outside quotes
    ["echo \\' \\\" \\\\", cmd(['echo', "'", '"', '\\'])],
    ['echo \\n', cmd(['echo', '\\n'])],
    ['echo a\\', cmd(['echo', 'a\\'])],
    // assignments only before the program name; later ones replace earlier ones
    ['A=1 A=2 env B=3', cmd(['env', 'B=3'], { A: '2' })],
    ['FOO=bar', cmd([], { FOO: 'bar' })],
    ['EMPTY= cmd', cmd(['cmd'], { EMPTY: '' })],
    // quoted words follow the same rule
    ["'X=1' run 'Y=2'", cmd(['run', 'Y=2'], { X: '1' })],
    ['"" X=1', cmd(['', 'X=1'])],
    ['FOO="a b" make', cmd(['make'], { FOO: 'a b' })],
    // quoted parts joined to unquoted text make one word
    ['git commit -m"fix it"', cmd(['git', 'commit', '-mfix it'])],
    ["ab'cd'ef x", cmd(['abcdef', 'x'])],
    ['ls --name="a b"c', cmd(['ls', '--name=a bc'])],
    // the value runs to the end of the word
    ['URL=a=b=c curl', cmd(['curl'], { URL: 'a=b=c' })],
  ])('%j', (text, expected) => {
    expect(parseCommand(text)).toEqual(expected);
  });

  it.each([["echo 'abc"], ['echo "abc'], ['echo "abc\\"'], ["'"], ['x "a\\\\"']])(
    'gives the failure result for the unterminated %j',
    (text) => {
      const parsed = parseCommand(text);
      expect(parsed).toBe(PARSE_FAILURE);
      expect(isParseFailure(parsed)).toBe(true);
      expect(JSON.stringify(parsed)).toBe('[]');
    },
  );

  it('makes a fresh empty parsed command each time', () => {
    const a = makeEmptyParsedCommand();
    a.argv.push('x');
    expect(makeEmptyParsedCommand()).toEqual({ env: {}, argv: [] });
    expect(isParseFailure(makeEmptyParsedCommand())).toBe(false);
  });
});

describe('parseForUpdate', () => {
  it.each([
    ['echo hi', { env: {}, argv: ['echo', 'hi'] }],
    ['echo "open quote', { env: {}, argv: ['echo', 'open quote'] }],
    ["echo 'it", { env: {}, argv: ['echo', 'it'] }],
    [`echo "a" 'b`, { env: {}, argv: ['echo', 'a', 'b'] }],
  ])('%j is sent as %j', (text, parsed) => {
    expect(parseForUpdate(text)).toEqual(parsed);
  });
});
