import { useState } from 'react';
import { useAPI } from '../api/APIContext.js';

// Posts an account form through `send` and hands the user on, or keeps the daemon's error.
export function useAccountSubmit(send, onUser) {
  const [error, setError] = useState('');
  const [loading, setLoading] = useState(false);
  const submit = async (values) => {
    setLoading(true);
    setError('');
    let result;
    try {
      result = await send(values);
    } catch (err) {
      result = { error: String(err?.message || err) };
    }
    setLoading(false);
    if (result && result.error) setError(result.error);
    else if (result && result.user) onUser(result.user);
    else setError('no account in the answer');
  };
  return { error, loading, submit };
}

// A form of text fields that posts through `send` and shows the daemon's error under it.
function AccountForm({ fields, submitText, send, onUser, testid }) {
  const [values, setValues] = useState(() => Object.fromEntries(fields.map((f) => [f.name, ''])));
  const { error, loading, submit: post } = useAccountSubmit(send, onUser);
  const submit = (event) => {
    event.preventDefault();
    post(values);
  };
  return (
    <form className="account-form" data-testid={testid} onSubmit={submit}>
      {fields.map((f) => (
        <label key={f.name}>
          {f.label}
          <input
            type={f.type || 'text'}
            data-testid={`${testid}-${f.name}`}
            value={values[f.name]}
            disabled={loading}
            onChange={(e) => setValues((v) => ({ ...v, [f.name]: e.target.value }))}
          />
        </label>
      ))}
      <button type="submit" className="dialog-button" data-testid={`${testid}-submit`} disabled={loading}>
        {submitText}
      </button>
      {loading && <div>loading...</div>}
      {error && (
        <div className="form-error" data-testid="form-error" role="alert">
          {error}
        </div>
      )}
    </form>
  );
}

const LOGIN_FIELDS = [
  { name: 'identifier', label: 'Username or email:' },
  { name: 'passwd', label: 'Password:', type: 'password' },
];

const SIGNUP_FIELDS = [
  { name: 'username', label: 'Username:' },
  { name: 'email', label: 'Email:' },
  { name: 'passwd', label: 'Password:', type: 'password' },
];

export function LoginForm({ onUser }) {
  const api = useAPI();
  // login gives the user, or an error object.
  const send = async ({ identifier, passwd }) => {
    const result = await api.login(identifier, passwd);
    return result && result.error ? result : { user: result };
  };
  return <AccountForm fields={LOGIN_FIELDS} submitText="Log in" send={send} onUser={onUser} testid="login" />;
}

export function SignupForm({ onUser }) {
  const api = useAPI();
  const send = ({ username, email, passwd }) => api.signup(username, email, passwd);
  return <AccountForm fields={SIGNUP_FIELDS} submitText="Sign up" send={send} onUser={onUser} testid="signup" />;
}
