import { describe, expect, it } from 'vitest';
import { LOCAL_AUDIENCE, ShareMode, initShare, shareReducer } from './shareMachine.js';

const { notSharing, authenticating, selectingAudience, verboseSharing, sharing } = ShareMode;
const PUBLIC = { label: 'Anyone with the link', value: { publicLink: true, githubRepoID: 0 } };
const notShared = { publicLink: false, githubRepoID: 0, localLink: false };

// A state in `mode`; a dialog opened during a running share comes back to it.
const inMode = (mode, extra = {}) => ({ ...initShare(notShared), mode, ...extra });

describe('share modes', () => {
  it.each([
    [notSharing, { type: 'shareClicked', signedIn: true }, selectingAudience],
    [notSharing, { type: 'shareClicked', signedIn: false }, authenticating],
    [sharing, { type: 'shareClicked', signedIn: true }, selectingAudience],
    [verboseSharing, { type: 'shareClicked', signedIn: false }, authenticating],
    [selectingAudience, { type: 'shareClicked', signedIn: true }, selectingAudience],
    [authenticating, { type: 'signedIn' }, selectingAudience],
    [notSharing, { type: 'signedIn' }, notSharing],
    [authenticating, { type: 'localInstead' }, selectingAudience],
    [selectingAudience, { type: 'started', audience: PUBLIC, shareURL: 'https://x/s/1' }, verboseSharing],
    [notSharing, { type: 'started', audience: PUBLIC, shareURL: 'https://x/s/1' }, notSharing],
    [selectingAudience, { type: 'dismissed' }, notSharing],
    [authenticating, { type: 'dismissed' }, notSharing],
    [verboseSharing, { type: 'blurred' }, sharing],
    [sharing, { type: 'blurred' }, sharing],
    [sharing, { type: 'showLink' }, verboseSharing],
    [verboseSharing, { type: 'stopped' }, notSharing],
    [sharing, { type: 'stopped' }, notSharing],
    [selectingAudience, { type: 'stopped' }, selectingAudience],
    [sharing, { type: 'stopFailed', error: 'x' }, sharing],
    [verboseSharing, { type: 'stopFailed', error: 'x' }, verboseSharing],
    [sharing, { type: 'ended' }, notSharing],
    [sharing, { type: 'viewers', viewers: [] }, sharing],
    [selectingAudience, { type: 'viewers', viewers: [] }, selectingAudience],
  ])('%s + %o -> %s', (from, event, to) => {
    expect(shareReducer(inMode(from), event).mode).toBe(to);
  });

  it.each([
    ['the audience dialog', true, sharing],
    ['the sign-in dialog', false, sharing],
    ['the audience dialog', true, verboseSharing],
  ])('dismissing %s opened during a running share (%s) returns to that mode', (_, signedIn, running) => {
    let state = inMode(running, { audience: PUBLIC, shareURL: 'https://x/s/1' });
    state = shareReducer(state, { type: 'shareClicked', signedIn });
    // Clicking the button again while the dialog is open changes nothing about where it returns.
    state = shareReducer(state, { type: 'shareClicked', signedIn });
    state = shareReducer(state, { type: 'dismissed' });
    expect(state).toMatchObject({ mode: running, audience: PUBLIC, shareURL: 'https://x/s/1' });
  });

  it('a share ended by the daemon while choosing again leaves the dismissed dialog at notSharing', () => {
    let state = shareReducer(inMode(verboseSharing, { audience: PUBLIC }), { type: 'shareClicked', signedIn: true });
    state = shareReducer(state, { type: 'ended' });
    expect(shareReducer(state, { type: 'dismissed' }).mode).toBe(notSharing);
  });

  it('a failed stop keeps the share and its panel and says why; a later stop clears it', () => {
    let state = inMode(sharing, { audience: PUBLIC, shareURL: 'u' });
    state = shareReducer(state, { type: 'stopFailed', error: 'invalid termID' });
    expect(state).toMatchObject({ mode: sharing, audience: PUBLIC, stopError: 'invalid termID' });
    state = shareReducer(state, { type: 'stopped' });
    expect(state).toMatchObject({ mode: notSharing, audience: null, shareURL: '', stopError: null });
  });

  it('takes viewers in every mode and keeps them', () => {
    const viewers = [{ anonymous: true }];
    let state = shareReducer(inMode(notSharing), { type: 'viewers', viewers });
    state = shareReducer(state, { type: 'shareClicked', signedIn: true });
    expect(state.viewers).toEqual(viewers);
    expect(shareReducer(state, { type: 'viewers', viewers: null }).viewers).toEqual([]);
  });
});

describe('the start from the terminal\'s share metadata', () => {
  const repo = { label: 'me/proj', value: { publicLink: false, githubRepoID: 42 } };
  it.each([
    ['not shared', notShared, null, notSharing, null, ''],
    ['missing', undefined, null, notSharing, null, ''],
    ['public, remembered', { ...notShared, publicLink: true }, { audience: PUBLIC, shareURL: 'https://x/1' }, sharing, PUBLIC, 'https://x/1'],
    ['a repo, remembered', { ...notShared, githubRepoID: 42 }, { audience: repo, shareURL: 'https://x/2' }, sharing, repo, 'https://x/2'],
    ['a local link, remembered', { ...notShared, localLink: true }, { audience: LOCAL_AUDIENCE, shareURL: 'http://10.0.0.2:6624/view/t' }, sharing, LOCAL_AUDIENCE, 'http://10.0.0.2:6624/view/t'],
    ['a local link, nothing remembered', { ...notShared, localLink: true }, null, sharing, LOCAL_AUDIENCE, ''],
    // The tab remembers a local link, but the terminal is now shared publicly.
    ['public, another audience remembered', { ...notShared, publicLink: true }, { audience: LOCAL_AUDIENCE, shareURL: 'old' }, sharing, { value: { publicLink: true, githubRepoID: 0 } }, ''],
    ['not shared, an audience remembered', notShared, { audience: PUBLIC, shareURL: 'old' }, notSharing, null, ''],
  ])('%s', (_, share, remembered, mode, audience, shareURL) => {
    const state = initShare(share, remembered);
    expect(state.mode).toBe(mode);
    if (audience === null) expect(state.audience).toBeNull();
    else expect(state.audience).toMatchObject(audience);
    expect(state.shareURL).toBe(shareURL);
  });

  it('a shared repo whose label is unknown still names the repo', () => {
    expect(initShare({ ...notShared, githubRepoID: 7 }).audience.label).toBe('repo 7');
  });
});
