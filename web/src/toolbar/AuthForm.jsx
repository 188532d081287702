import { useState } from 'react';
import CompleteSignupForm from './CompleteSignupForm.jsx';
import GitHubAuth from './GitHubAuth.jsx';
import Modal from './Modal.jsx';

// The sign-in dialog of the share control. It reports a signed-in user through `onUser`;
// "Cancel" and "Share on my network instead" leave it (ending its poll) without one.
export default function AuthForm({ onUser, onCancel, onLocalInstead, pollOptions }) {
  const [mode, setMode] = useState('github');
  const [prefill, setPrefill] = useState({});

  const onAnswer = (reply) => {
    if (reply.accountState === 'Complete') onUser(reply.user);
    else if (reply.accountState === 'GithubOnly') {
      setPrefill(reply.prefill || {});
      setMode('completeSignup');
    } else console.log('bad account state:', reply.accountState);
  };

  return (
    <Modal label="sign in" testid="auth-form">
      {mode === 'github' ? (
        <GitHubAuth onAnswer={onAnswer} pollOptions={pollOptions} />
      ) : (
        <CompleteSignupForm prefill={prefill} onUser={onUser} />
      )}
      <div className="dialog-actions">
        {onLocalInstead && (
          <button type="button" className="dialog-button" data-testid="share-local-instead" onClick={onLocalInstead}>
            Share on my network instead
          </button>
        )}{' '}
        <button type="button" className="dialog-button" data-testid="auth-cancel" onClick={onCancel}>
          Cancel
        </button>
      </div>
    </Modal>
  );
}
