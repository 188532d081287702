import { useState } from 'react';
import { useAPI } from '../api/APIContext.js';
import { LoginForm, SignupForm } from './AccountForms.jsx';
import LinkButton from './LinkButton.jsx';
import Modal from './Modal.jsx';

const GEAR = '\u2699\uFE0E';

function SignedOut({ setUser }) {
  const [form, setForm] = useState(null);
  return (
    <>
      <div data-testid="signed-out">Not logged in to murvel.</div>
      <div>
        <button type="button" className="dialog-button" data-testid="show-login" onClick={() => setForm('login')}>
          Log in
        </button>
        {' or '}
        <button type="button" className="dialog-button" data-testid="show-signup" onClick={() => setForm('signup')}>
          Sign up
        </button>
      </div>
      {form === 'login' && <LoginForm onUser={setUser} />}
      {form === 'signup' && <SignupForm onUser={setUser} />}
    </>
  );
}

// The gear button and the settings dialog: which account the daemon is signed in to.
export default function Settings({ user, setUser }) {
  const api = useAPI();
  const [shown, setShown] = useState(false);
  const logout = async () => {
    try {
      await api.call('/logout');
    } catch {
      // Signed out here whatever the daemon said.
    }
    setUser(null);
  };
  return (
    <>
      <button type="button" className="settings-button" data-testid="settings-button" aria-label="settings" onClick={() => setShown(true)}>
        {GEAR}
      </button>
      {shown && (
        <Modal onDismiss={() => setShown(false)} label="settings" testid="settings">
          <h3>Settings</h3>
          {user ? (
            <div data-testid="user-line">
              {`murvel server user: ${user.username} `}
              <LinkButton testid="logout" onClick={logout}>
                (logout)
              </LinkButton>
            </div>
          ) : (
            <SignedOut setUser={setUser} />
          )}
        </Modal>
      )}
    </>
  );
}
