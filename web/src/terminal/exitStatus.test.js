import { expect, it } from 'vitest';
import { describeExit } from './exitStatus.js';

it.each([
  [0, null],
  [undefined, null],
  [1 << 8, 'exit status 1'],
  [127 << 8, 'exit status 127'],
  [2, 'killed by signal 2'],
  [9 | 0x80, 'killed by signal 9'],
])('wait status %j reads %j', (status, text) => {
  expect(describeExit(status)).toBe(text);
});
