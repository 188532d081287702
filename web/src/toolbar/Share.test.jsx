import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeAPI } from '../api/API.js';
import { APIContext } from '../api/APIContext.js';
import { FakeSocket, hostMetadata, makeFakeFetch } from '../testing/fakes.js';
import Toolbar from './Toolbar.jsx';

const user = { id: 'u1', username: 'ann', email: 'ann@example.test' };
const signedIn = { '/1/currentUser': { body: { authenticated: true, success: true, user } } };
const publicAudience = { label: 'Anyone with the link', value: { publicLink: true, githubRepoID: 0 } };
const repoAudience = { label: 'ann/proj', value: { publicLink: false, githubRepoID: 42 } };

function renderToolbar(replies, metadata = hostMetadata) {
  const fetch = makeFakeFetch(replies);
  const api = makeAPI('localhost:6624', { fetch, WebSocket: FakeSocket, protocol: () => 'http:' });
  api.connectWS(new FakeSocket('ws://test'));
  render(
    <APIContext.Provider value={api}>
      <Toolbar host metadata={metadata} />
    </APIContext.Provider>,
  );
  return fetch;
}

const shareButton = () => screen.getByTestId('share-button');
// Lets the fake daemon's answers arrive (the toolbar asks for the current user first).
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
const receive = (message) => act(() => FakeSocket.instances.at(-1).receive(message));

beforeEach(() => {
  FakeSocket.instances = [];
  sessionStorage.clear();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  document.execCommand = vi.fn(() => true);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('the audience dialog', () => {
  it('lists the local link first, then the audiences in order, and starts the chosen one', async () => {
    const fetch = renderToolbar({
      ...signedIn,
      '/1/shareAudiences': { body: { audiences: [publicAudience, repoAudience] } },
      '/1/startSharing': { body: { success: true, shareURL: 'https://cloud.test/s/9' } },
    });
    await settle();
    fireEvent.click(shareButton());
    expect(screen.getByText('Who has permission to view the link to this terminal?')).toBeTruthy();
    expect(screen.getByTestId('audiences-loading').textContent).toBe('Loading share groups...');
    await screen.findAllByTestId('audience');
    expect(screen.getAllByRole('radio').map((r) => r.parentElement.textContent)).toEqual([
      'People on my network (local link)',
      'Anyone with the link',
      'ann/proj',
    ]);
    fireEvent.click(screen.getAllByRole('radio')[2]);
    const panel = await screen.findByTestId('verbose-sharing');
    expect(fetch.bodiesTo('/1/startSharing')).toEqual([{ termID: 'term-1', audience: repoAudience.value }]);
    expect(panel.textContent).toContain('Sharing with the ann/proj Github repo at this link:');
    expect(screen.getByTestId('share-url').value).toBe('https://cloud.test/s/9');
    expect(shareButton().textContent).toBe('sharing');
  });

  it('shows an audience list error with a retry, and keeps the local link usable meanwhile', async () => {
    const fetch = renderToolbar({
      ...signedIn,
      '/1/shareAudiences': [{ status: 500, body: { error: 'error getting share audiences' } }, { body: { audiences: [publicAudience] } }],
    });
    await settle();
    fireEvent.click(shareButton());
    const error = await screen.findByTestId('audiences-error');
    expect(error.textContent).toContain('Error: bad audience data from server');
    expect(error.textContent).toContain('error getting share audiences');
    expect(screen.getByTestId('audience-local')).toBeTruthy();
    fireEvent.click(screen.getByTestId('audiences-retry'));
    expect((await screen.findAllByTestId('audience')).map((a) => a.textContent)).toEqual(['Anyone with the link']);
    expect(screen.queryByTestId('audiences-error')).toBeNull();
    expect(fetch.bodiesTo('/1/shareAudiences')).toHaveLength(2);
  });

  it.each([
    ['an answer without a list', { body: { audiences: 'none' } }],
    ['an unreadable answer', { body: 'oops' }],
  ])('takes %s for an error', async (_, reply) => {
    renderToolbar({ ...signedIn, '/1/shareAudiences': reply });
    await settle();
    fireEvent.click(shareButton());
    expect((await screen.findByTestId('audiences-error')).textContent).toContain('Error: bad audience data from server');
  });

  it('shows a failed start with a retry that starts the same audience again', async () => {
    const fetch = renderToolbar({
      ...signedIn,
      '/1/shareAudiences': { body: { audiences: [publicAudience] } },
      '/1/startSharing': [
        { status: 502, body: { error: 'bad upstream response' } },
        { body: { success: true, shareURL: 'https://cloud.test/s/1' } },
      ],
    });
    await settle();
    fireEvent.click(shareButton());
    fireEvent.click((await screen.findAllByTestId('audience'))[0].querySelector('input'));
    expect((await screen.findByTestId('start-error')).textContent).toContain('bad upstream response');
    expect(screen.getAllByRole('radio')[1].checked).toBe(true);
    expect(shareButton().textContent).toBe('sharing');
    fireEvent.click(screen.getByTestId('start-retry'));
    await screen.findByTestId('verbose-sharing');
    expect(fetch.bodiesTo('/1/startSharing')).toEqual([
      { termID: 'term-1', audience: publicAudience.value },
      { termID: 'term-1', audience: publicAudience.value },
    ]);
  });
});

describe('a running share', () => {
  async function shareLocally(fetchReplies = {}) {
    const fetch = renderToolbar({
      '/1/currentUser': { body: { authenticated: false, success: true, user: null } },
      '/1/shareLocal': { body: { success: true, shareURL: 'http://10.1.2.3:6624/view/term-1' } },
      ...fetchReplies,
    });
    await settle();
    fireEvent.click(shareButton());
    fireEvent.click(screen.getByTestId('share-local-instead'));
    fireEvent.click(screen.getByTestId('audience-local').querySelector('input'));
    await screen.findByTestId('verbose-sharing');
    return fetch;
  }

  it('without an account shares by local link: the link shown, selected and copied, no heading', async () => {
    const fetch = await shareLocally();
    expect(fetch.bodiesTo('/1/shareAudiences')).toEqual([]);
    expect(fetch.bodiesTo('/1/shareLocal')).toEqual([{ termID: 'term-1' }]);
    const field = screen.getByTestId('share-url');
    expect(field.value).toBe('http://10.1.2.3:6624/view/term-1');
    expect(document.activeElement).toBe(field);
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, field.value.length]);
    await vi.waitFor(() => expect(screen.getByTestId('verbose-sharing').textContent).toContain('(copied)'));
    expect(document.execCommand).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId('verbose-sharing').textContent).not.toContain('Sharing with');
    fireEvent.blur(field);
    // No one counts the watchers of a local link: no viewer list until a relay reports one.
    expect(screen.getByTestId('concise-sharing').textContent).toBe('stop sharing');
  });

  it('a failed stop keeps the panel and shows why; a good one returns to "share"', async () => {
    const fetch = await shareLocally({
      '/1/stopSharing': [{ status: 400, body: { error: 'invalid termID' } }, { body: { sharing: false } }],
    });
    fireEvent.blur(screen.getByTestId('share-url'));
    fireEvent.click(screen.getByTestId('stop-sharing'));
    expect((await screen.findByTestId('stop-error')).textContent).toContain('invalid termID');
    expect(shareButton().textContent).toBe('sharing');
    expect(screen.getByTestId('concise-sharing')).toBeTruthy();
    fireEvent.click(screen.getByTestId('stop-sharing'));
    await vi.waitFor(() => expect(shareButton().textContent).toBe('share'));
    expect(screen.queryByTestId('toolbar-hud')).toBeNull();
    expect(fetch.bodiesTo('/1/stopSharing')).toEqual([{ termID: 'term-1' }, { termID: 'term-1' }]);
  });

  it('a public share: the concise line, the link again, and viewers from every viewerList', async () => {
    renderToolbar({
      ...signedIn,
      '/1/shareAudiences': { body: { audiences: [publicAudience] } },
      '/1/startSharing': { body: { success: true, shareURL: 'https://cloud.test/s/1' } },
    });
    await settle();
    fireEvent.click(shareButton());
    fireEvent.click((await screen.findAllByTestId('audience'))[0].querySelector('input'));
    expect((await screen.findByTestId('verbose-sharing')).textContent).toContain(
      'Sharing with anyone on the internet with this link:',
    );
    await vi.waitFor(() => expect(screen.getByTestId('verbose-sharing').textContent).toContain('(copied)'));
    receive({ type: 'viewerList', viewers: [{ anonymous: true }] });
    fireEvent.blur(screen.getByTestId('share-url'));
    expect(screen.getByTestId('sharing-line').textContent).toBe('Sharing publicly (link)');
    expect(screen.getByTestId('viewer-count').textContent).toBe('One viewer:');
    receive({ type: 'viewerList', viewers: [{ anonymous: false, githubUser: { login: 'bob' } }, { anonymous: true }] });
    expect(screen.getByTestId('viewer-count').textContent).toBe('2 viewers:');
    // Drawn again for the viewers, the panel did not copy the link again.
    expect(document.execCommand).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByTestId('show-link'));
    expect(screen.getByTestId('share-url').value).toBe('https://cloud.test/s/1');
    await vi.waitFor(() => expect(document.execCommand).toHaveBeenCalledTimes(2));
  });

  it('dismissing the sign-in dialog during a share keeps the share and its panel', async () => {
    await shareLocally();
    fireEvent.blur(screen.getByTestId('share-url'));
    fireEvent.click(shareButton());
    fireEvent.click(screen.getByTestId('auth-cancel'));
    expect(shareButton().textContent).toBe('sharing');
    expect(screen.getByTestId('concise-sharing')).toBeTruthy();
  });

  it('the daemon\'s stopSharing message ends it', async () => {
    await shareLocally();
    receive({ type: 'stopSharing' });
    expect(shareButton().textContent).toBe('share');
  });
});

