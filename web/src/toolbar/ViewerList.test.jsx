import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import ViewerList from './ViewerList.jsx';

afterEach(cleanup);

const ann = { anonymous: false, githubUser: { login: 'ann' } };
const anon = { anonymous: true };

it.each([
  [[], 'No viewers', []],
  [[ann], 'One viewer:', ['ann']],
  [[anon], 'One viewer:', ['anonymous']],
  [[ann, anon, { anonymous: false, githubUser: { login: 'bob' } }], '3 viewers:', ['ann', 'anonymous', 'bob']],
  [[anon, anon], '2 viewers:', ['anonymous', 'anonymous']],
])('%j', (viewers, count, lines) => {
  render(<ViewerList viewers={viewers} />);
  expect(screen.getByTestId('viewer-count').textContent).toBe(count);
  expect(screen.queryAllByTestId('viewer').map((v) => v.textContent)).toEqual(lines);
});
