import { useEffect, useState } from 'react';
import { useAPI } from '../api/APIContext.js';
import Settings from './Settings.jsx';
import Share from './Share.jsx';
import './Toolbar.css';

// The host page's controls at the top right: sharing and settings. A watcher page has none.
export default function Toolbar({ host, metadata, pollOptions }) {
  const api = useAPI();
  // undefined until the daemon has answered, then a user or null.
  const [user, setUser] = useState(undefined);
  useEffect(() => {
    if (!host) return undefined;
    let current = true;
    api.currentUser().then(
      (found) => current && setUser((known) => (known === undefined ? found : known)),
      () => {},
    );
    return () => {
      current = false;
    };
  }, [api, host]);
  if (!host) return null;
  return (
    <div className="toolbar" data-testid="toolbar">
      <Share metadata={metadata} user={user} setUser={setUser} pollOptions={pollOptions} />
      <Settings user={user} setUser={setUser} />
    </div>
  );
}