describe('the start from the terminal metadata', () => {
  it('shows a terminal shared before the reload as "sharing", with the link remembered by the tab', async () => {
    sessionStorage.setItem(
      'murvel.share.term-1',
      JSON.stringify({ audience: publicAudience, shareURL: 'https://cloud.test/s/5' }),
    );
    renderToolbar(signedIn, { ...hostMetadata, share: { publicLink: true, githubRepoID: 0, localLink: false } });
    await settle();
    expect(shareButton().textContent).toBe('sharing');
    expect(screen.getByTestId('sharing-line').textContent).toBe('Sharing publicly (link)');
    fireEvent.click(screen.getByTestId('show-link'));
    expect(screen.getByTestId('share-url').value).toBe('https://cloud.test/s/5');
  });

  it('a local link shared before the reload shows "stop sharing" without a heading', async () => {
    renderToolbar(signedIn, { ...hostMetadata, share: { publicLink: false, githubRepoID: 0, localLink: true } });
    await settle();
    expect(shareButton().textContent).toBe('sharing');
    expect(screen.getByTestId('concise-sharing').textContent).toBe('stop sharing');
  });

  it('a terminal that is not shared starts at "share" with no panel', async () => {
    renderToolbar(signedIn);
    await settle();
    expect(shareButton().textContent).toBe('share');
    expect(screen.queryByTestId('toolbar-hud')).toBeNull();
  });
});
