import { useState } from 'react';
import { useAPI } from '../api/APIContext.js';
import { useAccountSubmit } from './AccountForms.jsx';

// The rest of a new account after a GitHub sign-in: the service's proposal for name and e-mail,
// and a password of the user's own.
export default function CompleteSignupForm({ prefill, onUser }) {
  const api = useAPI();
  const [username, setUsername] = useState(prefill?.username ?? '');
  const [email, setEmail] = useState(prefill?.email ?? '');
  const [passwd, setPasswd] = useState('');
  const send = (values) => api.call('/signup', values);
  const { error, loading, submit: post } = useAccountSubmit(send, onUser);
  const submit = (event) => {
    event.preventDefault();
    post({ username, email, passwd, githubID: prefill?.githubID });
  };

  return (
    <form className="account-form" data-testid="complete-signup" onSubmit={submit}>
      {error && (
        <div className="form-error" data-testid="form-error" role="alert">
          {error}
        </div>
      )}
      <label>
        Username:
        <input type="text" data-testid="signup-username" value={username} disabled={loading} onChange={(e) => setUsername(e.target.value)} />
      </label>
      <label>
        Email:
        <input type="text" data-testid="signup-email" value={email} disabled={loading} onChange={(e) => setEmail(e.target.value)} />
      </label>
      <label>
        Password
        <input type="password" data-testid="signup-password" value={passwd} disabled={loading} onChange={(e) => setPasswd(e.target.value)} />
      </label>
      <button type="submit" className="dialog-button" data-testid="finish-signup" disabled={loading}>
        Finish account creation
      </button>
      {loading && <div>loading...</div>}
    </form>
  );
}
