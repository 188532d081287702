import { describe, expect, it } from 'vitest';
import { FULL_SCREEN_NOTE, PIECE_MIN, dropBytes, makeScreen, utf8Length } from './screen.js';

const ESC = '\x1b';

async function drawn(input, size = { cols: 20, rows: 5 }, finish = true) {
  const screen = makeScreen(size);
  screen.feed(input);
  if (finish) screen.finish();
  await screen.settled();
  return screen;
}

const textOf = (view) => view.pieces.map((p) => p.text).join('') + (view.live ? view.live.text : '');
const htmlOf = (view) => view.pieces.map((p) => p.html).join('') + (view.live ? view.live.html : '');

describe('the screen as text', () => {
  it.each([
    ['plain lines', 'one\r\ntwo\r\n', 'one\ntwo\n'],
    ['a progress bar redrawn with carriage returns ends as one line', '10%\r50%\r100%\r\n', '100%\n'],
    ['backspace writes over the character before', 'abc\bd\r\n', 'abd\n'],
    ['an unfinished last line', 'prompt> ', 'prompt> '],
    ['a line longer than the window stays one line', `${'x'.repeat(45)}\r\n`, `${'x'.repeat(45)}\n`],
    ['spaces at a wrap inside a line are kept', `${'a'.repeat(19)}  b\r\n`, `${'a'.repeat(19)}  b\n`],
    ['wide characters and emoji', 'é日🙂\r\n', 'é日🙂\n'],
    ['erasing the display drops what came before', `old\r\n${ESC}[H${ESC}[2Jnew\r\n`, 'new\n'],
    ['cursor movement within the screen', `aaaa\r\nbbbb\r\n${ESC}[2A${ESC}[2CX\r\n\n`, 'aaXa\nbbbb\n'],
  ])('%s', async (_, input, expected) => {
    expect(textOf((await drawn(input)).view())).toBe(expected);
  });

  it('keeps every line of a long output, in pieces of whole lines', async () => {
    const lines = Array.from({ length: 60000 }, (_, i) => `${i + 1}\r\n`).join('');
    const screen = await drawn(lines);
    const { pieces, live } = screen.view();
    expect(live).toBeNull();
    expect(pieces.map((p) => p.text).join('')).toBe(lines.replaceAll('\r', ''));
    expect(pieces.length).toBeGreaterThan(2);
    for (const piece of pieces.slice(0, -1)) {
      expect(piece.text.length).toBeGreaterThanOrEqual(PIECE_MIN);
      expect(piece.text.endsWith('\n')).toBe(true);
    }
  });

  it('draws plain and coloured lines taken past the emulator as the emulator draws them', async () => {
    // A small seeded generator: the same streams on every run.
    let seed = 7;
    const random = (n) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      // The high bits: the low bits of this generator repeat after a few numbers.
      return Math.floor(seed / 65536) % n;
    };
    const colours = ['0', '', '1', '31', '1;32', '01;34', '7', '22', '38;5;196', '48;5;21', '4', '24', '9', '2', '3', '23', '39;49', '94', '103', ';31', '7;32', '38;2;1;2;3', '4:3', '5'];
    const colouredLine = () =>
      `${Array.from({ length: random(4) }, () => `${ESC}[${colours[random(colours.length)]}m${'ab<&'.repeat(random(8))}`).join('')}${random(4) ? `${ESC}[0m` : ''}\r\n`;
    const pieces = [
      () => Array.from({ length: random(60) }, () => `${random(100000)}\r\n`).join(''),
      () => `${'x'.repeat(random(50))}\r\n`,
      () => '10%\r50%\r\n',
      () => 'a\tb\nc\bd\r\n',
      () => 'prompt> ',
      () => '\r\n'.repeat(random(8)),
      () => Array.from({ length: random(40) }, colouredLine).join(''),
      () => `${ESC}[31mred${ESC}[0m\r\n`,
      () => `${ESC}[3A${ESC}[2CZ\r\n\n`,
      () => `${ESC}[H${ESC}[2J`,
    ];
    for (let stream = 0; stream < 80; stream++) {
      // Half the streams have no escape but colours; in the others they are rarer, so that
      // most streams have long stretches before one.
      const kinds = stream % 2 ? 7 : 10;
      const parts = Array.from({ length: 3 + random(12) }, () => pieces[random(10) < 8 ? random(7) : random(kinds)]());
      const input = parts.join('');
      // Both ways see the same cuts and the same window size changes.
      const cuts = [];
      for (let at = 0; at < input.length; at += 1 + random(random(2) ? 300 : 3000)) cuts.push([at, random(8) === 0 ? [10 + random(20), 3 + random(5)] : null]);
      const draw = async (plain, finish) => {
        const screen = makeScreen({ cols: 20, rows: 5, plain });
        cuts.forEach(([at, size], i) => {
          screen.feed(input.slice(at, cuts[i + 1]?.[0] ?? input.length));
          if (size) screen.resize(...size);
        });
        if (finish) screen.finish();
        await screen.settled();
        return screen.view();
      };
      for (const finish of [false, true]) {
        const [fast, slow] = [await draw(true, finish), await draw(false, finish)];
        expect(textOf(fast), JSON.stringify(input)).toBe(textOf(slow));
        expect(htmlOf(fast), JSON.stringify(input)).toBe(htmlOf(slow));
      }
    }
  });

  it('keeps the pieces already frozen when output grows', async () => {
    const screen = makeScreen({ cols: 20, rows: 5 });
    screen.feed(Array.from({ length: 10000 }, (_, i) => `${i}\r\n`).join(''));
    await screen.settled();
    const before = screen.view().pieces;
    screen.feed('more\r\n'.repeat(10000));
    await screen.settled();
    const after = screen.view().pieces;
    before.slice(0, -1).forEach((piece, i) => expect(after[i]).toBe(piece));
  });
});

describe('attributes', () => {
  it.each([
    ['red', `${ESC}[31mred${ESC}[0m`, ' class="f1"'],
    ['bold red is bright', `${ESC}[1;31mred${ESC}[0m`, ' class="f9 b"'],
    ['256 colours', `${ESC}[38;5;196mred${ESC}[0m`, ' style="color:#ff0000;"'],
    ['true colour background', `${ESC}[48;2;1;2;3mred${ESC}[0m`, ' style="background:#010203;"'],
    ['underline', `${ESC}[4mred${ESC}[0m`, ' class="u"'],
    ['inverse', `${ESC}[7mred${ESC}[0m`, ' class="fi gi"'],
    ['inverse of a colour', `${ESC}[7;32mred${ESC}[0m`, ' class="fi g2"'],
  ])('%s', async (_, input, attributes) => {
    const html = htmlOf((await drawn(`${input}\r\n`)).view());
    expect(html).toBe(`<span${attributes}>red</span>\n`);
  });

  it('escapes text that looks like markup', async () => {
    expect(htmlOf((await drawn('<b>&"\r\n')).view())).toBe('&lt;b&gt;&amp;&quot;\n');
  });
});

describe('while the program runs', () => {
  it('shows the cursor on the live line without adding to its text', async () => {
    const screen = await drawn('>>> ', { cols: 20, rows: 5 }, false);
    const { live } = screen.view();
    expect(live.text).toBe('>>> ');
    expect(live.html).toBe('&gt;&gt;&gt; <span class="cursor"></span>');
    screen.feed('\x1b[3G');
    await screen.settled();
    expect(screen.view().live.html).toBe('&gt;&gt;<span class="cursor">&gt;</span> ');
  });

  it('shows a full-screen program as its grid, then a note where it was', async () => {
    const screen = await drawn(`before\r\n${ESC}[?1049h${ESC}[H~\r\n~ hello${ESC}[?25l`, { cols: 20, rows: 4 }, false);
    const { grid, live } = screen.view();
    expect(live).toBeNull();
    expect(grid.rows).toBe(4);
    expect(grid.html).toBe('~\n~ hello\n\n\n');
    screen.feed(`${ESC}[?1049l${ESC}[?25hafter\r\n`);
    screen.finish();
    await screen.settled();
    expect(textOf(screen.view())).toBe(`before\n${FULL_SCREEN_NOTE}\nafter\n`);
    expect(screen.view().grid).toBeNull();
  });

  it('follows the window size and wraps at its width', async () => {
    const screen = await drawn('', { cols: 20, rows: 5 }, false);
    screen.resize(10, 3);
    screen.feed(`${ESC}[?1049h${'y'.repeat(15)}`);
    await screen.settled();
    expect(screen.view().grid.html).toBe(`${'y'.repeat(10)}\n${'y'.repeat(5)}<span class="cursor"></span>\n\n`);
  });
});

describe('raw offsets', () => {
  it('skips what a late watcher already has, counting UTF-8 bytes', async () => {
    const screen = makeScreen({ cols: 20, rows: 5 });
    screen.replay('é1\r\n', utf8Length('é1\r\n'));
    // An update that began before the replay's end.
    screen.feed('1\r\n2\r\n', 2);
    screen.feed('3\r\n', 8);
    screen.finish();
    await screen.settled();
    expect(textOf(screen.view())).toBe('é1\n2\n3\n');
    expect(screen.end).toBe(11);
  });

  it('says how much output a page that fell behind was not sent', async () => {
    const screen = makeScreen({ cols: 40, rows: 5 });
    screen.feed('one\r\ntw', 0);
    screen.feed('five\r\n', 20);
    screen.feed('six\r\n', 40);
    screen.finish();
    await screen.settled();
    expect(textOf(screen.view())).toBe(
      'one\ntw\n[murvel: 13 bytes of output skipped]\nfive\n[murvel: 14 bytes of output skipped]\nsix\n',
    );
    expect(screen.end).toBe(45);
  });

  it.each([
    ['a', 1],
    ['é', 2],
    ['日', 3],
    ['🙂', 4],
  ])('%s is %i bytes', (text, bytes) => {
    expect(utf8Length(text)).toBe(bytes);
    expect(dropBytes(`${text}z`, bytes)).toBe('z');
  });
});
