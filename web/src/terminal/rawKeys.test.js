import { expect, it } from 'vitest';
import { isUnrecognizedKey, rawInputForKey } from './rawKeys.js';

it.each([
  [{ key: 'c', ctrlKey: true }, '\x03', false],
  [{ key: 'd', ctrlKey: true }, null, false],
  [{ key: 'Enter', ctrlKey: true }, null, false],
  [{ key: 'a', ctrlKey: false }, 'a', false],
  [{ key: 'A', ctrlKey: false }, 'A', false],
  [{ key: ' ', ctrlKey: false }, ' ', false],
  [{ key: '€', ctrlKey: false }, '€', false],
  [{ key: '😀', ctrlKey: false }, '😀', false],
  [{ key: 'Enter', ctrlKey: false }, '\n', false],
  [{ key: 'Backspace', ctrlKey: false }, '\b', false],
  [{ key: 'ArrowUp', ctrlKey: false }, null, true],
  [{ key: 'Tab', ctrlKey: false }, null, true],
  [{ key: 'Escape', ctrlKey: false }, null, true],
  [{ key: 'F5', ctrlKey: false }, null, true],
])('%j sends %j', (event, sent, unrecognized) => {
  expect(rawInputForKey(event)).toBe(sent);
  expect(isUnrecognizedKey(event)).toBe(unrecognized);
});
