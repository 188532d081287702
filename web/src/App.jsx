import { useCallback, useEffect, useRef, useState } from 'react';
import { useAPI } from './api/APIContext.js';
import { startPage } from './startPage.js';
import Terminal from './terminal/Terminal.jsx';
import { focusCommandLine as focusInDocument } from './terminal/focus.js';
import Toolbar from './toolbar/Toolbar.jsx';
import './App.css';

const focusCommandLine = () => focusInDocument(document, window);

function useDisconnected(api) {
  const [disconnected, setDisconnected] = useState(() => api.isDisconnected());
  useEffect(() => {
    const handle = api.subscribeDisconnect(() => setDisconnected(true));
    if (api.isDisconnected()) setDisconnected(true);
    return () => api.unsubscribeDisconnect(handle);
  }, [api]);
  return disconnected;
}

function DisconnectedNotice() {
  return (
    <div className="disconnected" data-testid="disconnected" role="alert">
      disconnected from murveld
    </div>
  );
}

export default function App({ pathname = window.location.pathname }) {
  const api = useAPI();
  const [page, setPage] = useState(null);
  const started = useRef(false);
  const appRef = useRef(null);
  const disconnected = useDisconnected(api);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    startPage(api, pathname).then(
      (values) => values && setPage(values),
      (err) => console.error('[app] unable to start the terminal:', err),
    );
  }, [api, pathname]);

  useEffect(() => {
    window.addEventListener('focus', focusCommandLine);
    return () => window.removeEventListener('focus', focusCommandLine);
  }, []);

  const scrollToBottom = useCallback(() => {
    const app = appRef.current;
    if (app) app.scrollTop = app.scrollHeight;
  }, []);

  if (!page) {
    return (
      <>
        <div className="initializing" data-testid="initializing">
          initializing...
        </div>
        {disconnected && <DisconnectedNotice />}
      </>
    );
  }

  // A click anywhere is a mouse shortcut to the command line, which keyboard users already hold.
  return (
    <div id="app" ref={appRef} role="presentation" onClick={focusCommandLine}>
      {disconnected && <DisconnectedNotice />}
      <Toolbar host={page.host} metadata={page.metadata} />
      <Terminal
        metadata={page.metadata}
        host={page.host}
        firstPrompt={page.firstPrompt}
        firstInput={page.firstInput}
        initialHistory={page.initialHistory}
        focusCommandLine={focusCommandLine}
        scrollToBottom={scrollToBottom}
      />
    </div>
  );
}
