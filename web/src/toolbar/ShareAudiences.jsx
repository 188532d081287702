import { useCallback, useEffect, useState } from 'react';
import { useAPI } from '../api/APIContext.js';
import LinkButton from './LinkButton.jsx';
import Modal from './Modal.jsx';
import { LOCAL_AUDIENCE } from './shareMachine.js';

// The cloud's audiences for a signed-in user: { audiences } once loaded, { error } when the
// answer held no list, and neither while loading.
function useCloudAudiences(api, wanted) {
  const [state, setState] = useState({});
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    if (!wanted) return undefined;
    let current = true;
    setState({});
    api.call('/shareAudiences').then(
      (reply) => {
        console.log('ShareAudiences', reply);
        if (!current) return;
        if (reply && Array.isArray(reply.audiences)) setState({ audiences: reply.audiences });
        else setState({ error: (reply && reply.error) || 'no list of audiences' });
      },
      (err) => current && setState({ error: String(err?.message || err) }),
    );
    return () => {
      current = false;
    };
  }, [api, wanted, attempt]);
  return [state, useCallback(() => setAttempt((n) => n + 1), [])];
}

function AudienceChoice({ audience, chosen, onChoose, testid }) {
  return (
    <label className="audience" data-testid={testid}>
      <input type="radio" name="audience" checked={chosen} onChange={() => onChoose(audience)} />
      {audience.label}
    </label>
  );
}

// The audience dialog: the local link first, then the cloud's audiences (unless `localOnly`).
// Choosing one starts the share; `startError` is the last start's failure, with a retry.
export default function ShareAudiences({ localOnly, chosen, onChoose, onDismiss, startError, starting }) {
  const api = useAPI();
  const [cloud, reload] = useCloudAudiences(api, !localOnly);
  const isChosen = (audience) => chosen === audience;
  return (
    <Modal onDismiss={onDismiss} label="share" testid="share-audiences">
      <h3>Who has permission to view the link to this terminal?</h3>
      <AudienceChoice audience={LOCAL_AUDIENCE} chosen={isChosen(LOCAL_AUDIENCE)} onChoose={onChoose} testid="audience-local" />
      {!localOnly && !cloud.audiences && !cloud.error && <div data-testid="audiences-loading">Loading share groups...</div>}
      {cloud.error && (
        <div className="form-error" data-testid="audiences-error" role="alert">
          {`Error: bad audience data from server (${cloud.error}) `}
          <LinkButton testid="audiences-retry" onClick={reload}>
            try again
          </LinkButton>
        </div>
      )}
      {(cloud.audiences || []).map((audience, i) => (
        <AudienceChoice key={i} audience={audience} chosen={isChosen(audience)} onChoose={onChoose} testid="audience" />
      ))}
      {starting && <div data-testid="share-starting">starting...</div>}
      {startError && !starting && (
        <div className="form-error" data-testid="start-error" role="alert">
          {`Sharing did not start: ${startError} `}
          <LinkButton testid="start-retry" onClick={() => onChoose(chosen)}>
            try again
          </LinkButton>
        </div>
      )}
    </Modal>
  );
}
