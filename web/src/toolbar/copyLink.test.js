import { expect, it, vi } from 'vitest';
import { copyLink } from './copyLink.js';

const clipboard = (works) => ({ writeText: vi.fn(async () => { if (!works) throw new Error('denied'); }) });
const doc = (works) => ({ execCommand: vi.fn(() => { if (works === 'throws') throw new Error('x'); return works; }) });

it.each([
  ['secure page, clipboard works', true, clipboard(true), doc(true), true, 'clipboard'],
  ['secure page, clipboard refuses', true, clipboard(false), doc(true), true, 'command'],
  ['page not secure', false, clipboard(true), doc(true), true, 'command'],
  ['no clipboard at all', true, undefined, doc(true), true, 'command'],
  ['nothing works', true, clipboard(false), doc(false), false, 'command'],
  ['the copy command throws', false, undefined, doc('throws'), false, 'command'],
])('%s', async (_, secure, board, document, result, used) => {
  const field = { select: vi.fn() };
  expect(await copyLink('http://10.0.0.2:6624/view/t', field, { secure, clipboard: board, document })).toBe(result);
  if (used === 'clipboard') {
    expect(board.writeText).toHaveBeenCalledWith('http://10.0.0.2:6624/view/t');
    expect(document.execCommand).not.toHaveBeenCalled();
  } else {
    expect(field.select).toHaveBeenCalled();
    expect(document.execCommand).toHaveBeenCalledWith('copy');
  }
});
