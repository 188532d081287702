import { createRoot } from 'react-dom/client';
import { makeAPI } from './api/API.js';
import { APIContext } from './api/APIContext.js';
import App from './App.jsx';
import { makeTabTerminal } from './tabTerminal.js';
import './index.css';

// The page never caches itself offline: drop any worker left registered for it.
// (navigator.serviceWorker is absent outside secure contexts.)
if (navigator.serviceWorker) {
  navigator.serviceWorker
    .getRegistrations()
    .then((registrations) => registrations.forEach((r) => r.unregister()))
    .catch(() => {});
}

const api = makeAPI(window.location.host);
const tab = makeTabTerminal();

createRoot(document.getElementById('root')).render(
  <APIContext.Provider value={api}>
    <App tab={tab} />
  </APIContext.Provider>,
);
