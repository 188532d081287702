import { expect, it } from 'vitest';
import { URL } from './URL.js';

it.each([
  ['/view/abc', { termID: 'abc' }],
  ['/view/abc/', { termID: 'abc' }],
  ['/view/abc/x', { termID: 'abc' }],
  ['/view/', { termID: '' }],
  ['/va/', null],
  ['/view/a/b/c', null],
  ['/view', null],
  ['/views/abc', null],
  ['view/abc/d', null],
  ['', null],
])('URL.view.parse(%j)', (path, expected) => {
  expect(URL.view.parse(path)).toEqual(expected);
});
