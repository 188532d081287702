import { useCallback, useEffect, useReducer, useRef, useState } from 'react';
import { useAPI } from '../api/APIContext.js';
import AuthForm from './AuthForm.jsx';
import ShareAudiences from './ShareAudiences.jsx';
import { ConciseSharingInfo, VerboseSharingInfo } from './SharingInfo.jsx';
import { ShareMode, initShare, shareReducer } from './shareMachine.js';
import { recallShare, rememberShare } from './shareMemory.js';

const errorText = (err) => String(err?.message || err);

// Starts sharing with `audience`: by local link through the daemon alone, else through the cloud.
async function startShare(api, termID, audience) {
  try {
    const reply = audience.local
      ? await api.call('/shareLocal', { termID })
      : await api.call('/startSharing', { termID, audience: audience.value });
    if (reply && reply.success === true) return { shareURL: String(reply.shareURL ?? '') };
    return { error: (reply && reply.error) || 'the service did not start the share' };
  } catch (err) {
    return { error: errorText(err) };
  }
}

function useShareMessages(api, termID, dispatch) {
  useEffect(() => {
    const handle = api.subscribe((message) => {
      if (message.type === 'viewerList') dispatch({ type: 'viewers', viewers: message.viewers });
      else if (message.type === 'stopSharing') {
        rememberShare(termID, null);
        dispatch({ type: 'ended' });
      }
    });
    return () => api.unsubscribe(handle);
  }, [api, termID, dispatch]);
}

// The share control: the button, and the dialog or panel of its mode.
export default function Share({ metadata, user, setUser, pollOptions }) {
  const api = useAPI();
  const termID = metadata.termID;
  const [state, dispatch] = useReducer(shareReducer, undefined, () => initShare(metadata.share, recallShare(termID)));
  const [chosen, setChosen] = useState(null);
  const [start, setStart] = useState({ running: false, error: null });
  const starting = useRef(false);
  useShareMessages(api, termID, dispatch);

  const choose = useCallback(
    async (audience) => {
      if (!audience || starting.current) return;
      starting.current = true;
      setChosen(audience);
      setStart({ running: true, error: null });
      const result = await startShare(api, termID, audience);
      starting.current = false;
      setStart({ running: false, error: result.error || null });
      if (result.error) return;
      rememberShare(termID, { audience, shareURL: result.shareURL });
      dispatch({ type: 'started', audience, shareURL: result.shareURL });
    },
    [api, termID],
  );

  const stop = useCallback(async () => {
    let reply;
    try {
      reply = await api.call('/stopSharing', { termID });
    } catch (err) {
      reply = { error: errorText(err) };
    }
    if (reply && reply.error) dispatch({ type: 'stopFailed', error: reply.error });
    else if (!reply || reply.sharing !== true) {
      rememberShare(termID, null);
      dispatch({ type: 'stopped' });
    }
  }, [api, termID]);

  const open = () => {
    setChosen(null);
    setStart({ running: false, error: null });
    dispatch({ type: 'shareClicked', signedIn: Boolean(user) });
  };
  const signedIn = (newUser) => {
    setUser(newUser);
    dispatch({ type: 'signedIn' });
  };
  const dismiss = () => dispatch({ type: 'dismissed' });
  const { mode, audience } = state;

  return (
    <>
      <button type="button" className="toolbar-button show-share" data-testid="share-button" onClick={open}>
        {mode === ShareMode.notSharing ? 'share' : 'sharing'}
      </button>
      {mode === ShareMode.authenticating && (
        <AuthForm onUser={signedIn} onCancel={dismiss} onLocalInstead={() => dispatch({ type: 'localInstead' })} pollOptions={pollOptions} />
      )}
      {mode !== ShareMode.notSharing && mode !== ShareMode.authenticating && (
        <div className="toolbar-hud" data-testid="toolbar-hud">
          {mode === ShareMode.selectingAudience && (
            <ShareAudiences
              localOnly={state.localOnly}
              chosen={chosen}
              onChoose={choose}
              onDismiss={dismiss}
              startError={start.error}
              starting={start.running}
            />
          )}
          {mode === ShareMode.verboseSharing && (
            <VerboseSharingInfo
              audience={audience}
              shareURL={state.shareURL}
              onBlur={() => dispatch({ type: 'blurred' })}
              onStop={stop}
              stopError={state.stopError}
            />
          )}
          {mode === ShareMode.sharing && (
            <ConciseSharingInfo
              audience={audience}
              showLink={state.shareURL ? () => dispatch({ type: 'showLink' }) : null}
              onStop={stop}
              viewers={state.viewers}
              viewersReported={state.viewersReported}
              stopError={state.stopError}
            />
          )}
        </div>
      )}
    </>
  );
}
