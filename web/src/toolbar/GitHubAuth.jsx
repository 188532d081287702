import { useEffect, useRef, useState } from 'react';
import { useAPI } from '../api/APIContext.js';
import { pollGitHubUser } from './githubPoll.js';

// Sign-in through GitHub: the daemon opens the service's sign-in page in the user's browser,
// then this asks once a second whether it finished. One poll at a time; it ends with the
// dialog. `onAnswer` gets the first successful reply.
export default function GitHubAuth({ onAnswer, pollOptions }) {
  const api = useAPI();
  const poll = useRef(null);
  const [waiting, setWaiting] = useState(false);
  const [note, setNote] = useState('');

  useEffect(() => () => poll.current?.stop(), []);

  const signIn = async () => {
    if (poll.current) return;
    setNote('');
    setWaiting(true);
    const running = { stop() {} };
    poll.current = running;
    try {
      await api.call('/initGitHubAuth');
    } catch {
      // The check below tells whether the sign-in can still finish.
    }
    if (poll.current !== running) return;
    const started = pollGitHubUser(api, pollOptions);
    running.stop = started.stop;
    const result = await started.done;
    if (poll.current !== running) return;
    poll.current = null;
    setWaiting(false);
    if (result.timedOut) setNote('The GitHub sign-in did not finish within 5 minutes. Try again.');
    if (result.reply) onAnswer(result.reply);
  };

  return (
    <div className="github-auth">
      <button type="button" className="dialog-button" data-testid="github-sign-in" onClick={signIn}>
        Sign in with GitHub
      </button>
      {waiting && <div data-testid="github-waiting">Waiting for the sign-in in your browser...</div>}
      {note && (
        <div className="form-error" data-testid="github-note" role="alert">
          {note}
        </div>
      )}
    </div>
  );
}
