import { expect, it } from 'vitest';
import { keyBytes, pasteBytes } from './rawKeys.js';

const key = (k, mods = {}) => ({ key: k, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods });
const ctrl = { ctrlKey: true };
const app = { applicationCursor: true };

it.each([
  // Text keys without Control or Alt arrive as text input instead.
  [key('a'), {}, null],
  [key('é'), {}, null],
  [key('Enter'), {}, '\r'],
  [key('Backspace'), {}, '\b'],
  [key('Tab'), {}, '\t'],
  [key('Tab', { shiftKey: true }), {}, '\x1b[Z'],
  [key('Escape'), {}, '\x1b'],
  [key('ArrowUp'), {}, '\x1b[A'],
  [key('ArrowDown'), {}, '\x1b[B'],
  [key('ArrowRight'), {}, '\x1b[C'],
  [key('ArrowLeft'), {}, '\x1b[D'],
  [key('ArrowUp'), app, '\x1bOA'],
  [key('Home'), {}, '\x1b[H'],
  [key('End'), app, '\x1bOF'],
  [key('ArrowLeft', ctrl), {}, '\x1b[1;5D'],
  [key('ArrowRight', { shiftKey: true, altKey: true }), app, '\x1b[1;4C'],
  [key('PageUp'), {}, '\x1b[5~'],
  [key('PageDown'), {}, '\x1b[6~'],
  [key('Delete'), {}, '\x1b[3~'],
  [key('Delete', { shiftKey: true }), {}, '\x1b[3;2~'],
  [key('Insert'), {}, '\x1b[2~'],
  [key('F1'), {}, '\x1bOP'],
  [key('F4'), {}, '\x1bOS'],
  [key('F2', ctrl), {}, '\x1b[1;5Q'],
  [key('F5'), {}, '\x1b[15~'],
  [key('F12'), {}, '\x1b[24~'],
  [key('c', ctrl), {}, '\x03'],
  [key('d', ctrl), {}, '\x04'],
  [key('D', { ctrlKey: true, shiftKey: true }), {}, '\x04'],
  [key('z', ctrl), {}, '\x1a'],
  [key('[', ctrl), {}, '\x1b'],
  [key(' ', ctrl), {}, '\x00'],
  [key('Enter', { altKey: true }), {}, '\x1b\r'],
  [key('b', { altKey: true }), {}, '\x1bb'],
  [key('x', { altKey: true, ctrlKey: true }), {}, '\x1b\x18'],
  // The browser's own shortcuts.
  [key('c', ctrl), { hasSelection: true }, null],
  [key('v', ctrl), {}, null],
  [key('C', { ctrlKey: true, shiftKey: true }), {}, null],
  [key('c', { metaKey: true }), {}, null],
  [key('Shift', { shiftKey: true }), {}, null],
  [key('Process', { isComposing: true }), {}, null],
  [key('ArrowUp', { isComposing: true }), {}, null],
])('%j with %j sends %j', (event, context, bytes) => {
  expect(keyBytes(event, context)).toBe(bytes);
});

it.each([
  ['one line', {}, 'one line'],
  ['a\nb\r\nc\n', {}, 'a\rb\rc\r'],
  ['a\nb', { bracketed: true }, '\x1b[200~a\rb\x1b[201~'],
  ['sneaky\x1b[201~end', { bracketed: true }, '\x1b[200~sneakyend\x1b[201~'],
])('pasting %j with %j sends %j', (text, context, bytes) => {
  expect(pasteBytes(text, context)).toBe(bytes);
});
