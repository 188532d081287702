import { useEffect, useRef, useState } from 'react';
import { copyLink } from './copyLink.js';
import LinkButton from './LinkButton.jsx';
import ViewerList from './ViewerList.jsx';

const isPublic = (audience) => audience?.value?.publicLink === true;
const repoID = (audience) => Number(audience?.value?.githubRepoID) || 0;

function StopError({ error }) {
  if (!error) return null;
  return (
    <div className="form-error" data-testid="stop-error" role="alert">
      {`Sharing did not stop: ${error}`}
    </div>
  );
}

// The running share with its link in a field, selected and copied once each time the panel
// shows it. Losing the focus turns it into the concise panel.
export function VerboseSharingInfo({ audience, shareURL, onBlur, onStop, stopError, copy = copyLink }) {
  const field = useRef(null);
  const [copied, setCopied] = useState(null);
  useEffect(() => {
    const input = field.current;
    if (!input) return undefined;
    let current = true;
    input.focus();
    input.select();
    copy(shareURL, input).then((done) => current && setCopied(done));
    return () => {
      current = false;
    };
  }, [shareURL, copy]);
  return (
    <div className="sharing-info" data-testid="verbose-sharing">
      {isPublic(audience) && <div>Sharing with anyone on the internet with this link:</div>}
      {repoID(audience) !== 0 && <div>{`Sharing with the ${audience.label} Github repo at this link:`}</div>}
      <div>
        <input ref={field} className="share-url" data-testid="share-url" readOnly value={shareURL} onBlur={onBlur} aria-label="share link" />
        {copied === true && ' (copied)'}
        {copied === false && ' (select it and copy)'}
      </div>
      {/* Pressing it keeps the focus in the field: a blur would swap the panel under the click. */}
      <LinkButton testid="stop-sharing" onClick={onStop} onMouseDown={(event) => event.preventDefault()}>
        stop sharing
      </LinkButton>
      <StopError error={stopError} />
    </div>
  );
}

// The running share in one line, with its viewers.
export function ConciseSharingInfo({ audience, showLink, onStop, viewers, viewersReported, stopError }) {
  const linkButton = showLink && (
    <LinkButton testid="show-link" onClick={showLink}>
      (link)
    </LinkButton>
  );
  // Watchers of a local link are not counted by anyone: no list until a relay reports one.
  const listed = !audience?.local || viewersReported;
  return (
    <div className="sharing-info" data-testid="concise-sharing">
      {isPublic(audience) && (
        <div data-testid="sharing-line">
          {'Sharing publicly '}
          {linkButton}
        </div>
      )}
      {!isPublic(audience) && repoID(audience) !== 0 && (
        <div data-testid="sharing-line">
          {`Sharing with ${audience.label} `}
          {linkButton}
        </div>
      )}
      <LinkButton testid="stop-sharing" onClick={onStop}>
        stop sharing
      </LinkButton>
      <StopError error={stopError} />
      {listed && <ViewerList viewers={viewers} />}
    </div>
  );
}
