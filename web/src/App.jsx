import { useCallback, useEffect, useRef, useState } from 'react';
import { useAPI } from './api/APIContext.js';
import { fromView, startPage } from './startPage.js';
import Terminal from './terminal/Terminal.jsx';
import { focusCommandLine as focusInDocument } from './terminal/focus.js';
import Toolbar from './toolbar/Toolbar.jsx';
import './App.css';

const focusCommandLine = () => focusInDocument(document, window);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
export const RETRY_FIRST_MS = 500;
export const RETRY_MAX_MS = 8000;

function useDisconnected(api) {
  const [disconnected, setDisconnected] = useState(() => api.isDisconnected());
  useEffect(() => {
    const handle = api.subscribeDisconnect(() => setDisconnected(true));
    if (api.isDisconnected()) setDisconnected(true);
    return () => api.unsubscribeDisconnect(handle);
  }, [api]);
  return [disconnected, setDisconnected];
}

// A watcher page whose share has ended stays on its notice: the closed socket that follows is
// the end of the share, not a daemon to reconnect to.
function useSharingEnded(api, watching) {
  const [ended, setEnded] = useState(false);
  useEffect(() => {
    if (!watching) return undefined;
    const handle = api.subscribe((message) => {
      if (message?.type === 'stopSharing') setEnded(true);
    });
    return () => api.unsubscribe(handle);
  }, [api, watching]);
  return ended;
}

// While disconnected, retries with back-off until the daemon answers, then
// rejoins the terminal (`rejoined(reply)`) or finds it gone (`gone()`).
function useReconnect(api, termID, disconnected, rejoined, gone, wait = sleep) {
  useEffect(() => {
    if (!disconnected || !termID) return undefined;
    let stopped = false;
    (async () => {
      for (let delay = RETRY_FIRST_MS; !stopped; delay = Math.min(delay * 2, RETRY_MAX_MS)) {
        await wait(delay);
        if (stopped || !(await api.ping())) continue;
        const reply = await api.rejoin(termID);
        if (stopped) return;
        if (reply) rejoined(reply);
        else gone();
        return;
      }
    })();
    return () => {
      stopped = true;
    };
  }, [api, termID, disconnected, rejoined, gone, wait]);
}

function DisconnectedNotice({ gone, retrying }) {
  if (gone) {
    return (
      <div className="disconnected" data-testid="disconnected" role="alert">
        this terminal is gone (murveld restarted). <a href="/va/">open a new terminal</a>
      </div>
    );
  }
  return (
    <div className="disconnected" data-testid="disconnected" role="alert">
      disconnected from murveld
      {retrying && <span className="disconnected-detail"> · reconnecting… keys typed now are not sent</span>}
    </div>
  );
}

export default function App({ pathname = window.location.pathname, tab = null }) {
  const api = useAPI();
  const [page, setPage] = useState(null);
  const started = useRef(false);
  const appRef = useRef(null);
  const [disconnected, setDisconnected] = useDisconnected(api);
  const [gone, setGone] = useState(false);
  // Bumped on each rejoin, so the terminal starts again from the daemon's view of it.
  const [joins, setJoins] = useState(0);
  const atBottom = useRef(true);
  const rejoined = useCallback(
    (reply) => {
      setPage((old) => ({ ...fromView(reply, old.host), host: old.host }));
      setJoins((n) => n + 1);
      setDisconnected(false);
    },
    [setDisconnected],
  );
  const terminalGone = useCallback(() => setGone(true), []);
  const sharingEnded = useSharingEnded(api, page !== null && !page.host);
  useReconnect(api, page?.metadata?.termID, disconnected && !gone && !sharingEnded, rejoined, terminalGone);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    startPage(api, pathname, tab).then(
      (values) => values && setPage(values),
      (err) => console.error('[app] unable to start the terminal:', err),
    );
  }, [api, pathname, tab]);

  useEffect(() => {
    window.addEventListener('focus', focusCommandLine);
    return () => window.removeEventListener('focus', focusCommandLine);
  }, []);

  // Output keeps the view at the bottom only while the user has not scrolled up from it.
  const scrollToBottom = useCallback((force) => {
    const app = appRef.current;
    if (!app || (force !== true && !atBottom.current)) return;
    app.scrollTop = app.scrollHeight;
    atBottom.current = true;
    scrolledTo.current = app.scrollTop;
  }, []);
  // The scroll event of our own scrolling comes later, when more output may have grown the
  // page under it: only the user's scrolling decides whether the view follows the output.
  const scrolledTo = useRef(null);
  const onScroll = useCallback(() => {
    const app = appRef.current;
    if (!app || app.scrollTop === scrolledTo.current) return;
    atBottom.current = app.scrollHeight - app.scrollTop - app.clientHeight < 20;
  }, []);

  if (!page) {
    return (
      <>
        <div className="initializing" data-testid="initializing">
          initializing...
        </div>
        {disconnected && <DisconnectedNotice gone={false} retrying={false} />}
      </>
    );
  }

  // A click anywhere is a mouse shortcut to the command line, which keyboard users already hold.
  return (
    <div id="app" ref={appRef} role="presentation" onClick={focusCommandLine} onScroll={onScroll}>
      {(disconnected || gone) && !sharingEnded && <DisconnectedNotice gone={gone} retrying />}
      <Toolbar host={page.host} metadata={page.metadata} />
      <Terminal
        key={joins}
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
