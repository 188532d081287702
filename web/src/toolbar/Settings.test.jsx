import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { makeAPI } from '../api/API.js';
import { APIContext } from '../api/APIContext.js';
import { FakeSocket, hostMetadata, makeFakeFetch } from '../testing/fakes.js';
import Toolbar from './Toolbar.jsx';

const user = { id: 'u1', username: 'ann', email: 'ann@example.test' };

function renderToolbar(replies) {
  const fetch = makeFakeFetch(replies);
  const api = makeAPI('localhost:6624', { fetch, WebSocket: FakeSocket });
  render(
    <APIContext.Provider value={api}>
      <Toolbar host metadata={hostMetadata} />
    </APIContext.Provider>,
  );
  return fetch;
}

const openSettings = () => fireEvent.click(screen.getByTestId('settings-button'));

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

it('asks for the current user once and shows it with "(logout)", which signs out whatever the reply', async () => {
  const fetch = renderToolbar({
    '/1/currentUser': { body: { authenticated: true, success: true, user } },
    '/1/logout': { status: 500, body: { error: 'no cloud' } },
  });
  expect(screen.getByTestId('settings-button').textContent).toBe('\u2699\uFE0E');
  await vi.waitFor(() => expect(fetch.bodiesTo('/1/currentUser')).toHaveLength(1));
  openSettings();
  expect(await screen.findByText('Settings')).toBeTruthy();
  await vi.waitFor(() => expect(screen.getByTestId('user-line').textContent).toBe('murvel server user: ann (logout)'));
  fireEvent.click(screen.getByText('(logout)'));
  expect((await screen.findByTestId('signed-out')).textContent).toBe('Not logged in to murvel.');
  expect(fetch.bodiesTo('/1/logout')).toEqual([undefined]);
  expect(fetch.bodiesTo('/1/currentUser')).toHaveLength(1);
});

it('a click outside the panel closes the dialog, one inside does not', async () => {
  renderToolbar({});
  openSettings();
  fireEvent.click(await screen.findByText('Not logged in to murvel.'));
  expect(screen.getByTestId('settings')).toBeTruthy();
  fireEvent.click(screen.getByTestId('modal-layer'));
  expect(screen.queryByTestId('settings')).toBeNull();
});

it('"Log in" posts the identifier and password and shows the daemon\'s error under the form', async () => {
  const fetch = renderToolbar({
    '/1/currentUser': { body: { authenticated: false, success: true, user: null } },
    '/1/login': [{ status: 400, body: { error: 'wrong password' } }, { body: { success: true, user } }],
  });
  openSettings();
  fireEvent.click(await screen.findByText('Log in'));
  fireEvent.change(screen.getByLabelText('Username or email:'), { target: { value: 'ann' } });
  fireEvent.change(screen.getByLabelText('Password:'), { target: { value: 'bad' } });
  fireEvent.click(screen.getByTestId('login-submit'));
  const error = await screen.findByTestId('form-error');
  expect(error.textContent).toBe('wrong password');
  // Under the form: after its button.
  expect(screen.getByTestId('login-submit').compareDocumentPosition(error) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  fireEvent.change(screen.getByLabelText('Password:'), { target: { value: 'good' } });
  fireEvent.click(screen.getByTestId('login-submit'));
  await vi.waitFor(() => expect(screen.getByTestId('user-line').textContent).toContain('murvel server user: ann'));
  expect(fetch.bodiesTo('/1/login')).toEqual([
    { identifier: 'ann', passwd: 'bad' },
    { identifier: 'ann', passwd: 'good' },
  ]);
});

it('"Sign up" posts name, e-mail and password and then shows the new user', async () => {
  const fetch = renderToolbar({
    '/1/signup': { body: { success: true, user: { ...user, username: 'newbie' } } },
  });
  openSettings();
  fireEvent.click(await screen.findByText('Sign up'));
  fireEvent.change(screen.getByLabelText('Username:'), { target: { value: 'newbie' } });
  fireEvent.change(screen.getByLabelText('Email:'), { target: { value: 'n@example.test' } });
  fireEvent.change(screen.getByLabelText('Password:'), { target: { value: 'pw' } });
  fireEvent.click(screen.getByTestId('signup-submit'));
  await vi.waitFor(() => expect(screen.getByTestId('user-line').textContent).toContain('newbie'));
  expect(fetch.bodiesTo('/1/signup')).toEqual([{ username: 'newbie', email: 'n@example.test', passwd: 'pw' }]);
});
