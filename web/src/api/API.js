// The page's one connection to the daemon: JSON requests under /1/, the
// terminal's websocket, and delivery of its messages to subscribers.
import { v4 as uuidv4 } from 'uuid';

const LOCAL_HOSTS = ['0.0.0.0', '127.0.0.1', 'localhost'];

const nonEmptyString = (v) => typeof v === 'string' && v !== '';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Thrown by init when /1/init gives no metadata (for example the daemon's 403).
export class InitError extends Error {}

// deps lets tests substitute the browser's fetch, WebSocket, page protocol
// and timer.
export function makeAPI(hostport, deps = {}) {
  const fetchFn = deps.fetch || ((...args) => globalThis.fetch(...args));
  const WebSocketImpl = deps.WebSocket || globalThis.WebSocket;
  const pageProtocol = deps.protocol || (() => globalThis.location.protocol);
  const wait = deps.sleep || sleep;

  let websocket = null;
  const generalSubscribers = new Map();
  const executionSubscribers = new Map();
  let inputSubscribers = [];
  const disconnectSubscribers = new Map();
  let disconnected = false;

  function markDisconnected() {
    if (disconnected) return;
    disconnected = true;
    for (const callback of [...disconnectSubscribers.values()]) callback();
  }

  async function call(path, value) {
    if (typeof path !== 'string' || !path.startsWith('/')) {
      return { error: 'invalid path' };
    }
    const fullPath = '/1' + path;
    const body = value === undefined || value === null ? '' : JSON.stringify(value);
    let response;
    try {
      response = await fetchFn(fullPath, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body,
      });
    } catch (err) {
      // No reply at all: the daemon is gone or unreachable.
      markDisconnected();
      throw err;
    }
    const text = await response.text();
    let data;
    try {
      data = JSON.parse(text);
    } catch (err) {
      console.error(`json parse error for ${fullPath} (${response.status}):`, err);
      if (text === '') {
        console.error('empty response body');
        return { error: 'empty response body' };
      }
      console.error('response body text:', text);
      return { error: 'json parse error' };
    }
    if (data && data.error) {
      console.error(`${fullPath} returned ${response.status}: ${data.error}`);
    }
    return data;
  }

  async function poll(path, value) {
    for (;;) {
      const data = await call(path, value);
      if (data && data.success === true) {
        console.log('[API.poll] data is a success!', data);
        return data;
      }
      await wait(1000);
    }
  }

  function signup(username, email, passwd) {
    return call('/signup', { username, email, passwd });
  }

  async function login(identifier, passwd) {
    const data = await call('/login', { identifier, passwd });
    if (data && data.success === true) return data.user;
    return { error: (data && data.error) || 'unknown error' };
  }

  async function currentUser() {
    const data = await call('/currentUser');
    return data && data.authenticated === true ? data.user : null;
  }

  async function init() {
    const host = hostport.split(':')[0];
    if (!LOCAL_HOSTS.includes(host)) {
      // The daemon serves /1/init only to 127.0.0.1, which only these names reach.
      console.error("hey this won't work except from localhost; cf comment");
    }
    const data = await call('/init');
    if (!data || !data.metadata) {
      throw new InitError((data && data.error) || 'no metadata in /1/init reply');
    }
    // Opened only now, so that the terminal exists when the socket connects.
    connect('ws', data.metadata.termID);
    return data;
  }

  async function initView(termID) {
    const scheme = pageProtocol() === 'https:' ? 'wss' : 'ws';
    connect(scheme, termID);
    return call('/view', { termID });
  }

  // Whether the daemon answers at all.
  async function ping() {
    try {
      const response = await fetchFn('/ping', { method: 'GET' });
      return response.status === 200;
    } catch {
      return false;
    }
  }

  // After a lost connection: the terminal's /1/view reply and a new websocket
  // when the daemon still has the terminal, otherwise null.
  async function rejoin(termID) {
    let reply;
    try {
      reply = await call('/view', { termID });
    } catch {
      return null;
    }
    if (!reply || !reply.terminalMetadata) return null;
    connect(pageProtocol() === 'https:' ? 'wss' : 'ws', termID);
    disconnected = false;
    return reply;
  }

  // "lean": the page draws from each update's pieces, so the daemon need not repeat the whole
  // output in every update ("all") and in cmdFinish.
  function connect(scheme, termID) {
    connectWS(new WebSocketImpl(`${scheme}://${hostport}/1/connect?termID=${termID}&lean=1`));
  }

  function connectWS(socket) {
    websocket = socket;
    socket.onmessage = (event) => deliver(event.data);
    const lost = () => {
      if (websocket === socket) markDisconnected();
    };
    socket.onclose = lost;
    socket.onerror = lost;
  }

  function deliver(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (message === null || typeof message !== 'object') return;
    const { execID, all, cmd } = message;
    // An update whose "all" is empty (after a clear) still carries the program's bytes.
    const carriesOutput = nonEmptyString(all) || (message.type === 'cmdUpdate' && typeof message.update === 'string');
    if (nonEmptyString(execID) && carriesOutput) {
      const callback = executionSubscribers.get(execID);
      if (callback) callback(message);
    }
    if (nonEmptyString(execID) && typeof cmd === 'string' && !nonEmptyString(all)) {
      for (const { callback } of [...inputSubscribers]) callback(message);
    }
    for (const callback of [...generalSubscribers.values()]) callback(message);
  }

  // One input update in flight at a time, and only the newest line waits behind it: the daemon
  // serves requests concurrently, so overlapping updates could leave the watchers and the
  // completion list showing an older line than the last one typed.
  let inputSending = false;
  let inputWaiting = null;

  function updateInput(termID, execID, cmd, parsedCmd) {
    inputWaiting = { termID, execID, cmd, parsedCmd };
    if (!inputSending) drainInputUpdates();
  }

  async function drainInputUpdates() {
    inputSending = true;
    while (inputWaiting !== null) {
      const body = inputWaiting;
      inputWaiting = null;
      try {
        await call('/updateInput', body);
      } catch {
        // Reported through the disconnect subscribers.
      }
    }
    inputSending = false;
  }

  // Keys go out one request at a time, so that the program receives them in
  // the order typed even though the daemon serves requests concurrently.
  const rawQueue = [];
  let rawSending = false;

  // Gives false, sending nothing, while disconnected: the page says keys are not sent.
  function sendRawInput(termID, execID, input) {
    if (disconnected) return false;
    rawQueue.push({ termID, execID, input });
    if (!rawSending) drainRawQueue();
    return true;
  }

  async function drainRawQueue() {
    rawSending = true;
    while (rawQueue.length > 0) {
      const body = rawQueue.shift();
      try {
        await call('/rawInput', body);
      } catch {
        // Reported through the disconnect subscribers; the rest still goes out.
      }
    }
    rawSending = false;
  }

  function subscribe(callback) {
    const handle = uuidv4();
    generalSubscribers.set(handle, callback);
    return handle;
  }

  function unsubscribe(handle) {
    generalSubscribers.delete(handle);
  }

  function subscribeExecution(execID, callback) {
    executionSubscribers.set(execID, callback);
    return execID;
  }

  function unsubscribeExecution(handle) {
    executionSubscribers.delete(handle);
  }

  function subscribeInput(callback) {
    const handle = uuidv4();
    inputSubscribers.push({ handle, callback });
    return handle;
  }

  function unsubscribeInput(handle) {
    inputSubscribers = inputSubscribers.filter((entry) => entry.handle !== handle);
  }

  // Called once when the daemon stops answering or the websocket closes.
  function subscribeDisconnect(callback) {
    const handle = uuidv4();
    disconnectSubscribers.set(handle, callback);
    return handle;
  }

  function unsubscribeDisconnect(handle) {
    disconnectSubscribers.delete(handle);
  }

  return {
    get hostport() {
      return hostport;
    },
    get websocket() {
      return websocket;
    },
    isDisconnected: () => disconnected,
    call,
    poll,
    signup,
    login,
    currentUser,
    init,
    initView,
    ping,
    rejoin,
    connect,
    connectWS,
    updateInput,
    sendRawInput,
    subscribe,
    unsubscribe,
    subscribeExecution,
    unsubscribeExecution,
    subscribeInput,
    unsubscribeInput,
    subscribeDisconnect,
    unsubscribeDisconnect,
  };
}

export default makeAPI;
