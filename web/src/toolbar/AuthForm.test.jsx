import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeAPI } from '../api/API.js';
import { APIContext } from '../api/APIContext.js';
import { FakeSocket, makeFakeFetch } from '../testing/fakes.js';
import AuthForm from './AuthForm.jsx';

const user = { id: 'u1', username: 'ann', email: 'ann@example.test' };
const notYet = { status: 400, body: { error: 'not yet' } };

// A clock the poll's waits advance, one second each, without real time passing; each wait
// also lets the page handle what arrived.
function fakeClock() {
  const clock = { t: 0, waits: 0 };
  clock.now = () => clock.t;
  clock.wait = async (ms) => {
    clock.waits++;
    clock.t += ms;
    await new Promise((resolve) => setTimeout(resolve, 0));
  };
  return clock;
}

function renderAuth(replies, clock = fakeClock()) {
  const fetch = makeFakeFetch(replies);
  const api = makeAPI('localhost:6624', { fetch, WebSocket: FakeSocket });
  const props = { onUser: vi.fn(), onCancel: vi.fn(), onLocalInstead: vi.fn() };
  render(
    <APIContext.Provider value={api}>
      <AuthForm {...props} pollOptions={{ wait: clock.wait, now: clock.now }} />
    </APIContext.Provider>,
  );
  return { fetch, clock, ...props };
}

const signIn = () => fireEvent.click(screen.getByTestId('github-sign-in'));

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('GitHub sign-in', () => {
  it('asks the daemon to open the sign-in page, then polls until "Complete" and reports the user', async () => {
    const { fetch, onUser } = renderAuth({
      '/1/checkGitHubUserReady': [notYet, notYet, { body: { success: true, accountState: 'Complete', user } }],
    });
    signIn();
    await vi.waitFor(() => expect(onUser).toHaveBeenCalledWith(user));
    expect(fetch.requests.map((r) => r.path)).toEqual([
      '/1/initGitHubAuth',
      '/1/checkGitHubUserReady',
      '/1/checkGitHubUserReady',
      '/1/checkGitHubUserReady',
    ]);
  });

  it('still polls when the daemon could not open a browser', async () => {
    const { onUser } = renderAuth({
      '/1/initGitHubAuth': { status: 500, body: { error: 'unable to open browser' } },
      '/1/checkGitHubUserReady': { body: { success: true, accountState: 'Complete', user } },
    });
    signIn();
    await vi.waitFor(() => expect(onUser).toHaveBeenCalledWith(user));
  });

  it('a second click while polling starts no second poll', async () => {
    let answer = null;
    const { fetch, onUser } = renderAuth({
      '/1/checkGitHubUserReady': () => answer || notYet,
    });
    signIn();
    await vi.waitFor(() => expect(fetch.bodiesTo('/1/checkGitHubUserReady').length).toBeGreaterThan(1));
    signIn();
    signIn();
    answer = { body: { success: true, accountState: 'Complete', user } };
    await vi.waitFor(() => expect(onUser).toHaveBeenCalled());
    expect(fetch.bodiesTo('/1/initGitHubAuth')).toHaveLength(1);
    expect(onUser).toHaveBeenCalledTimes(1);
  });

  it('"Cancel" ends the poll', async () => {
    const { fetch, onCancel } = renderAuth({ '/1/checkGitHubUserReady': notYet });
    signIn();
    await vi.waitFor(() => expect(fetch.bodiesTo('/1/checkGitHubUserReady').length).toBeGreaterThan(0));
    fireEvent.click(screen.getByTestId('auth-cancel'));
    expect(onCancel).toHaveBeenCalled();
    cleanup();
    const asked = fetch.bodiesTo('/1/checkGitHubUserReady').length;
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(fetch.bodiesTo('/1/checkGitHubUserReady').length).toBeLessThanOrEqual(asked + 1);
  });

  it('gives up after 5 minutes with a note, and a new click starts again', async () => {
    const { fetch, clock } = renderAuth({ '/1/checkGitHubUserReady': notYet });
    signIn();
    expect((await screen.findByTestId('github-note', {}, { timeout: 5000 })).textContent).toContain('5 minutes');
    expect(clock.t).toBe(300000);
    expect(fetch.bodiesTo('/1/checkGitHubUserReady')).toHaveLength(301);
    signIn();
    await vi.waitFor(() => expect(fetch.bodiesTo('/1/initGitHubAuth')).toHaveLength(2));
    expect(screen.queryByTestId('github-note')).toBeNull();
  });

  it('"Share on my network instead" leaves the dialog for the local link', () => {
    const { onLocalInstead } = renderAuth({});
    fireEvent.click(screen.getByText('Share on my network instead'));
    expect(onLocalInstead).toHaveBeenCalled();
  });

  it('logs an unknown account state and stays', async () => {
    const { onUser } = renderAuth({ '/1/checkGitHubUserReady': { body: { success: true, accountState: 'Weird' } } });
    signIn();
    await vi.waitFor(() => expect(console.log).toHaveBeenCalledWith('bad account state:', 'Weird'));
    expect(onUser).not.toHaveBeenCalled();
    expect(screen.getByTestId('github-sign-in')).toBeTruthy();
  });
});

describe('completing a new account', () => {
  const prefill = { username: 'ann-gh', email: 'ann@gh.test', githubID: 77 };

  async function toForm(signupReplies) {
    const ctx = renderAuth({
      '/1/checkGitHubUserReady': { body: { success: true, accountState: 'GithubOnly', prefill } },
      '/1/signup': signupReplies,
    });
    signIn();
    await screen.findByTestId('complete-signup');
    return ctx;
  }

  it('offers the proposed name and e-mail with an empty password', async () => {
    await toForm([]);
    expect(screen.getByLabelText('Username:').value).toBe('ann-gh');
    expect(screen.getByLabelText('Email:').value).toBe('ann@gh.test');
    expect(screen.getByLabelText('Password').value).toBe('');
    expect(screen.getByTestId('complete-signup').textContent).toContain('Finish account creation');
  });

  it('shows the error above the form keeping the fields, then reports the new user', async () => {
    const { fetch, onUser } = await toForm([
      { status: 400, body: { error: 'username taken' } },
      { body: { success: true, user: { ...user, username: 'ann2' } } },
    ]);
    fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'pw-1' } });
    fireEvent.click(screen.getByText('Finish account creation'));
    expect((await screen.findByTestId('form-error')).textContent).toBe('username taken');
    expect(screen.getByLabelText('Password').value).toBe('pw-1');
    fireEvent.change(screen.getByLabelText('Username:'), { target: { value: 'ann2' } });
    fireEvent.click(screen.getByText('Finish account creation'));
    await vi.waitFor(() => expect(onUser).toHaveBeenCalledWith({ ...user, username: 'ann2' }));
    expect(fetch.bodiesTo('/1/signup')).toEqual([
      { username: 'ann-gh', email: 'ann@gh.test', passwd: 'pw-1', githubID: 77 },
      { username: 'ann2', email: 'ann@gh.test', passwd: 'pw-1', githubID: 77 },
    ]);
  });

  it('disables the fields and says "loading..." while the request runs', async () => {
    let release;
    await toForm(() => new Promise((resolve) => (release = () => resolve({ body: { success: true, user } }))));
    fireEvent.click(screen.getByText('Finish account creation'));
    await screen.findByText('loading...');
    expect(screen.getByLabelText('Username:').disabled).toBe(true);
    expect(screen.getByText('Finish account creation').disabled).toBe(true);
    await act(async () => release());
  });
});
