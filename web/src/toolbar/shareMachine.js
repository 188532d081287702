// The share control's state: its mode, the audience and link of the running
// share, and the viewers last reported. Every change is an event through
// `shareReducer`, so the transitions are data that tests drive directly.

export const ShareMode = Object.freeze({
  notSharing: 'notSharing',
  authenticating: 'authenticating',
  selectingAudience: 'selectingAudience',
  verboseSharing: 'verboseSharing',
  sharing: 'sharing',
});

export const LOCAL_LABEL = 'People on my network (local link)';

// Sharing by local link is offered beside the cloud's audiences; it needs no account.
export const LOCAL_AUDIENCE = Object.freeze({
  label: LOCAL_LABEL,
  value: Object.freeze({ publicLink: false, githubRepoID: 0 }),
  local: true,
});

const running = (mode) => mode === ShareMode.verboseSharing || mode === ShareMode.sharing;
const choosing = (mode) => mode === ShareMode.authenticating || mode === ShareMode.selectingAudience;

const isShared = (share) =>
  Boolean(share && (share.publicLink === true || share.localLink === true || Number(share.githubRepoID) > 0));

// Whether an audience remembered by this tab is the one the terminal's `share` describes.
function describes(audience, share) {
  if (!audience || !audience.value) return false;
  if (audience.local) return share.localLink === true;
  return audience.value.publicLink === share.publicLink && Number(audience.value.githubRepoID) === Number(share.githubRepoID);
}

function audienceOf(share) {
  if (share.publicLink === true) return { label: 'anyone with the link', value: { publicLink: true, githubRepoID: 0 } };
  if (Number(share.githubRepoID) > 0) {
    return { label: `repo ${share.githubRepoID}`, value: { publicLink: false, githubRepoID: Number(share.githubRepoID) } };
  }
  return LOCAL_AUDIENCE;
}

// The state for a terminal whose metadata says `share`; `remembered` is the audience and link
// this tab chose last for it ({ audience, shareURL }), when known.
export function initShare(share, remembered = null) {
  const state = {
    mode: ShareMode.notSharing,
    audience: null,
    shareURL: '',
    viewers: [],
    viewersReported: false,
    // Where a dismissed dialog goes back to.
    returnTo: ShareMode.notSharing,
    // The audience dialog offers only the local link (no account).
    localOnly: false,
    stopError: null,
  };
  if (!isShared(share)) return state;
  const known = remembered && describes(remembered.audience, share);
  return {
    ...state,
    mode: ShareMode.sharing,
    audience: known ? remembered.audience : audienceOf(share),
    shareURL: known && typeof remembered.shareURL === 'string' ? remembered.shareURL : '',
  };
}

const handlers = {
  shareClicked(state, { signedIn }) {
    let returnTo = ShareMode.notSharing;
    if (running(state.mode)) returnTo = state.mode;
    else if (choosing(state.mode)) returnTo = state.returnTo;
    const mode = signedIn ? ShareMode.selectingAudience : ShareMode.authenticating;
    return { ...state, mode, returnTo, localOnly: false, stopError: null };
  },
  signedIn(state) {
    return state.mode === ShareMode.authenticating ? { ...state, mode: ShareMode.selectingAudience } : state;
  },
  localInstead(state) {
    if (state.mode !== ShareMode.authenticating) return state;
    return { ...state, mode: ShareMode.selectingAudience, localOnly: true };
  },
  dismissed(state) {
    return choosing(state.mode) ? { ...state, mode: state.returnTo, localOnly: false } : state;
  },
  started(state, { audience, shareURL }) {
    if (state.mode !== ShareMode.selectingAudience) return state;
    return { ...state, mode: ShareMode.verboseSharing, audience, shareURL, localOnly: false, stopError: null };
  },
  blurred(state) {
    return state.mode === ShareMode.verboseSharing ? { ...state, mode: ShareMode.sharing } : state;
  },
  showLink(state) {
    return state.mode === ShareMode.sharing ? { ...state, mode: ShareMode.verboseSharing } : state;
  },
  stopped(state) {
    if (!running(state.mode)) return state;
    return { ...state, mode: ShareMode.notSharing, audience: null, shareURL: '', stopError: null, returnTo: ShareMode.notSharing };
  },
  stopFailed(state, { error }) {
    return running(state.mode) ? { ...state, stopError: error } : state;
  },
  // The daemon says the share ended (its stopSharing message).
  ended(state) {
    if (running(state.mode)) return handlers.stopped(state);
    return { ...state, returnTo: ShareMode.notSharing };
  },
  viewers(state, { viewers }) {
    return { ...state, viewers: Array.isArray(viewers) ? viewers : [], viewersReported: true };
  },
};

export function shareReducer(state, event) {
  const handler = handlers[event.type];
  return handler ? handler(state, event) : state;
}
